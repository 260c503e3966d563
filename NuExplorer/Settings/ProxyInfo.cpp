/*
 * Copies the stored proxy texts into the network library's form, turning the type name into a
 * numeric kind.
 */
#include "NuExplorer/Settings/ProxyInfo.h"

#include <string>

#include "NuExplorer/Config/ProgramConstants.h"

NetworkProxy ProxyInfo::ToNetworkProxy() const {
  NetworkProxy proxy;
  proxy.kind = GetProxyKindByName(std::string(type.GetString(), type.GetLength()));
  proxy.host = server;
  proxy.port = port;
  proxy.userName = userName;
  proxy.password = password;
  return proxy;
}
