// The caption band of a frameless login window and its button rectangles.
#pragma once

#include <cstdint>

#include "Platform/Win32/Types.h"

namespace LoginSDK {

class CustomWindow;

class CaptionBar {
 public:
  explicit CaptionBar(CustomWindow* window) : m_window(window) {}

  // The client rectangle down to the theme's caption height (scaled) + 2.
  RECT GetCaptionRect() const;
  // From the right edge: close, then maximise, then minimise, each shown
  // one taking the next slot; a button not shown keeps what was passed in.
  void GetButtonRects(const RECT& caption, RECT& close, RECT& maximize, RECT& minimize) const;

  bool m_closeShown = false;
  bool m_minimizeShown = false;
  bool m_maximizeShown = false;
  int32_t m_hoveredButton = 0;  // 0 none, 1 minimise, 3 close

 private:
  CustomWindow* m_window;
};

}  // namespace LoginSDK
