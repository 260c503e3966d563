#include "NuExplorer/QUILLET/QuilletClient.h"

#include "OrbNetwork/HTTPSession.h"
#include "OrbNetwork/NetworkLibrary.h"
#include "OrbNetwork/NetworkManager.h"
#include "Platform/Win32/Tick.h"

CQuilletClient::CQuilletClient()
    : m_pNetworkManager(&OrbNetwork::CHTTPNetworkManager::GetInstance()), m_qwCookieTick(GetTickCount64()) {}

CQuilletClient::CQuilletClient(const CQuilletClient& other) : m_pNetworkManager(other.m_pNetworkManager) {
  std::lock_guard lock(other.m_lock);
  m_strCookie = other.m_strCookie;
  m_qwCookieTick = other.m_qwCookieTick.load();
}

OrbNetwork::CHTTPSession* CQuilletClient::GetSession(const CString& url) {
  return static_cast<OrbNetwork::CHTTPSession*>(m_pNetworkManager->m_pool.GetAvailableSession(url));
}

DWORD CQuilletClient::Request(OrbNetwork::CSession* session) { return m_pNetworkManager->m_manager.Request(session); }

std::string CQuilletClient::GetCookie() {
  if (GetTickCount64() - m_qwCookieTick.load() > kCookieCheckAgeMs) {
    std::lock_guard lock(m_lock);
    if (GetTickCount64() - m_qwCookieTick.load() > kCookieCheckAgeMs) {
      // RefreshCookie's work, under the lock already held.
      (void)NetworkLibrary::IsNetworkAvailableCached();
    }
  }
  std::lock_guard lock(m_lock);
  return m_strCookie;
}

int CQuilletClient::RefreshCookie() {
  std::lock_guard lock(m_lock);
  (void)NetworkLibrary::IsNetworkAvailableCached();
  return 1;
}

void CQuilletClient::SetCookie(std::string cookie) {
  std::lock_guard lock(m_lock);
  m_strCookie = std::move(cookie);
  m_qwCookieTick = GetTickCount64();
}
