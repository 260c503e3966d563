/*
 * Creates a message-only window and routes its messages to the owning MessageWnd through a pointer
 * in the window's user data. StaticProc reads that pointer, runs a posted closure if there is one,
 * then calls the callback registered for the message.
 */
#include "webview/MessageWnd.h"

#include <memory>

#include "Platform/Win32/Module.h"
#include "Platform/Window/Window.h"

namespace LoginSDK {

namespace {
constexpr char16_t kClassName[] = u"Client_MessageWindow";
}

MessageWnd::MessageWnd() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &MessageWnd::StaticProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kClassName;
  RegisterClassExW(&wc);  // an existing class is reused
  m_hWnd = CreateWindowExW(0, kClassName, u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  // Messages sent while the window is being created find no pointer yet and get only the default
  // handling.
  if (m_hWnd) SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

MessageWnd::~MessageWnd() {
  // Windows lets only the thread that created a window destroy it, so the object must end on that
  // thread.
  if (m_hWnd) DestroyWindow(m_hWnd);
  m_hWnd = nullptr;
}

void MessageWnd::Register(uint32_t message, Callback callback) { m_callbacks[message] = std::move(callback); }

LRESULT MessageWnd::StaticProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<MessageWnd*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    self = nullptr;
  }
  if (message == kRunClosure && wParam) {
    // Owned before it runs, so the closure is freed even if it throws.
    std::unique_ptr<std::function<void()>> closure(reinterpret_cast<std::function<void()>*>(wParam));
    if (*closure) (*closure)();
    // The closure may have destroyed the window.
    self = reinterpret_cast<MessageWnd*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  }
  if (self) {
    auto found = self->m_callbacks.find(message);
    if (found != self->m_callbacks.end() && found->second) found->second(wParam, lParam);
  }
  // Callbacks return nothing, so the default handling runs after them and supplies the result.
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace LoginSDK
