// A window's show state and normal position.
#pragma once

#include "Platform/Window/Messages.h"

struct WINDOWPLACEMENT {
  UINT length;
  UINT flags;
  UINT showCmd;
  POINT ptMinPosition;
  POINT ptMaxPosition;
  RECT rcNormalPosition;
};
using PWINDOWPLACEMENT = WINDOWPLACEMENT*;
using LPWINDOWPLACEMENT = WINDOWPLACEMENT*;

// showCmd is SW_SHOWMINIMIZED, SW_SHOWMAXIMIZED or SW_SHOWNORMAL; the
// normal position is the window's current rectangle. length must be set.
BOOL GetWindowPlacement(HWND window, WINDOWPLACEMENT* placement);
