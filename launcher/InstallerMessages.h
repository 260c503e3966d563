// The messages that the installer plug-in and the update procedure post to
// the progress window; lParam is 0 throughout.
#pragma once

#include "Platform/Window/Messages.h"

#define WM_COMPLETE_PROGRESS (WM_USER + 2)   // no handler
#define WM_SET_PROGRESS (WM_USER + 3)        // wParam: percent
#define WM_SHOW_ERROR (WM_USER + 4)          // wParam: error code 1 to 7
#define WM_CLOSE_INSTALL_DLG (WM_USER + 5)
#define WM_INSTALL_CBFS (WM_USER + 7)
#define WM_UNINSTALL_CBFS (WM_USER + 8)
