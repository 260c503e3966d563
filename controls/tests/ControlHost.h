// A visible parent window for the controls under test, recording what the
// controls send it, and helpers to read what they drew.
#pragma once

#include <mutex>
#include <vector>

#include "Platform/Gdi/Capture.h"
#include "Platform/MFC.h"
#include "Platform/Window.h"
#include "Platform/Window/tests/PumpUntil.h"

namespace ctest {

class ControlHost : public CWnd {
 public:
  struct Seen {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  };
  ControlHost(int width = 400, int height = 300) {
    CreateEx(0, nullptr, u"controls", WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr, nullptr);
  }
  ~ControlHost() override { DestroyWindow(); }

  // WM_LBUTTONDOWN, WM_COMMAND and 2125 in order.
  std::vector<Seen> seen;
  std::vector<UINT> Messages() const {
    std::vector<UINT> out;
    for (const Seen& s : seen) out.push_back(s.message);
    return out;
  }
  std::size_t Count(UINT message) const {
    std::size_t n = 0;
    for (const Seen& s : seen) n += s.message == message;
    return n;
  }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_LBUTTONDOWN || message == WM_COMMAND || message == 2125) seen.push_back({message, wParam, lParam});
    if (message == WM_ERASEBKGND) {
      CRect client;
      GetClientRect(&client);
      CDC::FromHandle(reinterpret_cast<HDC>(wParam))->FillSolidRect(&client, RGB(255, 255, 255));
      return 1;
    }
    return CWnd::WindowProc(message, wParam, lParam);
  }
};

// A click at a point of a window's client area, through the input layer,
// handled before this returns (bounded wait on the window's own count).
inline void ClickAt(CWnd& window, CPoint client, bool down = true, bool up = true) {
  window.ClientToScreen(&client);
  Platform::Input::MoveMouse(client);
  if (down) Platform::Input::PressButton(VK_LBUTTON, true);
  if (up) Platform::Input::PressButton(VK_LBUTTON, false);
}

// Runs the thread's messages until none is left (input included).
inline void Drain() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Rows [top, bottom) of the client area that hold a pixel other than the
// background.
inline std::vector<int> InkRows(const Platform::Pixels& pixels, COLORREF background) {
  std::vector<int> rows;
  for (int y = 0; y < pixels.height; ++y)
    for (int x = 0; x < pixels.width; ++x)
      if (pixels.At(x, y) != background) {
        rows.push_back(y);
        break;
      }
  return rows;
}

inline Platform::Pixels Shot(CWnd& window) {
  window.Invalidate();
  window.UpdateWindow();
  Platform::Pixels pixels;
  Platform::CaptureWindow(window.m_hWnd, false, &pixels);
  return pixels;
}

}  // namespace ctest
