// The company drive's account: its session cookie, the cookie client the
// sign-in makes, and the account's server manager. The manager shares the
// cookie client with the account, so a manager that outlives the client's
// release (on logout) never reaches a destroyed client. Signing in and out
// belong to the login controller's side and are left to a subclass.
#pragma once

#include <atomic>
#include <memory>

#include "NuExplorer/Accounts/Account.h"
#include "Platform/MFC/CString.h"

class CKelmoDriveClient;
class KelmoDriveServerManager;

enum ACCOUNT_LOGIN_RESULT : INT32 {
  LOGIN_RESULT_SUCCESS = 0,
  LOGIN_RESULT_CANCELED = 1,
  LOGIN_RESULT_COOKIE_FAILED = 3,
  LOGIN_RESULT_NETWORK_UNAVAILABLE = 5,
  LOGIN_RESULT_INTERNAL_ERROR = 7,
  LOGIN_RESULT_ALREADY_ACTIVE = 9,
  LOGIN_RESULT_PENDING = 11,
  LOGIN_RESULT_CONCURRENT_LIMIT = 16,
  LOGIN_RESULT_SERVER_MANAGER_FAILED = 17,
  LOGIN_RESULT_AUTO_LOGIN_DISABLED = 20,
  LOGIN_RESULT_AUTH_FAILED = 21,
};

class CKelmoDriveAccount : public CAccount {
 public:
  // The account of the record: the account manager made sure of, a free
  // drive letter ("W:" preferred) and the product's drive name.
  explicit CKelmoDriveAccount(CAccountData data);
  // Releases the client first.
  ~CKelmoDriveAccount() override;

  ACCOUNT_LOGIN_RESULT RefreshToken() override { return LOGIN_RESULT_SUCCESS; }
  bool HasClient() override { return m_pClient.load() != nullptr; }
  // A new manager owned by the caller, sharing the account's client, with a
  // fresh cache folder below the product folder; null when the manager
  // could not be made (the thread's last server error tells why).
  CServerManager* CreateServerManager() override;
  // The e-mail address; else "(country code) phone number"; else empty.
  CString GetDisplayName() override;

  // Empties the cookie of the account, its client and its record, and
  // writes the record; the account manager's result.
  int ClearCookie();
  // Lets go of the account's cookie client; managers still holding it keep
  // it until they end.
  void ReleaseClient();

  // The user named by the address (LoginTextParsing.h) into the record,
  // with the login mode, the address and the time; the phone number and its
  // country only for the mode "phone". An address without a query leaves
  // the record as it was.
  void _SaveKelmoDriveAccountData(const CString& successUrl, const CString& loginMode, const CString& phoneNumber,
                                  const CString& countryCode);

  // The cache folder of this account's managers, before the time stamp:
  // "<product folder>\Custom\<drive kind in hex><drive letter>".
  CString CacheFolderBase() const;

  CString m_strCookie;
  // Made by the sign-in, released by the logout, read by other threads.
  std::atomic<std::shared_ptr<CKelmoDriveClient>> m_pClient;
  CString m_strStoredLoginId;  // the record's login id when the account was made
};
