// The login component's C interface: twenty functions the main program
// exports by name. Strings are NUL-terminated UTF-16; every string the
// component keeps is copied. No function reports an error to its caller.
#pragma once

#include <cstdint>

#include "loginsdk/LoginSdkTypes.h"

#define LOGINSDK_API __attribute__((visibility("default")))

extern "C" {

LOGINSDK_API int32_t SDKLastError();
LOGINSDK_API void beginLoginInstance(int32_t mode);
LOGINSDK_API void centerLoginWindow();
LOGINSDK_API void externalWebLogin(const SSOLoginInfo* info);
LOGINSDK_API HWND getLoginPannelHwnd();
LOGINSDK_API void initAppInfo(const InitBaseInfo* info);
LOGINSDK_API void initEventCallbackBase(const EventCallbackBase* table);
LOGINSDK_API void initLastLoginInfo(const LastSuccessInfo* info);
LOGINSDK_API void initNetInfo(const NetInfo* info);
LOGINSDK_API void initParametersForGuestLogin(const GuestLoginInfo* info);
LOGINSDK_API void loginPageSwitch(int32_t pageType, const char16_t* errText);
LOGINSDK_API void logoutAuthServer(const char16_t* cookie);
LOGINSDK_API void quitSDK();
LOGINSDK_API void releaseWebControl();
LOGINSDK_API void runRefreshCookie(const char16_t* cookie);
LOGINSDK_API void setEmail(const char16_t* email);
LOGINSDK_API void setLoginWindowPos(int32_t left, int32_t top, int32_t right, int32_t bottom, bool repaint);
LOGINSDK_API void showErrorMsgPopup(int32_t unused);
LOGINSDK_API void showLoginWindow(bool show, bool post);
LOGINSDK_API void stopRefreshCookie();

}  // extern "C"
