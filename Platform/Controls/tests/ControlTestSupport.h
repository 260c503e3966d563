// A parent window that records the commands and notifications of its
// controls, and the message pump of the control tests.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "Platform/Window.h"

namespace ControlTest {

// Must outlive its window, because ParentProc reaches it through a plain pointer.
struct Parent {
  std::vector<std::pair<UINT, WPARAM>> seen;  // message, wParam
  std::vector<NMHDR> notes;
  // Returning true ends the message with the given result; returning false lets the default
  // procedure have it.
  std::function<bool(UINT, WPARAM, LPARAM, LRESULT&)> handler;

  std::vector<WORD> Codes() const {
    std::vector<WORD> out;
    for (const auto& [message, wParam] : seen)
      if (message == WM_COMMAND) out.push_back(HIWORD(wParam));
    return out;
  }
};

// Returns a reference so that callers can assign to it. One parent records at a time, and while
// the pointer is null messages just get default handling.
inline Parent*& CurrentParent() {
  static Parent* current = nullptr;
  return current;
}

inline LRESULT ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (Parent* parent = CurrentParent()) {
    parent->seen.emplace_back(message, wParam);
    // The header is copied because the pointer is good only while the message is being handled.
    if (message == WM_NOTIFY) parent->notes.push_back(*reinterpret_cast<const NMHDR*>(lParam));
    LRESULT result = 0;
    if (parent->handler && parent->handler(message, wParam, lParam, result)) return result;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// A visible top-level window of the recording class, in the foreground.
inline HWND MakeParent(Parent& parent, int width = 300, int height = 200) {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &ParentProc;
    wc.lpszClassName = u"ControlParent";
    RegisterClassExW(&wc);
  });
  // Set before the window is created, so that the messages sent during creation are recorded too.
  CurrentParent() = &parent;
  HWND window = CreateWindowExW(0, u"ControlParent", u"", WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr,
                                nullptr, nullptr, nullptr);
  SetForegroundWindow(window);
  return window;
}

inline void Drain() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

inline void Key(UINT key) {
  Platform::Input::PressKey(key, true);
  Platform::Input::PressKey(key, false);
  // Each key is handled in full before the next is pressed, so a test can check the result
  // straight away.
  Drain();
}
inline void Chord(UINT modifier, UINT key) {
  Platform::Input::PressKey(modifier, true);
  // Key drains the queue while the modifier is still down, so the control sees both held together.
  Key(key);
  Platform::Input::PressKey(modifier, false);
  Drain();
}
inline void Type(std::u16string_view text) {
  for (char16_t c : text) {
    // Letter keys have the codes of the capitals, so 'a' is sent as 'A'. No Shift is pressed, and
    // digits pass through unchanged.
    if (c >= u'a' && c <= u'z') Key(static_cast<UINT>(c - u'a' + 'A'));
    else Key(static_cast<UINT>(c));
  }
}
// Input queued for a loop that runs later (a modal loop's own).
inline void QueueClick(POINT screen) {
  Platform::Input::MoveMouse(screen);
  Platform::Input::PressButton(VK_LBUTTON, true);
  Platform::Input::PressButton(VK_LBUTTON, false);
}
inline void QueueKey(UINT key) {
  Platform::Input::PressKey(key, true);
  Platform::Input::PressKey(key, false);
}
inline void ClickAt(POINT screen) {
  QueueClick(screen);
  Drain();
}

inline std::u16string TextOf(HWND window) {
  // One more than the length, for the terminator; the resize then drops it again.
  std::u16string text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, u'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

}  // namespace ControlTest
