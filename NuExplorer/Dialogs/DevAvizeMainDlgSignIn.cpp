// The sign-in: starting it, the login controller's requests (1026) and the
// final results.
#include <memory>
#include <string>

#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/AccountSettingsMap.h"
#include "NuExplorer/Accounts/ConditionalAccessPolicy.h"
#include "NuExplorer/Accounts/UIProgramBridge.h"
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "NuExplorer/Dialogs/MainWindowMessages.h"
#include "NuExplorer/KelmoDriveAccount/KelmoDriveAccount.h"
#include "NuExplorer/KelmoDriveAccount/KelmoDriveLoginController.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Text/CodePage.h"
#include "loginsdk/panel/LoginSdkApi.h"

// Carries a sign-in through the main window, from choosing or making an account to acting on the
// final result. A login that ends at once is posted to the login controller, and results come in
// as window messages whose heap records the handlers take over and free. An account made only for
// the sign-in stays outside the manager's list until success adds it; a failure or a drop deletes
// it, so IsListedAccount decides who owns the pointer. Sign-ins from the external browser and
// resumed ones enter through message handlers of their own.
void CDevAvizeMainDlg::BeginAccountLogin() {
  CAccountManager* manager = CAccountManager::GetInstance();
  const std::vector<CAccount*> accounts = manager->GetAccounts();
  CAccount* account = nullptr;
  ACCOUNT_LOGIN_RESULT result;
  // With accounts listed, only the first is tried, under its stored login id; a newly made account
  // logs in with an empty id.
  if (!accounts.empty()) {
    account = accounts.front();
    result = account->Login(CString(account->m_AccountData.m_strLoginId));
  } else {
    CAccountData record;
    record.m_nType = CT_KELMODRIVE;
    account = CAccountManager::CreateAccount(record);
    if (!account) {
      OrbLogger(u"Login").Error("The account for the sign-in could not be made");
      return;
    }
    // The callback and its context are handed over before Login starts, so a report made during
    // the login already has its receiver.
    account->Initialize(&CAccountManager::OnAccountCallbackReceived, account);
    result = account->Login(CString());
  }
  // Pending means the result comes later and nothing is posted here. Every other value, success or
  // failure, goes through the controller below.
  if (result == LOGIN_RESULT_PENDING) return;
  auto* kelmo = dynamic_cast<CKelmoDriveAccount*>(account);
  if (!kelmo) {
    OrbLogger(u"Login").Warn("Login result {} of an account that is no company drive", static_cast<int>(result));
    return;
  }
  KelmoDriveLoginController::GetInstance().PostLoginResult(result, kelmo);
}

// Deletes the controller's account only while it is unlisted; a listed one belongs to the account
// manager and stays.
void CDevAvizeMainDlg::DropPendingSignInAccount() {
  CKelmoDriveAccount* pending = KelmoDriveLoginController::GetInstance().GetAccount();
  // Its destructor makes the controller forget it.
  if (pending && !IsListedAccount(pending)) delete pending;
}

LRESULT CDevAvizeMainDlg::OnBeginAccountLoginMessage(WPARAM, LPARAM) {
  BeginAccountLogin();
  return 1;
}

// The wParam picks the request and decides how lParam is read: as a flag, a page number or a
// pointer to a heap object that passes to this handler. Unknown requests are ignored and also
// answered with 1.
LRESULT CDevAvizeMainDlg::OnKelmoDriveLoginControllerMsg(WPARAM wParam, LPARAM lParam) {
  KelmoDriveLoginController& controller = KelmoDriveLoginController::GetInstance();
  switch (wParam) {
    case kLoginBeginInstance:
      controller.Component().beginLoginInstance(1);
      break;
    case kLoginShowWindow:
      showLoginWindow(lParam != 0, false);
      break;
    case kLoginPageSwitch:
      loginPageSwitch(static_cast<int32_t>(lParam), u"");
      break;
    case kLoginClearEmail:
      controller.Component().setEmail(u"");
      break;
    case kLoginResult: {
      // Ownership is taken before the null check, so the record is freed on every way out of this
      // case.
      std::unique_ptr<LoginResultRecord> record(reinterpret_cast<LoginResultRecord*>(lParam));
      if (!record) {
        OrbLogger(u"Login").Warn("Receive empty login result");
        break;
      }
      if (record->result == LOGIN_RESULT_SUCCESS)
        OnKelmoDriveLoginResultSucceeded(record->account);
      else
        OnKelmoDriveLoginResultFailed(record->account, record->result);
      break;
    }
    case kLoginLogoutServer: {
      // The cookie text is a heap string owned from here on; without one the server logout is
      // skipped.
      std::unique_ptr<CString> cookie(reinterpret_cast<CString*>(lParam));
      if (cookie) logoutAuthServer(cookie->GetString());
      break;
    }
    default:
      break;
  }
  return 1;
}

// The account joins the list before the access check, so a refusal there ends only the onboarding
// and the settings refresh, not the listing. An account already listed is not added twice.
void CDevAvizeMainDlg::OnKelmoDriveLoginResultSucceeded(CAccount* account) {
  CAccountManager* manager = CAccountManager::GetInstance();
  if (account && !IsListedAccount(account)) manager->AddAccount(account);
  if (!CConditionalAccessPolicy::CanAccessService(false, false, true)) return;
  UIProgramBridge* bridge = UIProgram::Bridge();
  if (CAccount* active = manager->GetActiveAccount()) {
    std::shared_ptr<SettingsFacade> settings =
        AccountSettingsMap::GetInstance().Find(active->m_AccountData.m_strLoginId);
    // ShowOnboard is on unless the account's settings turn it off.
    if (bridge && (!settings || settings->GetShowOnboard())) bridge->ShowOnboardDialog();
  }
  // Sent even when no account is active or the onboarding was not shown.
  if (bridge) bridge->RefreshSync11Setting("afterLogin");
}

