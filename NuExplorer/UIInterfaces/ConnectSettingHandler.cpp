/*
 * Edits, tests and applies the program's proxy choice. The setters and the test change only the
 * pending copy, ApplyProxy writes that copy to the settings, and the two IsUse getters overwrite
 * the pending switches with the stored ones, so reading them drops an unapplied choice. The
 * pending lock and the settings store's lock are taken one after the other in this class and not
 * nested, so they need no order between them. Applying and disconnecting end by posting the
 * restart message, after the settings calls are done.
 */
#include "NuExplorer/UIInterfaces/ConnectSettingHandler.h"

#include <string>

#include "NuCommon/KelmoDriveServerMode.h"
#include "NuCommon/MainWindow.h"
#include "NuExplorer/Config/ProgramConstants.h"
#include "NuExplorer/Settings/SettingsFacade.h"
#include "OrbNetwork/NetworkFlags.h"
#include "OrbNetwork/Proxy.h"
#include "Platform/Net/Winsock.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Win32/Tick.h"
#include "Platform/Window/MessageQueue.h"

namespace {

// The main window's restart message: quit, then start again.
constexpr UINT kRestartAppMessage = 3152;

void RestartProgram() { PostMessageW(NuUtility::GetMainWindow(), kRestartAppMessage, 0, 0); }

// The facade's manager when it reports itself loaded.
OrbSettingsMgr::KelmoDriveSettingManager* Loaded(SettingsFacade* facade) {
  // A null facade, a facade without a manager and a manager that did not load all look the same to
  // callers, which then answer false or empty.
  if (!facade || !facade->manager || !facade->manager->m_nLoaded) return nullptr;
  return facade->manager.get();
}

}  // namespace

CStringA ProxyTestResultWord(DWORD code) {
  if (code == OrbNetwork::ERROR_NETWORK_PROXY_AUTH_FAIL) return kProxyTestAuthFailed;
  if (code == OrbNetwork::ERROR_NETWORK_CONNECT) return kProxyTestConnectFailed;
  // Codes other than the two above, 0 among them, read as success, so a new failure code needs its
  // own case here.
  return kProxyTestSuccess;
}

CStringA ProxyTypeToString(int type) { return GetProxyKindName(type).c_str(); }

int ProxyTypeFromString(const CStringA& name) {
  return GetProxyKindByName(std::string(name.GetString(), name.GetLength()));
}

std::pair<CStringA, CStringA> ProxyTestTarget(const CString& driveHost) {
  const std::string host = CStringA(driveHost).GetString();
  std::string name = host, port;
  if (!host.empty() && host.front() == '[') {
    // A bracketed IPv6 address, perhaps with a port after it.
    const std::size_t close = host.find(']');
    // "[::1]:8443" has its bracket at 4, which gives the name "::1" and the port "8443". Without a
    // closing bracket the whole text stays the name.
    if (close != std::string::npos) {
      name = host.substr(1, close - 1);
      if (close + 1 < host.size() && host[close + 1] == ':') port = host.substr(close + 2);
    }
  } else if (const std::size_t colon = host.find(':');
             colon != std::string::npos && host.find(':', colon + 1) == std::string::npos) {
    // Reached when the text has exactly one colon: "nas:5001" splits into "nas" and "5001". A bare
    // "::1" has more than one, so it is taken as an address and kept whole.
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
  }
  // This also catches a text that ends in its colon, such as "nas:".
  if (port.empty()) port = "443";
  return {CStringA(name.c_str()), CStringA(port.c_str())};
}

ConnectSettingHandler::ConnectSettingHandler() : ConnectSettingHandler(&OrbSettingsMgr::GetGlobalSettings()) {}

// The facade is borrowed: it is not freed here and must outlive the handler.
ConnectSettingHandler::ConnectSettingHandler(SettingsFacade* settings) : m_settings(settings) {}

void ConnectSettingHandler::SetUseSystemProxy(bool use) {
  std::lock_guard guard(m_pendingLock);
  m_pendingUseSystemProxy = use;
}

bool ConnectSettingHandler::IsUseSystemProxy() {
  bool stored = false;
  if (auto* settings = Loaded(m_settings)) {
    OrbCommon::CLockGuard store(&settings->StoreLock());
    stored = settings->m_nUseSystemProxy != 0;
  }
  // The store's lock has been released by now. Without loaded settings the pending switch becomes
  // false too.
  std::lock_guard guard(m_pendingLock);
  m_pendingUseSystemProxy = stored;
  return stored;
}

std::pair<CStringA, CStringA> ConnectSettingHandler::GetSystemProxyAuthInfo() {
  auto* settings = Loaded(m_settings);
  if (!settings) return {};
  OrbCommon::CLockGuard store(&settings->StoreLock());
  return {settings->m_strSystemProxyUsername, settings->m_strSystemProxyPassword};
}

void ConnectSettingHandler::SetUseManualProxy(bool use) {
  std::lock_guard guard(m_pendingLock);
  m_pendingUseManualProxy = use;
}

bool ConnectSettingHandler::IsUseManualProxy() {
  bool stored = false;
  if (auto* settings = Loaded(m_settings)) {
    OrbCommon::CLockGuard store(&settings->StoreLock());
    stored = settings->m_nUseProxy != 0;
  }
  std::lock_guard guard(m_pendingLock);
  m_pendingUseManualProxy = stored;
  return stored;
}

