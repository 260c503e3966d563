// Where a window's pixels lie, for the drawing layer: every top-level window
// has one surface of its window rectangle's size, and a child draws into its
// part of its top-level window's surface.
#pragma once

#include <memory>
#include <vector>

#include "Platform/Window/Messages.h"

namespace Platform {

struct WindowDrawArea {
  HWND root = nullptr;  // the top-level window whose surface holds the pixels
  SIZE rootSize{};      // its window rectangle's size
  RECT area{};          // the client area (or the whole window), in root window coordinates
  // Visible children a WS_CLIPCHILDREN window leaves alone, same coordinates.
  std::vector<RECT> covered;
};

// False for an unknown or message-only window.
bool GetWindowDrawArea(HWND window, bool wholeWindow, WindowDrawArea* out);
// The drawing layer's record of a top-level window's pixels; it goes with
// the window.
std::shared_ptr<void> GetWindowPixels(HWND root);
void SetWindowPixels(HWND root, std::shared_ptr<void> pixels);

// Told when the drawing layer changed pixels of a top-level window (window
// coordinates), so that a display can show them; one hook, null removes it.
using WindowPaintedHook = void (*)(HWND root, const RECT& rect);
void SetWindowPaintedHook(WindowPaintedHook hook);
void WindowPainted(HWND root, const RECT& rect);

}  // namespace Platform
