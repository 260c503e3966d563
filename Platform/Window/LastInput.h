// The time of the user's last input. With a display (DISPLAY names one and
// it has the screen-saver extension) it is the display's idle time, asked
// on a connection of its own; without one it is the last input fed to the
// window layer (Platform/Window/Input.h). A time set through SetLastInputTime
// (headless tests) takes precedence over both.
#pragma once

#include "Platform/Win32/Types.h"

struct LASTINPUTINFO {
  UINT cbSize;
  DWORD dwTime;  // GetTickCount of the last input
};
using PLASTINPUTINFO = LASTINPUTINFO*;

// FALSE (ERROR_INVALID_PARAMETER) when cbSize is not the record's size.
BOOL GetLastInputInfo(PLASTINPUTINFO info);

namespace Platform::Headless {
// From now on GetLastInputInfo answers this tick.
void SetLastInputTime(DWORD tick);
// Back to the display or the layer's own input.
void ClearLastInputTime();
}  // namespace Platform::Headless

namespace Platform::WindowDetail {
// Called by the input functions: the user acted now.
void NoteUserInput();
}  // namespace Platform::WindowDetail
