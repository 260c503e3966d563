// The headless back end: the display the window layer uses when no other is
// installed. Tests set its screen and read what it was asked to do.
#pragma once

#include <vector>

#include "Platform/Window/Messages.h"

namespace Platform::Headless {

struct Drag {
  HWND window;
  int hitTest;  // HTCAPTION, HTLEFT, HTRIGHT
};

void SetScreen(int width, int height);
// Also what Platform::GetSystemDpi answers from now on.
void SetDpi(UINT dpi);
// Frame drags asked for since the last call, oldest first.
std::vector<Drag> TakeDrags();
HCURSOR LastCursor();

}  // namespace Platform::Headless
