// The DPI of a window: the layer drives one display, so every window has
// the system's DPI.
#pragma once

#include "Platform/Window/Messages.h"

// 0 for a handle that names no window.
UINT GetDpiForWindow(HWND window);

// DPI awareness contexts of threads. A thread starts per-monitor aware
// (version 2): the layer scales every window to its DPI itself.
struct DPI_AWARENESS_CONTEXT__ {
  int unused;
};
using DPI_AWARENESS_CONTEXT = DPI_AWARENESS_CONTEXT__*;
#define DPI_AWARENESS_CONTEXT_UNAWARE (reinterpret_cast<DPI_AWARENESS_CONTEXT>(static_cast<LONG_PTR>(-1)))
#define DPI_AWARENESS_CONTEXT_SYSTEM_AWARE (reinterpret_cast<DPI_AWARENESS_CONTEXT>(static_cast<LONG_PTR>(-2)))
#define DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE (reinterpret_cast<DPI_AWARENESS_CONTEXT>(static_cast<LONG_PTR>(-3)))
#define DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 (reinterpret_cast<DPI_AWARENESS_CONTEXT>(static_cast<LONG_PTR>(-4)))
#define DPI_AWARENESS_CONTEXT_UNAWARE_GDISCALED (reinterpret_cast<DPI_AWARENESS_CONTEXT>(static_cast<LONG_PTR>(-5)))

DPI_AWARENESS_CONTEXT GetThreadDpiAwarenessContext();
// Answers the context before; null (and nothing changes) for an unknown one.
DPI_AWARENESS_CONTEXT SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT context);
BOOL AreDpiAwarenessContextsEqual(DPI_AWARENESS_CONTEXT a, DPI_AWARENESS_CONTEXT b);
