/*
 * Builds a proxy address by joining host and port and adding the scheme that fits the kind.
 */
#include "NuExplorer/KelmoDrive/Update/NoticeKitProxy.h"

std::string NoticeKitProxyText(int kind, const std::string& host, const std::string& port) {
  if (host.empty() || port.empty()) return {};
  const std::string address = host + ":" + port;
  switch (kind) {
    case 0:
      return host.starts_with("http://") || host.starts_with("https://") ? address : "http://" + address;
    case 1:
      return host.starts_with("socks5://") ? address : "socks5://" + address;
    default:
      return {};
  }
}
