// The launcher's installer window, found by its class and title, and the
// private messages the setup posts to it, each retried while the window is
// not there yet.
#pragma once

#include "Platform/Win32/Types.h"

namespace nsisplugin {

inline constexpr UINT kCompleteProgress = 1026;
inline constexpr UINT kSetProgress = 1027;
inline constexpr UINT kShowError = 1028;
inline constexpr UINT kCloseInstallDlg = 1029;
inline constexpr UINT kInstallCbfs = 1031;
inline constexpr UINT kUninstallCbfs = 1032;

inline constexpr int kDefaultAttempts = 8;
inline constexpr DWORD kRetryWaitMs = 500;

// Posts to the installer window; false (and a warning line) without one.
bool PostToInstallDlg(UINT message, int wParam);
// Up to `attempts` posts, 500 ms apart, each logged as "Sent message:
// <name>, ..." with "success" or "failed".
void PostWithRetries(UINT message, const char* name, int wParam, int attempts = kDefaultAttempts);

}  // namespace nsisplugin
