#include "NuExplorer/QUILLET/QuilletAccount.h"

#include <algorithm>

#include "NuExplorer/Accounts/AccountManager.h"

CQuilletAccount::CQuilletAccount(std::unique_ptr<CQuilletClient> client) : m_pClient(std::move(client)) {
  m_data.m_nType = 10;
}

CQuilletAccount::~CQuilletAccount() {
  std::vector<CQuilletRefreshTokenListener*> listeners;
  {
    std::lock_guard lock(m_listenerLock);
    listeners.swap(m_listeners);
  }
  for (CQuilletRefreshTokenListener* listener : listeners) listener->OnAccountReleased();
}

void CQuilletAccount::AddRefreshTokenListener(CQuilletRefreshTokenListener* listener) {
  std::lock_guard lock(m_listenerLock);
  m_listeners.push_back(listener);
}

void CQuilletAccount::RemoveRefreshTokenListener(CQuilletRefreshTokenListener* listener) {
  std::lock_guard lock(m_listenerLock);
  std::erase(m_listeners, listener);
}

std::size_t CQuilletAccount::ListenerCount() const {
  std::lock_guard lock(m_listenerLock);
  return m_listeners.size();
}

void CQuilletAccount::RefreshToken(const std::string& cookie) {
  if (m_pClient) m_pClient->SetCookie(cookie);
  std::lock_guard lock(m_listenerLock);
  for (CQuilletRefreshTokenListener* listener : m_listeners) listener->OnCookieRefreshed(cookie);
}

void CQuilletAccount::WriteAccountData() {
  if (CAccountManager* manager = CAccountManager::GetInstance()) manager->UpdateAccountData(m_data);
}
