// Private messages the sync code posts to the main window.
#pragma once

#include "Platform/Win32/Types.h"

// The tray's sync state may have changed (no parameters).
constexpr UINT UM_SYNC_TRAY_REFRESH = 3159;

// A pair's server root, or a folder above it, was deleted or moved away:
// wParam is a SyncRootGoneRecord the receiver frees; lParam is 0.
constexpr UINT UM_SYNC_ROOT_GONE = 0x0E28;
