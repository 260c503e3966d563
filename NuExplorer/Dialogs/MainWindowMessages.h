// The main window's private messages that this module handles, under the
// names of its message table (those the accounts send are theirs).
#pragma once

#include "controls/GlobalPopupController.h"
#include "controls/OrbCommonDlgRequest.h"
#include "NuExplorer/Accounts/AccountMessages.h"
#include "NuExplorer/ExplorerManager/LoginURIScheme.h"
#include "NuExplorer/Sync/SyncMessages.h"
#include "Platform/MFC/CString.h"
#include "Platform/Window/Messages.h"

// A sign-in link an external browser handed over: its redirect address
// (UTF-8) and the result it carried, as the main pipe's hub posts it.
using ExternalBrowserLoginRecord = LoginURISchemeInfo;

// lParam: the id of the hosted dialog whose window is gone (sent).
inline constexpr UINT WM_NCM_POPUP_DESTROYED = WM_ORB_HOSTED_DLG_DESTROYED;
inline constexpr UINT WM_NCM_DO_LOGIN = 2226;
// wParam: an OrbCommonDlgRequest*, freed by the handler.
inline constexpr UINT WM_NCM_CREATE_COMMON_DLG = WM_ORB_COMMON_DLG_REQUEST;
// wParam: a heap INT32, freed unread; lParam: a BalloonRequest*, freed by
// the handler.
inline constexpr UINT WM_NCM_SHOW_BALLOON = 3137;
struct BalloonRequest {
  CString text;
  CString secondText;  // the link a click passes on
  INT32 kind = 0;      // the per-kind limit; what a click does
  INT32 interval = 0;  // seconds in which a further balloon of the kind is dropped
  INT32 force = 0;     // non-zero: shown also while nobody is signed in
};
inline constexpr UINT WM_NCM_TRAY_CLICK = 3141;
// lParam: a CString* (a folder, a web address), freed by the handler.
inline constexpr UINT WM_NCM_POPUP_OPEN_FOLDER = 3142;
inline constexpr UINT WM_NCM_POPUP_OPEN_WEB = 3143;
inline constexpr UINT WM_NCM_JOINT_CERTIFICATE_EXTEND = 3145;
inline constexpr UINT WM_NCM_OPEN_VERSION_DIALOG = 3147;
// wParam: the logout reason (0 plain, 1 push session lost, 2 session
// expired, 3 kick-out, 4 forced update, 5 address restricted).
inline constexpr UINT WM_NCM_LOGOUT = UM_LOGOUT_ACTIVE_ACCOUNT;
inline constexpr WPARAM kLogoutSessionExpired = 2;
// wParam: an ExternalBrowserLoginRecord*, freed by the handler.
inline constexpr UINT WM_NCM_EXTERNAL_BROWSER_LOGIN = kLoginURISchemeMessage;
inline constexpr UINT WM_NCM_LOGIN_CONTROLLER = UM_LOGIN_CONTROLLER;
inline constexpr UINT WM_NCM_START_LOGIN = UM_START_SIGN_IN;
inline constexpr UINT WM_NCM_SHOW_TRAY_DIALOG = 3151;
inline constexpr UINT WM_NCM_RESTART_APP = 3152;
// wParam: the account (CAccount*) whose sign-in waited for the network,
// acted on only while it is listed.
inline constexpr UINT WM_NCM_RESUME_ACCOUNT_LOGIN = 3154;
// wParam: a MessageDlgRequest*, freed by the handler.
inline constexpr UINT WM_NCM_MESSAGE_DLG = UM_MESSAGE_DIALOG;
inline constexpr UINT WM_NCM_REFRESH_TRAY = UM_REFRESH_TRAY;
inline constexpr UINT WM_NCM_NOTIFY_RECONNECT = 3166;
inline constexpr UINT WM_NCM_NOTIFY_DISCONNECT = 3167;
inline constexpr UINT WM_NCM_LOGGED_OUT_ELSEWHERE = 3169;
inline constexpr UINT WM_NCM_LOGGED_OUT = 3170;
// lParam: the account (CAccount*), acted on only while it is listed.
// wParam: the result code of the request that failed for network reasons.
inline constexpr UINT WM_NCM_SERVER_CONNECTION_ERROR = 3335;
inline constexpr UINT WM_NCM_DISK_LOGIN_COMPLETE = UM_ACCOUNT_LOGIN;
inline constexpr UINT WM_NCM_DISK_LOGOUT_COMPLETE = UM_ACCOUNT_DELETED;
// lParam: the account (CAccount*), acted on only while it is listed.
inline constexpr UINT WM_NCM_ACCOUNT_INVALID = UM_ACCOUNT_INVALID;
// wParam: a SyncRootGoneRecord*, freed by the handler.
inline constexpr UINT WM_NCM_SYNC_STOPPED = UM_SYNC_ROOT_GONE;
// wParam: a heap-allocated std::function<bool()> that starts the launcher,
// freed by the handler; the program quits only when it answers true.
inline constexpr UINT WM_NCM_UPDATE_NOTICE_EVENT = 3726;
// wParam: a heap-allocated std::function<int()>, run only with the [DEV]
// TEST_MENU switch "Y".
inline constexpr UINT WM_NCM_TEST_EVENT = 3824;
// wParam: a heap-allocated std::function<int()> that the handler runs on
// the UI thread and deletes; the result is the callable's.
inline constexpr UINT WM_NCM_RUN_ON_UI_THREAD = 3927;
inline constexpr UINT WM_NCM_PROXY_AUTH_FAILED = 3925;
// Messages without a sender or whose sender expects nothing: answered 1.
inline constexpr UINT kIgnoredMessage3165 = 3165;
inline constexpr UINT kIgnoredMessage3524 = 3524;
inline constexpr UINT kIgnoredMessage3926 = 3926;
