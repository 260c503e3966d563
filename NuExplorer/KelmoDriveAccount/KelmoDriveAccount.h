// The company drive's account: its session cookie, the cookie client the
// sign-in makes, and the account's server manager. The manager shares the
// cookie client with the account, so a manager that outlives the client's
// release (on logout) never reaches a destroyed client. The account shows
// the login window, completes the sign-in the login component reports and
// logs out step by step.
#pragma once

#include <atomic>
#include <memory>

#include "NuExplorer/Accounts/Account.h"
#include "Platform/MFC/CString.h"

class CKelmoDriveClient;
class KelmoDriveLoginController;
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

  // Also makes the account's push notification manager.
  void Initialize(ACCOUNT_CALLBACK callback, void* context) override;
  // Shows the login window (11); 7 before Initialize, 5 without network.
  ACCOUNT_LOGIN_RESULT Login(CString text) override;
  ACCOUNT_LOGIN_RESULT RefreshToken() override { return LOGIN_RESULT_SUCCESS; }
  // 1 when logged out or not signed in; 0 when never initialised. Runs under
  // the process-wide logout lock.
  int Logout(int bDeleteLoginId, int bDisconnectedLogout, LogoutParameter* where) override;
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
  // The stored sign-in (the cookie and its refresh texts) forgotten, so the
  // next start does not sign in with it; the record written.
  int ClearSignInData();
  // Lets go of the account's cookie client; managers still holding it keep
  // it until they end.
  void ReleaseClient();

  // The user named by the address (LoginTextParsing.h) into the record,
  // with the login mode, the address and the time; the phone number and its
  // country only for the mode "phone". An address without a query leaves
  // the record as it was.
  void _SaveKelmoDriveAccountData(const CString& successUrl, const CString& loginMode, const CString& phoneNumber,
                                  const CString& countryCode);

  // The record from the end of the login, then the user announced to the
  // log and usage services.
  void SaveLoginData(const CString& successUrl, const CString& loginMode, const CString& phoneNumber,
                     const CString& countryCode);

  // The sign-in completion: checks the cookie text, keeps it and completes;
  // a text without the required cookies only shows a message.
  void HandleLoginCookie(const CString& cookie);
  // Completes the sign-in with the kept cookie, optionally extending its
  // lifetime first, and posts the result to the main window.
  void OnKelmoDriveGetCookieComplete(bool extendLifetime);
  // True when the cookie text holds a name=value piece; the region cookie's
  // value into region.
  static bool ReadCookies(const CString& cookie, CString& region);
  // Stores the account, makes its client, server manager and drive and
  // reports the login: 0, 7, 9, 16, 17, 20 or 21.
  ACCOUNT_LOGIN_RESULT CompleteLogin();
  bool _UpdateKelmoDriveAccountDB();

  // The cache folder of this account's managers, before the time stamp:
  // "<product folder>\Custom\<drive kind in hex><drive letter>".
  CString CacheFolderBase() const;

  CString m_strCookie;
  // Made by the sign-in, released by the logout, read by other threads.
  std::atomic<std::shared_ptr<CKelmoDriveClient>> m_pClient;
  CString m_strStoredLoginId;  // the record's login id when the account was made
  KelmoDriveLoginController* m_pLoginController;

  // Lifetime extensions tried, one after another, while they fail for the network.
  static constexpr int kRefreshAttempts = 5;
};

// Makes the company drive's accounts of this class (cloud type 50).
void RegisterKelmoDriveAccountClass();
