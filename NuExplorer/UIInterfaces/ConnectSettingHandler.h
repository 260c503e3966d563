// The proxy page: the choice being edited (no proxy, the system proxy, a
// manual proxy), the connection test through a proxy, and applying or
// removing the choice in the global settings, which restarts the program.
//
// Pipe workers may serve the page's requests at once: the pending choice
// and proxy are kept under one lock, which is never held across the test.
#pragma once

#include <mutex>
#include <utility>

#include "NuExplorer/Settings/ProxyInfo.h"
#include "NuExplorer/UIInterfaces/UIHandler.h"
#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

class SettingsFacade;

// The test's result words.
inline constexpr char kProxyTestSuccess[] = "success";
inline constexpr char kProxyTestAuthFailed[] = "auth_failed";
inline constexpr char kProxyTestConnectFailed[] = "connect_failed";

class ConnectSettingHandler : public ISettingHandlerInterface {
 public:
  // settings: the process-wide facade unless a test gives another.
  ConnectSettingHandler();
  explicit ConnectSettingHandler(SettingsFacade* settings);

  virtual void SetUseSystemProxy(bool use);
  // The stored choice, which also becomes the pending one; false without
  // loaded settings.
  virtual bool IsUseSystemProxy();
  // The stored system proxy's user name and password.
  virtual std::pair<CStringA, CStringA> GetSystemProxyAuthInfo();
  virtual void SetUseManualProxy(bool use);
  virtual bool IsUseManualProxy();
  virtual NetworkProxy GetManualProxyInfo();
  virtual NetworkProxy GetPendingProxyInfo();
  // Keeps the proxy as the pending one and tests it when the pending choice
  // asks for a test; every answer takes at least one second.
  virtual CStringA TestProxyConnection(const NetworkProxy& proxy, bool fromSystemProxy);
  // Stores the pending choice and proxy, then restarts the program.
  virtual void ApplyProxy();
  // Turns the system or the manual proxy off, then restarts the program.
  virtual void DisconnectProxy(bool fromSystemProxy);

  // The proxy in effect and whether one is.
  std::pair<NetworkProxy, bool> GetProxyUsageInfo();
  // A tunnel through the proxy to the drive host: 0, ERROR_NETWORK_PROXY_AUTH_FAIL
  // or ERROR_NETWORK_CONNECT.
  DWORD TestProxy(const NetworkProxy& proxy);

  // How long a test answer takes at least.
  DWORD m_minimumTestMs = 1000;

 private:
  SettingsFacade* m_settings;

  std::mutex m_pendingLock;
  bool m_pendingUseSystemProxy = false;
  bool m_pendingUseManualProxy = false;
  bool m_pendingFromSystemProxy = false;
  NetworkProxy m_pendingProxy;
};

// "success", "auth_failed" or "connect_failed" for a test's code.
CStringA ProxyTestResultWord(DWORD code);
// The type names of the proxy page: 0 "HTTP/HTTPS", 1 "SOCKS"; another type
// gives type 0's name, another name type 0.
CStringA ProxyTypeToString(int type);
int ProxyTypeFromString(const CStringA& name);
// The drive host and port of the test's target: the host setting's own
// port when it names one, else "443".
std::pair<CStringA, CStringA> ProxyTestTarget(const CString& driveHost);
