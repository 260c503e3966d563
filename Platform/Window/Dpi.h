// The DPI of a window: the layer drives one display, so every window has
// the system's DPI.
#pragma once

#include "Platform/Window/Messages.h"

// 0 for a handle that names no window.
UINT GetDpiForWindow(HWND window);
