// Top-level windows of the user's other processes.
//
// Every process that has a top-level window listens on a socket in the
// user's runtime folder (mode 0700, Platform/Sync/RuntimeFolder.h), in its
// "windows" subfolder. Another process of the same user can find a window
// there by class and title and post it a message; peers of another uid are
// refused (SO_PEERCRED). Only the numbers cross: a message's parameters are
// delivered as integers, and sends to another process fail.
#pragma once

#include "Platform/Window/Messages.h"

namespace Platform {

// A handle for the first matching top-level window of another process of
// the user, or null.
HWND FindWindowOfUser(LPCWSTR className, LPCWSTR windowName);
// Posts to such a handle; FALSE with ERROR_INVALID_WINDOW_HANDLE when the
// window or its process is gone.
BOOL PostToUserWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace Platform
