// The additional browser arguments a web-view environment accepts: one
// proxy switch ("--proxy-server=scheme://host:port", the pair
// "--proxy-server=http://host:port;https://host:port", or
// "--no-proxy-server"), "--disable-gpu" and "--disable-features=Name,...", separated by
// single spaces. Anything else is refused, so a value cannot smuggle in a
// switch of its own.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Platform::WebView {

struct ProxyServer {
  std::u16string scheme;  // "http", "https", "socks", "socks4", "socks4a" or "socks5", lowered
  std::u16string host;
  unsigned port = 0;
};

struct BrowserArguments {
  bool noProxy = false;
  // One entry, or the http and the https entry of the pair form.
  std::vector<ProxyServer> proxies;
  std::vector<std::u16string> disabledFeatures;
  bool disableGpu = false;
};

// nullopt when the text holds anything but the forms above.
std::optional<BrowserArguments> ParseBrowserArguments(const std::u16string& text);

}  // namespace Platform::WebView
