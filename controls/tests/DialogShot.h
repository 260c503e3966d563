// A dialog's pixels as the display shows them, for screenshot tests.
#pragma once

#include "controls/tests/Scripted.h"
#include "Platform/X11/tests/ScreenRead.h"

namespace ctest {

// Paints the dialog and its children and reads it from the display.
template <class Dialog>
bool TakeDialog(Display* display, Dialog& d, Platform::Pixels* shot) {
  d.Invalidate();
  d.UpdateWindow();
  for (HWND child = ::GetWindow(d.m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
    ::InvalidateRect(child, nullptr, TRUE);
    ::UpdateWindow(child);
  }
  Pump();
  return X11Test::ReadWindow(display, d.m_hWnd, shot);
}

}  // namespace ctest
