// The host side of the login component: initialises the component once
// (network, application, callbacks, the first login instance), remembers
// the company-drive account being signed in, hands the component the
// account's last login, and carries the component's commands and the
// sign-in results to the main window (message 1026). It also shows the
// user-interface program's message dialogs over the login window.
#pragma once

#include <cstdint>
#include <mutex>

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

class CKelmoDriveAccount;
class CWnd;
struct EventCallbackBase;
struct InitBaseInfo;
struct LastSuccessInfo;
struct NetInfo;

enum MessageDialogType : int {
  kMessageDialogNotice = 0,
  kMessageDialogAlert = 1,
};

// The calls of the login component the host makes; the component's own C
// interface unless a test puts others in place.
struct LoginComponentCalls {
  void (*initNetInfo)(const NetInfo*);
  void (*initAppInfo)(const InitBaseInfo*);
  void (*initEventCallbackBase)(const EventCallbackBase*);
  void (*initLastLoginInfo)(const LastSuccessInfo*);
  void (*beginLoginInstance)(int32_t);
  void (*runRefreshCookie)(const char16_t*);
  void (*setEmail)(const char16_t*);
  void (*releaseWebControl)();
  HWND (*getLoginPannelHwnd)();
};

class KelmoDriveLoginController {
 public:
  // The controller; its first use initialises the component. Safe from any thread.
  static KelmoDriveLoginController& GetInstance();

  KelmoDriveLoginController(const KelmoDriveLoginController&) = delete;
  KelmoDriveLoginController& operator=(const KelmoDriveLoginController&) = delete;

  void InitNetInfo();
  void InitAppInfo();
  void InitEventCallback();
  void InitLastLoginInfo();

  // Posts the result for the account (1026, 4) to the listen window; false
  // (the record freed) when it could not be posted.
  bool PostLoginResult(int result, CKelmoDriveAccount* account);
  // A dialog of the user-interface program over the login window (3153);
  // restartLogin makes both buttons start the sign-in again (3150).
  void DoModalMessageDlg(const CString& title, const CString& content, bool restartLogin, MessageDialogType type);

  // The main window, which receives 1026, 3150 and 3153; set once its
  // dialog is initialised.
  void SetListenWindow(CWnd* window);
  HWND ListenWindow();

  // The account being signed in.
  void SetAccount(CKelmoDriveAccount* account);
  CKelmoDriveAccount* GetAccount();
  // The account is going away: it is no longer the one being signed in.
  void ForgetAccount(CKelmoDriveAccount* account);

  const LoginComponentCalls& Component() const;

  // The component's language code for a UI language id.
  static int32_t LanguageCode(int languageId);
  // The component's service code for a service family number.
  static int32_t ServiceCode(int serviceFamily);
  // The component's environment code for a server environment.
  static int32_t EnvironmentCode(int serverMode);

 private:
  KelmoDriveLoginController();

  std::mutex m_lock;
  CWnd* m_pListenWnd = nullptr;
  CKelmoDriveAccount* m_pAccount = nullptr;
};

namespace KelmoDriveLoginControllerDetails {
// Replaces the component's calls (null restores them); before the first
// GetInstance the replacement also receives the initialisation.
void SetComponent(const LoginComponentCalls* calls);
}  // namespace KelmoDriveLoginControllerDetails
