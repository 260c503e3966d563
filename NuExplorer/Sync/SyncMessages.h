// Private messages the sync code posts to the main window.
#pragma once

#include <string>

#include "Platform/Win32/Types.h"

// The tray's sync state may have changed (no parameters).
constexpr UINT UM_SYNC_TRAY_REFRESH = 3159;

// A pair was stopped (its server base folder went away, or the engine could
// not go on with it): lParam 0, wParam a SyncStoppedRecord* that the main
// window's handler frees.
constexpr UINT UM_SYNC_STOPPED = 3624;
struct SyncStoppedRecord {
  std::u16string path;
  std::u16string localBasePath;
  int value = 0;
  std::string accountId;  // UTF-8
  // Why, for the user-interface program ("syncStop" when empty).
  std::string reason;
};
