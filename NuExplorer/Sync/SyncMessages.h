// Private messages the sync code posts to the main window.
#pragma once

#include "Platform/Win32/Types.h"

// The tray's sync state may have changed (no parameters).
constexpr UINT UM_SYNC_TRAY_REFRESH = 3159;
