// The main window as the hand-off sees it: a message-only window of the
// test's thread whose queue the test reads for the launcher's start (3726).
#pragma once

#include <functional>
#include <memory>

#include "NuCommon/MainWindow.h"
#include "Platform/Window/MessageQueue.h"
#include "Platform/Window/Window.h"

class MainWindowQueue {
 public:
  MainWindowQueue() {
    static const ATOM registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = &DefWindowProcW;
      wc.lpszClassName = u"KdUpdateMainWindow";
      return RegisterClassExW(&wc);
    }();
    (void)registered;
    m_hwnd = CreateWindowExW(0, u"KdUpdateMainWindow", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    NuUtility::SetMainWindow(m_hwnd);
  }
  ~MainWindowQueue() {
    NuUtility::SetMainWindow(nullptr);
    DestroyWindow(m_hwnd);
  }
  // The launcher's start posted, taken off the queue; null when none is.
  std::unique_ptr<std::function<bool()>> TakeStart() {
    MSG msg{};
    if (!PeekMessageW(&msg, m_hwnd, 3726, 3726, PM_REMOVE)) return nullptr;
    return std::unique_ptr<std::function<bool()>>(reinterpret_cast<std::function<bool()>*>(msg.wParam));
  }

 private:
  HWND m_hwnd = nullptr;
};
