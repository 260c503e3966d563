/*
 * Puts the stored proxy into effect for the process, returning false at the first unmet condition:
 * no manager, no drive options, both switches off, or an empty host or port.
 */
#include "NuExplorer/Settings/ProxyStartup.h"

#include "NuExplorer/Settings/SettingsFacade.h"
#include "OrbNetwork/Proxy.h"

bool ApplyProxySettings(SettingsFacade& facade) {
  OrbSettingsMgr::KelmoDriveSettingManager* manager = facade.manager.get();
  if (!manager || !manager->SupportsDriveOptions()) return false;
  if (!manager->m_nUseSystemProxy && !manager->m_nUseProxy) return false;
  const NetworkProxy proxy = manager->GetProxyInfo().ToNetworkProxy();
  if (proxy.host.IsEmpty() || proxy.port.IsEmpty()) return false;
  OrbNetwork::SetProxy(proxy.kind == 1 ? "SOCKS5" : "HTTP", proxy.host, proxy.port, proxy.userName, proxy.password);
  return true;
}
