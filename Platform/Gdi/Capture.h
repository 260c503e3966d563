// The pixels the drawing layer holds for a window or a bitmap, for
// screenshots and for tests of what was drawn.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Platform/Gdi/GdiTypes.h"

namespace Platform {

struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<DWORD> argb;  // 0xAARRGGBB, rows top to bottom, alpha not premultiplied

  // As a COLORREF (alpha dropped); CLR_INVALID outside.
  COLORREF At(int x, int y) const;
  BYTE AlphaAt(int x, int y) const;
};

// The client area (or the whole window) of a window.
bool CaptureWindow(HWND window, bool wholeWindow, Pixels* out);
bool CaptureBitmap(HBITMAP bitmap, Pixels* out);
// An icon's image at its own size, with its alpha.
bool CaptureIcon(HICON icon, Pixels* out);
// The painted pixels of a top-level window where they lie, for a display to
// copy out on the painting thread: rows of 0x00RRGGBB words, `stride` bytes
// apart. False when the window was never painted.
struct WindowSurfaceView {
  std::shared_ptr<void> keep;  // holds the pixels while the view is used
  const unsigned char* data = nullptr;
  int stride = 0;
  int width = 0;
  int height = 0;
};
bool ViewWindowSurface(HWND root, WindowSurfaceView* out);

// Writes a PNG file (native path).
bool SavePng(const Pixels& pixels, const std::string& nativePath);

}  // namespace Platform
