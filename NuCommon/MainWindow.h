// The application's main window, which receives the program's private
// messages from every other thread. The application shell registers it
// once it exists and clears it before it is destroyed.
#pragma once

#include "Platform/Win32/Types.h"

namespace NuUtility {

// Null while the program has no main window.
HWND GetMainWindow();
void SetMainWindow(HWND window);

// The private message of the network-error notice: wParam the request's
// error flags, lParam 0.
inline constexpr UINT kNetworkErrorMessage = 3335;

// The private message that logs the active account out: wParam the reason
// (2: the login session expired), lParam 0.
inline constexpr UINT kLogoutMessage = 3146;
inline constexpr WPARAM kLogoutSessionExpired = 2;

}  // namespace NuUtility
