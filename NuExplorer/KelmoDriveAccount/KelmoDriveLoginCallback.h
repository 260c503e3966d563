// The host callbacks of the login component: its events (the login window
// closed, a login succeeded, a message to show, a log line, the cookie
// keep-alive failed, a key pressed) turned into actions of the account being
// signed in. They run on the component's threads.
#pragma once

#include <cstdint>

#include "loginsdk/LoginSdkTypes.h"

namespace KelmoDriveLoginCallback {

// The table handed to the component, in its order.
EventCallbackBase Table();

void NotifyCloseLoginPannel();
void OnLoginSuccess(const char16_t* successUrl, const char16_t* cookie, const char16_t* loginMode,
                    const char16_t* phoneNumber, const char16_t* countryCode, bool autoLoginChosen);
void ShowMessage(const char16_t* title, const char16_t* message);
void WriteLog(SUNVEY_LOG_LEVEL level, const char16_t* text);
void OnRefreshCookieError(const char16_t* text);
void OnKeyEvent(uint32_t message, uint32_t key, uint32_t keyData);

}  // namespace KelmoDriveLoginCallback
