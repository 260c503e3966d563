// The consumer-storage account as its server managers see it: the account's
// record, its HTTP client and the listeners told of a refreshed cookie and
// of the account going away.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "NuExplorer/Accounts/AccountData.h"
#include "NuExplorer/QUILLET/QuilletClient.h"

class CQuilletRefreshTokenListener {
 public:
  virtual ~CQuilletRefreshTokenListener() = default;
  // The account refreshed its cookie.
  virtual void OnCookieRefreshed(const std::string& cookie) = 0;
  // The account is going away.
  virtual void OnAccountReleased() = 0;
};

class CQuilletAccount {
 public:
  // An account without a client has no server manager.
  explicit CQuilletAccount(std::unique_ptr<CQuilletClient> client);
  virtual ~CQuilletAccount();
  CQuilletAccount(const CQuilletAccount&) = delete;
  CQuilletAccount& operator=(const CQuilletAccount&) = delete;

  CQuilletClient* GetClient() const { return m_pClient.get(); }
  CAccountData& Data() { return m_data; }

  void AddRefreshTokenListener(CQuilletRefreshTokenListener* listener);
  // Removes every entry of the listener.
  void RemoveRefreshTokenListener(CQuilletRefreshTokenListener* listener);
  std::size_t ListenerCount() const;
  // Stores the new cookie in the client and tells every listener.
  void RefreshToken(const std::string& cookie);
  // Writes the record to the accounts store.
  virtual void WriteAccountData();

 private:
  std::unique_ptr<CQuilletClient> m_pClient;
  CAccountData m_data;
  mutable std::mutex m_listenerLock;
  std::vector<CQuilletRefreshTokenListener*> m_listeners;
};