namespace {

// Accepts null, so the failure cases can call it without a check. The parameter record lives on
// this stack frame for the length of the call.
void LogoutAfterFailure(CAccount* account) {
  if (!account) return;
  LogoutParameter where{static_cast<UINT32>(__LINE__), 0, __FILE__, "CDevAvizeMainDlg::OnKelmoDriveLoginResultFailed"};
  account->Logout(0, 0, &where);
}

// Works on the controller's current account, which is looked up anew and not taken from the failed
// result.
void ClearSession() {
  if (CKelmoDriveAccount* current = KelmoDriveLoginController::GetInstance().GetAccount()) current->ClearCookie();
}

void LoginDialog(const CString& title, bool restartLogin) {
  KelmoDriveLoginController::GetInstance().DoModalMessageDlg(title, CString(), restartLogin, kMessageDialogNotice);
}

}  // namespace

// Each case picks its mix of logout, cookie clearing and dialog. The account has to stay alive
// through the whole switch, which is why an unlisted one is deleted only at the very end. Results
// without a case show nothing but still reach that deletion.
void CDevAvizeMainDlg::OnKelmoDriveLoginResultFailed(CAccount* account, int result) {
  const CString appName = UIProgram::LocalString("IDS_APP_NAME");
  switch (result) {
    case LOGIN_RESULT_COOKIE_FAILED:
      LogoutAfterFailure(account);
      LoginDialog(u"com_login_autologout", true);
      break;
    // The one handled failure that neither logs the account out nor restarts the login through the
    // dialog flag.
    case LOGIN_RESULT_NETWORK_UNAVAILABLE:
      LoginDialog(u"login_fail_network", false);
      break;
    case LOGIN_RESULT_INTERNAL_ERROR: {
      auto* request = new MessageDlgRequest;
      request->modal = false;
      request->type = kMessageDialogNotice;
      request->style = 2;
      request->owner = m_hWnd;
      // The callback captures nothing, so it can run after this method has deleted the account.
      request->onCancel = [] {
        loginPageSwitch(0, u"");
        showLoginWindow(true, false);
      };
      request->content = u"An internal error has happened.\r\nPlease retry login.";
      request->title = appName;
      // A posted request belongs to the receiver of the message; only when the post fails is it
      // still ours to delete.
      if (!PostMessage(UM_MESSAGE_DIALOG, reinterpret_cast<WPARAM>(request), 0)) delete request;
      LogoutAfterFailure(account);
      break;
    }
    case LOGIN_RESULT_CONCURRENT_LIMIT:
      LogoutAfterFailure(account);
      ClearSession();
      LoginDialog(u"alert_multilogin_max_count", true);
      break;
    case LOGIN_RESULT_SERVER_MANAGER_FAILED:
      LogoutAfterFailure(account);
      LoginDialog(UIProgram::LocalString("login_fail_network"), true);
      break;
    case LOGIN_RESULT_AUTO_LOGIN_DISABLED:
      LogoutAfterFailure(account);
      ClearSession();
      // Posted and not called, so the new sign-in begins after this handler has returned and an
      // unlisted account is gone.
      PostMessage(UM_START_SIGN_IN, 0, 0);
      break;
    case LOGIN_RESULT_AUTH_FAILED:
      LogoutAfterFailure(account);
      LoginDialog(UIProgram::LocalString("alert_login_authfail"), true);
      break;
    default:
      break;
  }
  // An account made only for this sign-in goes with it.
  if (account && !IsListedAccount(account)) delete account;
}

LRESULT CDevAvizeMainDlg::OnUserLoginFromExternalBrowser(WPARAM wParam, LPARAM) {
  std::unique_ptr<ExternalBrowserLoginRecord> record(reinterpret_cast<ExternalBrowserLoginRecord*>(wParam));
  if (!record) {
    OrbLogger(u"LoginURIScheme").Warn("Scheme information is empty");
    return 0;
  }
  // A browser result is dropped while an account is active, so it cannot start a second login over
  // the first.
  if (CAccountManager::GetInstance()->GetActiveAccount()) {
    OrbLogger(u"LoginURIScheme").Warn("User already login");
    return 0;
  }
  // Called only for its effect: the controller exists before the web login is handed the result.
  KelmoDriveLoginController::GetInstance();
  // The info record below keeps a bare pointer into this string, so the string must live until
  // externalWebLogin returns.
  const std::u16string redirectUrl = Platform::Utf8ToUtf16(record->redirectUrl.GetString());
  const SSOLoginInfo info{redirectUrl.c_str(), record->result};
  externalWebLogin(&info);
  return 1;
}

// The pointer is only compared with the list until it is known to be listed; the cast after that
// is the first use that reads the object.
LRESULT CDevAvizeMainDlg::OnResumeAccountLogin(WPARAM wParam, LPARAM) {
  auto* account = reinterpret_cast<CAccount*>(wParam);
  // The account may have been removed (or the program quit) after the post.
  if (!IsListedAccount(account)) {
    OrbLogger(u"Login").Warn("Resumed sign-in of an account that is no longer listed; dropped");
    return 0;
  }
  auto* kelmo = dynamic_cast<CKelmoDriveAccount*>(account);
  if (!kelmo) return 0;
  // Cleared first, so the cookie completion below runs with automatic login already off.
  kelmo->m_AccountData.m_bAutoLogin = 0;
  kelmo->OnKelmoDriveGetCookieComplete(true);
  return 1;
}
