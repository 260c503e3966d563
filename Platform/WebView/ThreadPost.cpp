/*
 * Runs closures on the thread that built the object by posting them as messages to a message-only
 * window there. Each closure travels as a heap pointer in lParam, and its one owner changes on the
 * way: Post until the message is queued, then PostProc, or Close for those that haven't run.
 */
#include "Platform/WebView/ThreadPost.h"

#include <mutex>
#include <utility>

#include "Platform/Window/MessageQueue.h"

namespace Platform::WebView {

namespace {

constexpr UINT kRunWork = WM_APP + 0x2F1;
constexpr const char16_t* kClassName = u"KdWebViewThreadPost";

LRESULT PostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kRunWork) {
    // Owned before the call, so the closure is freed even if it throws.
    std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(lParam));
    (*work)();
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void RegisterPostClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = PostProc;
    wc.lpszClassName = kClassName;
    RegisterClassExW(&wc);
  });
}

}  // namespace

ThreadPost::ThreadPost() {
  RegisterPostClass();
  m_window = CreateWindowExW(0, kClassName, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             nullptr, nullptr);
}

ThreadPost::~ThreadPost() { Close(); }

void ThreadPost::Close() {
  HWND window = nullptr;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    window = std::exchange(m_window, nullptr);
  }
  if (window == nullptr) return;
  // No closure can be posted now: those queued (on this thread) are dropped
  // unrun; the window's end would leave them, and what they hold, behind.
  MSG message;
  while (PeekMessageW(&message, window, kRunWork, kRunWork, PM_REMOVE))
    delete reinterpret_cast<std::function<void()>*>(message.lParam);
  DestroyWindow(window);
}

bool ThreadPost::Post(std::function<void()> work) const {
  auto* heap = new std::function<void()>(std::move(work));
  {
    // Held across the post, so Close can't destroy the window between the null test and
    // PostMessageW.
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_window != nullptr && PostMessageW(m_window, kRunWork, 0, reinterpret_cast<LPARAM>(heap))) return true;
  }
  // Reached with the lock released: destroying what the closure holds may lead back to Close,
  // which takes it.
  delete heap;
  return false;
}

}  // namespace Platform::WebView
