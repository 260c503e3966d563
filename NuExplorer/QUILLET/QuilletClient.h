// The consumer-storage account's HTTP client: the network manager, the
// session cookie as the account record keeps it, the value sent in the
// "Cookie" header and the time that value was stamped. A server manager
// keeps a copy of its own; the account hands a refreshed cookie to the
// copies through listeners.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

namespace OrbNetwork {
class CHTTPNetworkManager;
class CHTTPSession;
class CSession;
}  // namespace OrbNetwork

// "QUILLET-Windows/" and the installed version: the "User-Agent" value.
CString GetQuilletUserAgent();

class CQuilletClient {
 public:
  // A header cookie this old is refreshed before use (4 hours).
  static constexpr ULONGLONG kCookieMaxAgeMs = 14400000;
  // GetCookie tries a failed refresh again after this long, not sooner.
  static constexpr ULONGLONG kRefreshRetryMs = 60000;
  // RefreshSession's answers.
  static constexpr int kRefreshed = 0;
  static constexpr int kRefreshFailed = 1;
  static constexpr int kRefreshRefused = 2;

  // The record's cookie text (sent as it is), stamped now.
  explicit CQuilletClient(CString cookieText = CString());
  // A copy with a lock of its own.
  CQuilletClient(const CQuilletClient& other);
  CQuilletClient& operator=(const CQuilletClient&) = delete;
  virtual ~CQuilletClient();

  // A session of the process-wide pool for the URL, or null.
  OrbNetwork::CHTTPSession* GetSession(const CString& url);
  // Starts the request: 0, or the engine's error flags.
  DWORD Request(OrbNetwork::CSession* session);
  // A copy of the header cookie; one at least 4 hours old is refreshed
  // first by one caller while the others go on with the old one (a failed
  // refresh is tried again a minute later at the soonest).
  std::string GetCookie();
  // Asks the service's user request with the header cookie: 0 refreshed
  // (a session cookie the reply sets replaces its pair in both texts,
  // stamped now), 2 refused (401 or 403), 1 any other failure.
  int RefreshSession();
  // The header cookie becomes `cookie`, stamped now.
  void SetCookie(std::string cookie);
  // The header cookie becomes `pair`, ";" and the old header cookie,
  // stamped now.
  void PrependCookie(const std::string& pair);
  CString GetCookieText() const;
  ULONGLONG GetCookieTick() const { return m_qwCookieTick.load(); }

 private:
  OrbNetwork::CHTTPNetworkManager* m_pNetworkManager;
  CString m_strCookieText;
  std::string m_strHeaderCookie;
  std::atomic<ULONGLONG> m_qwCookieTick;
  // One refresh at a time; none holds m_lock across its request.
  std::atomic<bool> m_bRefreshing{false};
  std::atomic<ULONGLONG> m_qwRefreshTried{0};
  mutable std::recursive_mutex m_lock;
};
