// Drives the component's modal message dialog from inside its modal loop:
// an owner window that runs a test's step when the loop dispatches a
// message posted to it before the dialog was shown.
#pragma once

#include <functional>
#include <mutex>
#include <utility>

#include "Platform/Window.h"

namespace sdktest {

class DialogOwner {
 public:
  static constexpr UINT kStep = WM_APP + 7;

  DialogOwner(int left, int top, int width, int height, DWORD style = WS_POPUP, HWND parent = nullptr) {
    static std::once_flag once;
    std::call_once(once, [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = &DialogOwner::Proc;
      wc.lpszClassName = u"SdkDialogOwner";
      RegisterClassExW(&wc);
    });
    m_window = CreateWindowExW(0, u"SdkDialogOwner", u"", style, left, top, width, height, parent, nullptr, nullptr,
                               nullptr);
    SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ShowWindow(m_window, SW_SHOW);
  }
  ~DialogOwner() { DestroyWindow(m_window); }
  DialogOwner(const DialogOwner&) = delete;
  DialogOwner& operator=(const DialogOwner&) = delete;
  HWND Handle() const { return m_window; }

  // The step runs once the modal loop that starts next dispatches.
  void WhenShown(std::function<void()> step) {
    m_step = std::move(step);
    PostMessageW(m_window, kStep, 0, 0);
  }

 private:
  static LRESULT Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kStep) {
      if (auto* self = reinterpret_cast<DialogOwner*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
        auto step = std::move(self->m_step);
        self->m_step = nullptr;
        if (step) step();
      }
      return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  HWND m_window = nullptr;
  std::function<void()> m_step;
};

}  // namespace sdktest
