/*
 * Turns events of the login component into work on the account that the controller currently
 * holds. Table fills in the function pointers the component calls. Handlers that need the account
 * fetch it from the controller at each event and do nothing when there is none. The login window
 * is reached through messages to the listen window, and results go back through the controller.
 */
#include "NuExplorer/KelmoDriveAccount/KelmoDriveLoginCallback.h"

#include <memory>

#include "NuExplorer/Accounts/AccountMessages.h"
#include "NuExplorer/Accounts/AccountSettingsMap.h"
#include "NuExplorer/KelmoDriveAccount/KelmoDriveAccount.h"
#include "NuExplorer/KelmoDriveAccount/KelmoDriveLoginController.h"
#include "NuExplorer/Settings/SettingsFacade.h"
#include "NuExplorer/Accounts/UserServiceInfo.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Window.h"
#include "Platform/Window/Input.h"

namespace KelmoDriveLoginCallback {

namespace {

// The component's texts may be null; they become empty strings, so the handlers need no checks of
// their own.
CString Text(const char16_t* text) { return text ? CString(text) : CString(); }

void HideLoginWindow() {
  SendMessageW(KelmoDriveLoginController::GetInstance().ListenWindow(), UM_LOGIN_CONTROLLER, kLoginShowWindow, 0);
}

void LoginSucceeded(const char16_t* successUrl, const char16_t* cookie, const char16_t* loginMode,
                    const char16_t* phoneNumber, const char16_t* countryCode, bool autoLoginChosen) {
  // The sign-in is handled before the web control is released. The release also happens when no
  // account is set, as OnLoginSuccess then simply returns.
  OnLoginSuccess(successUrl, cookie, loginMode, phoneNumber, countryCode, autoLoginChosen);
  KelmoDriveLoginController::GetInstance().Component().releaseWebControl();
}

void Nothing() {}

}  // namespace

EventCallbackBase Table() {
  // Value-initialised, so a member not assigned below is null.
  EventCallbackBase table{};
  table.NotifyCloseLoginPannel = &NotifyCloseLoginPannel;
  table.OnLoginSuccess = &LoginSucceeded;
  table.OnLogout = &Nothing;
  table.ShowMessage = &ShowMessage;
  table.WriteLog = &WriteLog;
  table.OnRefreshCookieError = &OnRefreshCookieError;
  table.OnGuestPageClose = nullptr;
  table.OnHotKey = &OnKeyEvent;
  table.OnResizeRequest = nullptr;
  return table;
}

void NotifyCloseLoginPannel() {
  KelmoDriveLoginController& controller = KelmoDriveLoginController::GetInstance();
  CKelmoDriveAccount* account = controller.GetAccount();
  if (!account) return;
  HideLoginWindow();
  controller.PostLoginResult(LOGIN_RESULT_CANCELED, account);
}

void OnLoginSuccess(const char16_t* successUrl, const char16_t* cookie, const char16_t* loginMode,
                    const char16_t* phoneNumber, const char16_t* countryCode, bool autoLoginChosen) {
  CKelmoDriveAccount* account = KelmoDriveLoginController::GetInstance().GetAccount();
  if (!account) return;
  // The record is filled in before the cookie is handled, because completing the sign-in stores
  // the account. The login id looked up further down also comes from that record.
  account->SaveLoginData(Text(successUrl), Text(loginMode), Text(phoneNumber), Text(countryCode));
  account->HandleLoginCookie(Text(cookie));
  if (!autoLoginChosen || !UserServiceInfo::GetInstance().FunctionF056()) return;
  OrbLogger(u"Login").Info("AutoLogin enabled by user.");
  std::shared_ptr<SettingsFacade> settings =
      AccountSettingsMap::GetInstance().Find(account->m_AccountData.m_strLoginId);
  // Auto login is switched on only in settings that exist and have been loaded; otherwise the
  // user's choice is not written.
  if (settings && settings->manager && settings->manager->m_nLoaded) settings->manager->SetAutoLogin(1);
}

void ShowMessage(const char16_t*, const char16_t* message) {
  KelmoDriveLoginController::GetInstance().DoModalMessageDlg(Text(message), CString(), true, kMessageDialogNotice);
}

void WriteLog(SUNVEY_LOG_LEVEL level, const char16_t* text) {
  OrbLog::LogLevel mapped;
  switch (level) {
    case SUNVEY_LOG_FATAL: mapped = OrbLog::LogLevel::Critical; break;
    case SUNVEY_LOG_ERROR: mapped = OrbLog::LogLevel::Error; break;
    case SUNVEY_LOG_WARNING: mapped = OrbLog::LogLevel::Warn; break;
    case SUNVEY_LOG_INFO: mapped = OrbLog::LogLevel::Info; break;
    case SUNVEY_LOG_DEBUG: mapped = OrbLog::LogLevel::Debug; break;
    // An unknown level has no counterpart, so the line is dropped and mapped is never read unset.
    default: return;
  }
  // The text is passed as an argument, not as the format, so braces inside it are logged as they
  // stand.
  OrbLogger(u"Login").Write(mapped, "{}", Text(text));
}

void OnRefreshCookieError(const char16_t* text) {
  CKelmoDriveAccount* account = KelmoDriveLoginController::GetInstance().GetAccount();
  if (!account) return;
  OrbLogger(u"KelmoDriveLogin").Error("Refresh Cookie Failed - {}", Text(text));
  LogoutParameter where{static_cast<UINT32>(__LINE__), 0, __FILE__, __func__};
  account->Logout(0, 0, &where);
  // Emptying the stored cookie also rules out auto login next time, since InitLastLoginInfo asks
  // for a cookie that is not empty.
  account->ClearCookie();
}

void OnKeyEvent(uint32_t message, uint32_t key, uint32_t) {
  // GetKeyState is negative while the key is held down. Alt+F4 arrives as WM_SYSKEYDOWN, hence the
  // separate test below.
  const bool ctrlW = message == WM_KEYDOWN && key == 'W' && GetKeyState(VK_CONTROL) < 0;
  const bool altF4 = message == WM_SYSKEYDOWN && key == VK_F4;
  if (ctrlW || altF4) HideLoginWindow();
}

}  // namespace KelmoDriveLoginCallback
