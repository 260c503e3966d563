// The consumer storage service's account (cloud type 10): its HTTP client,
// made from the record's cookie when the account is initialised, the
// server managers it makes, which keep copies of the client and hear of a
// refreshed cookie and of the client's release, and the browser-identifier
// cookie "QVB=" sent with the session cookie.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/QUILLET/QuilletClient.h"

class CQuilletRefreshTokenListener {
 public:
  virtual ~CQuilletRefreshTokenListener() = default;
  // The account refreshed its session: the new header cookie.
  virtual void OnRefreshToken(std::string cookie) = 0;
  // The account let its client go.
  virtual void OnAccountReleased() = 0;
};

class CQuilletAccount : public CAccount {
 public:
  enum AccountStatus : int {
    Ok = 0,
    NetworkError = 1,
    StatusCodeError = 2,
    JsonParsingError = 3,
    NotifySessionMaxUser = 4,
    NotifySessionServerBlock = 5,
    NotifySessionError = 6,
    Unregistered = 7,
    Unidentified = 8,
    LoginFailed = 9,
    AgreeNeeded = 10,
    RegisterFailed = 11,
    TermsAgreeRequired = 12,
    CapacityExceed = 13,
    AlreadyRegistered = 14,
    ForbiddenUser = 15,
    Unknown = 16,
  };
  // The status's name, "-" outside the table.
  static const char* StatusName(int status);

  // An account of the record, without a client, of cloud type 10.
  explicit CQuilletAccount(CAccountData data);
  // Releases the client first.
  ~CQuilletAccount() override;

  // The base's, then the client from the record's cookie when it has one.
  void Initialize(ACCOUNT_CALLBACK callback, void* context) override;
  // 7: this account is never signed in through here.
  ACCOUNT_LOGIN_RESULT Login(CString text) override;
  // 0 refreshed; 3 the service refused; 5 the refresh or the browser
  // identifier failed; 7 not initialised, no client or the record not
  // written.
  ACCOUNT_LOGIN_RESULT RefreshToken() override;
  // 1 logged out (or deleted); 0 not initialised while an account is active.
  int Logout(int deleteLoginId, int disconnectedLogout, LogoutParameter* where) override;
  bool HasClient() override;
  // A new manager owned by the caller; the manager constructor's errors
  // reach the caller.
  CServerManager* CreateServerManager() override;

  // The manager key of an id: upper-case hexadecimal, at least 12 digits.
  static std::string ManagerKey(std::uint64_t id);

  // The client, or null; a holder keeps it alive after a release.
  std::shared_ptr<CQuilletClient> GetClient() const;
  // The client made from a cookie text, stamped now.
  void SetClient(std::shared_ptr<CQuilletClient> client);
  CAccountData& Data() { return m_AccountData; }

  void AddRefreshTokenListener(CQuilletRefreshTokenListener* listener);
  // Removes every entry of the listener.
  void RemoveRefreshTokenListener(CQuilletRefreshTokenListener* listener);
  std::size_t ListenerCount() const;
  // Waits until the main window's job queue is idle, deletes the client and
  // tells every listener that the account let it go.
  void ReleaseClient();

  // The stored browser identifier ("QVB=…"), or one fetched from the log
  // collection endpoint and stored.
  std::pair<CString, AccountStatus> BakeQvbCookie() const;
  // Keeps the stored identifier in step with the header cookie, or puts the
  // stored (or a fetched) one in front of the client's header cookie; false
  // only when none could be fetched.
  bool UpdateQvbCookie(const std::string& headerCookie);

  // Writes the record to the accounts store; 1 on success.
  virtual int WriteAccountData();

 private:
  mutable std::mutex m_clientLock;  // guards the pointer alone
  std::shared_ptr<CQuilletClient> m_pClient;
  // Held while the record takes a refreshed cookie and while the client is
  // deleted; never across a request.
  std::mutex m_refreshLock;
  mutable std::mutex m_listenerLock;
  std::vector<CQuilletRefreshTokenListener*> m_listeners;
};

// Makes the consumer storage service's accounts of this class.
void RegisterQuilletAccountClass();
