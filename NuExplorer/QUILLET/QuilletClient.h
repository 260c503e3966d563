// The consumer-storage account's HTTP client: the network manager, the
// session cookie and the time it was stamped. A server manager keeps a copy
// of its own; the account refreshes the copies' cookies through listeners.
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

class CQuilletClient {
 public:
  // A cookie older than this is checked again before use (4 hours).
  static constexpr ULONGLONG kCookieCheckAgeMs = 14399999;

  CQuilletClient();
  CQuilletClient(const CQuilletClient& other);
  CQuilletClient& operator=(const CQuilletClient&) = delete;

  // A session of the process-wide pool for the URL, or null.
  OrbNetwork::CHTTPSession* GetSession(const CString& url);
  // Starts the request: 0, or the engine's error flags.
  DWORD Request(OrbNetwork::CSession* session);
  // The cookie text; an old one first runs RefreshCookie.
  std::string GetCookie();
  // Renews the cached network-availability answer; the cookie stays.
  int RefreshCookie();
  // Stores a new cookie, stamped now.
  void SetCookie(std::string cookie);

 private:
  OrbNetwork::CHTTPNetworkManager* m_pNetworkManager;
  std::string m_strCookie;
  std::atomic<ULONGLONG> m_qwCookieTick;
  mutable std::mutex m_lock;
};