NetworkProxy ConnectSettingHandler::GetManualProxyInfo() {
  auto* settings = Loaded(m_settings);
  if (!settings) return {};
  OrbCommon::CLockGuard store(&settings->StoreLock());
  return settings->m_proxyInfo.ToNetworkProxy();
}

NetworkProxy ConnectSettingHandler::GetPendingProxyInfo() {
  std::lock_guard guard(m_pendingLock);
  return m_pendingProxy;
}

std::pair<NetworkProxy, bool> ConnectSettingHandler::GetProxyUsageInfo() {
  auto* settings = Loaded(m_settings);
  if (!settings) return {NetworkProxy(), false};
  ProxyInfo effective;
  {
    // The block limits the lock to the two switches, because GetProxyInfo below must run without
    // it.
    OrbCommon::CLockGuard store(&settings->StoreLock());
    if (!settings->m_nUseProxy && !settings->m_nUseSystemProxy) return {NetworkProxy(), false};
  }
  // Reads the system proxy's setting: not under the store's lock.
  effective = settings->GetProxyInfo();
  return {effective.ToNetworkProxy(), true};
}

CStringA ConnectSettingHandler::TestProxyConnection(const NetworkProxy& proxy, bool fromSystemProxy) {
  bool test = false;
  {
    std::lock_guard guard(m_pendingLock);
    // The proxy is kept before it is known whether a test runs or succeeds, so ApplyProxy can
    // store one that failed or was not tested.
    m_pendingProxy = proxy;
    m_pendingFromSystemProxy = fromSystemProxy;
    // The system switch is looked at first, so it decides when both are pending.
    if (m_pendingUseSystemProxy) {
      // A system proxy without an address of its own needs no test.
      test = !proxy.IsBlank();
    } else {
      test = m_pendingUseManualProxy;
      // With neither switch pending the answer comes at once, before the timed part below.
      if (!test) return kProxyTestSuccess;
    }
  }
  // Every answer takes the same least time by the tick clock, so the page's
  // progress does not flicker.
  const ULONGLONG start = GetTickCount64();
  const DWORD code = test ? TestProxy(proxy) : 0;
  // The time is measured again after each sleep because Sleep may end early by the tick clock.
  // After a test of 300 ms it sleeps 700; if the clock then shows 990, it sleeps 10 more. A test
  // longer than the minimum skips the loop, so the subtraction cannot wrap.
  for (ULONGLONG spent = GetTickCount64() - start; spent < m_minimumTestMs; spent = GetTickCount64() - start)
    Sleep(static_cast<DWORD>(m_minimumTestMs - spent));
  return ProxyTestResultWord(code);
}

DWORD ConnectSettingHandler::TestProxy(const NetworkProxy& proxy) {
  OrbNetwork::PROXY_INFO tunnel;
  // Kinds other than 0 and 1 leave the type empty.
  tunnel.type = proxy.kind == 0 ? "HTTP" : proxy.kind == 1 ? "SOCKS5" : "";
  tunnel.host = proxy.host;
  tunnel.port = proxy.port;
  tunnel.user = proxy.userName;
  tunnel.password = proxy.password;
  const auto [host, port] = ProxyTestTarget(NuUtility::KelmoDriveServerMode::GetInstance().apiHost);
  SOCKET s = tunnel.Connect(host, port);
  // Reaching the drive host is the whole test, so the socket is closed without sending anything
  // over it.
  if (s != INVALID_SOCKET) {
    closesocket(s);
    return 0;
  }
  // A refused sign-in at the proxy keeps its own code, since the page has a separate word for it;
  // other failures are reported as a failed connection.
  return tunnel.lastErrorFlags == OrbNetwork::ERROR_NETWORK_PROXY_AUTH_FAIL ? OrbNetwork::ERROR_NETWORK_PROXY_AUTH_FAIL
                                                                           : OrbNetwork::ERROR_NETWORK_CONNECT;
}

void ConnectSettingHandler::ApplyProxy() {
  bool useSystem, useManual, fromSystem;
  NetworkProxy pending;
  {
    // The pending values are copied in one go, so they belong together, and the lock is free again
    // before the settings are written.
    std::lock_guard guard(m_pendingLock);
    useSystem = m_pendingUseSystemProxy;
    useManual = m_pendingUseManualProxy;
    fromSystem = m_pendingFromSystemProxy;
    pending = m_pendingProxy;
  }
  if (m_settings) {
    m_settings->SetUseSystemProxy(useSystem ? 1 : 0);
    m_settings->SetUseProxy(useManual ? 1 : 0);
    // A manual proxy is stored whole. For the system proxy just the user name and password are
    // kept, and a blank pending proxy leaves the saved ones as they are.
    if (!fromSystem) {
      m_settings->SetProxyInfo(pending);
    } else if (!pending.IsBlank()) {
      if (auto* settings = Loaded(m_settings)) settings->SetSystemProxyCredentials(pending.userName, pending.password);
    }
  }
  RestartProgram();
}

void ConnectSettingHandler::DisconnectProxy(bool fromSystemProxy) {
  if (m_settings) {
    // Turning a proxy off also clears its details: the credentials for the system proxy, the whole
    // entry for the manual one. The pending copy is not touched.
    if (fromSystemProxy) {
      m_settings->SetUseSystemProxy(0);
      if (auto* settings = Loaded(m_settings)) settings->SetSystemProxyCredentials(CStringA(), CStringA());
    } else {
      m_settings->SetUseProxy(0);
      m_settings->SetProxyInfo(NetworkProxy());
    }
  }
  RestartProgram();
}
