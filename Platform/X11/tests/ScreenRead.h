// Reads a window's pixels back from an X display, for screenshot tests.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstddef>

#include "Platform/Gdi/Capture.h"
#include "Platform/Window.h"
#include "Platform/X11/X11.h"

namespace X11Test {

// The pixels of rect (screen coordinates) as the display shows them.
inline bool ReadScreen(Display* display, const RECT& rect, Platform::Pixels* shot) {
  XImage* image = XGetImage(display, DefaultRootWindow(display), rect.left, rect.top,
                            static_cast<unsigned>(rect.right - rect.left), static_cast<unsigned>(rect.bottom - rect.top),
                            AllPlanes, ZPixmap);
  if (!image) return false;
  shot->width = image->width;
  shot->height = image->height;
  shot->argb.resize(static_cast<std::size_t>(image->width) * image->height);
  for (int y = 0; y < image->height; ++y)
    for (int x = 0; x < image->width; ++x)
      shot->argb[static_cast<std::size_t>(y) * image->width + x] =
          0xFF000000u | static_cast<DWORD>(XGetPixel(image, x, y) & 0xFFFFFF);
  XDestroyImage(image);
  return true;
}

// The whole window once the display shows its last paint.
inline bool ReadWindow(Display* display, HWND window, Platform::Pixels* shot) {
  if (!Platform::X11::SyncWindow(window)) return false;
  RECT rect;
  GetWindowRect(window, &rect);
  return ReadScreen(display, rect, shot);
}

}  // namespace X11Test
