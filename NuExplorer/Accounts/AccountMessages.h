// The private window messages of the accounts and the sign-in, to the main
// window and to the windows that listen to the account manager, and the heap
// records that travel with some of them (the receiver frees them).
#pragma once

#include <functional>

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

// Commands of the login controller and the sign-in result, by wParam.
inline constexpr UINT UM_LOGIN_CONTROLLER = 1026;
inline constexpr WPARAM kLoginBeginInstance = 0;  // beginLoginInstance(1)
inline constexpr WPARAM kLoginShowWindow = 1;     // lParam 1 shows, 0 hides
inline constexpr WPARAM kLoginPageSwitch = 2;     // lParam the page
inline constexpr WPARAM kLoginClearEmail = 3;
inline constexpr WPARAM kLoginResult = 4;         // lParam a LoginResultRecord*
inline constexpr WPARAM kLoginLogoutServer = 5;   // lParam a CString* cookie

inline constexpr UINT UM_LOGOUT_ACTIVE_ACCOUNT = 3146;  // wParam the reason
inline constexpr WPARAM kLogoutDomainAclDenied = 5;
inline constexpr UINT UM_START_SIGN_IN = 3150;
inline constexpr UINT UM_MESSAGE_DIALOG = 3153;   // wParam a MessageDlgRequest*
inline constexpr UINT UM_REFRESH_TRAY = 3159;
inline constexpr UINT UM_ACCOUNT_LOGIN = 3435;    // lParam the account
inline constexpr UINT UM_ACCOUNT_LOGOUT = 3436;   // lParam the account
inline constexpr UINT UM_ACCOUNT_DELETED = 3437;
inline constexpr UINT UM_ACCOUNT_INVALID = 3438;  // lParam the account
inline constexpr UINT UM_ACCOUNT_UNMOUNTED = 3445;  // wParam 2, lParam the account

class CKelmoDriveAccount;

// With UM_LOGIN_CONTROLLER / kLoginResult.
struct LoginResultRecord {
  INT32 result = 0;
  CKelmoDriveAccount* account = nullptr;
};

// With UM_MESSAGE_DIALOG: a message dialog of the user-interface program; the
// action of the button pressed runs on the main window's thread.
struct MessageDlgRequest {
  bool modal = true;
  int type = 0;
  int style = 0;
  HWND owner = nullptr;
  std::function<void()> onOk;
  std::function<void()> onCancel;
  CString title;  // a text key
  CString content;
};
