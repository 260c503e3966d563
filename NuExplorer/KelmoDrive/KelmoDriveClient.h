// What a company-drive account needs to talk to the service with its
// session cookie: the cookie, the region label of the authentication host
// and the process-wide network manager. The client extends the cookie's
// lifetime and lends its request operations and cookie to the account's
// server manager, whose threads read them while the sign-in writes them;
// the texts are guarded by a lock of their own.
#pragma once

#include <mutex>
#include <string>

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

namespace OrbNetwork {
class CHTTPNetworkManager;
class CHTTPSession;
class CSession;
}  // namespace OrbNetwork

// The proxy refused the credentials (posted to the main window, no values).
inline constexpr UINT UM_PROXY_AUTH_FAILED = 3925;

class CKelmoDriveClient {
 public:
  // The longest wait for the refresh's reply, beside the engine's own limits.
  static constexpr DWORD kDefaultRefreshWaitMs = 60000;

  CKelmoDriveClient();
  CKelmoDriveClient(const CKelmoDriveClient&) = delete;
  CKelmoDriveClient& operator=(const CKelmoDriveClient&) = delete;

  // True when the server extended the cookie's lifetime. `networkFailure`
  // (may be null) is set only when no answer could be had: the request was
  // not sent (also for a region that is no host label) or its reply did
  // not come within the wait.
  bool RefreshCookie(bool* networkFailure);

  std::string GetCookie() const;
  void SetCookie(std::string cookieUtf8);
  CString GetRegion() const;
  void SetRegion(CString region);
  // Empties the cookie and the region.
  void Clear();

  // A session of the network manager's pool for the URL, or null.
  OrbNetwork::CHTTPSession* CreateSession(const CString& url);
  // Starts the request: 0, or the engine's error flags. A proxy that refused
  // the credentials while the system proxy is used is told to the main
  // window.
  DWORD SendRequest(OrbNetwork::CSession* session);

  // The refresh's wait for its reply.
  void SetRefreshWait(DWORD milliseconds) { m_dwRefreshWaitMs = milliseconds; }

 private:
  mutable std::mutex m_lock;
  std::string m_strCookie;  // UTF-8, the "Cookie" header's value
  CString m_strRegion;      // the first label of the authentication host
  OrbNetwork::CHTTPNetworkManager* m_pNetworkManager;
  DWORD m_dwRefreshWaitMs = kDefaultRefreshWaitMs;
};
