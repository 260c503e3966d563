// A dialog that runs the test's script inside its own modal loop, once its
// window exists, and a pump that hands every message to the dialogs'
// PreTranslateMessage as the modal loop does.
#pragma once

#include <functional>
#include <utility>

#include "Platform/MFC.h"
#include "Platform/Window.h"

namespace ctest {

// Runs the thread's messages until none is left, key messages through the
// pre-translation of their windows first.
inline void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    if (!CWnd::WalkPreTranslateTree(nullptr, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

// A key pressed and released, with Ctrl held when asked; handled before
// this returns.
inline void Key(UINT key, bool control = false) {
  if (control) Platform::Input::PressKey(VK_CONTROL, true);
  Platform::Input::PressKey(key, true);
  Pump();
  Platform::Input::PressKey(key, false);
  if (control) Platform::Input::PressKey(VK_CONTROL, false);
  Pump();
}

template <class Base>
class Scripted : public Base {
 public:
  static constexpr UINT kRun = WM_APP + 40;
  using Base::Base;

  // Runs once, right after the dialog's initialisation; the dialog's window
  // is shown first.
  std::function<void(Scripted&)> script;
  // Shown (and painted) before the script runs.
  bool showFirst = true;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == kRun) {
      auto run = std::move(script);
      script = nullptr;
      if (showFirst) {
        this->ShowWindow(SW_SHOW);
        Pump();
      }
      if (run) run(*this);
      return 0;
    }
    const LRESULT result = Base::WindowProc(message, wParam, lParam);
    if (message == WM_INITDIALOG) this->PostMessage(kRun);
    return result;
  }
};

}  // namespace ctest
