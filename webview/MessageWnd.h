// A hidden message-only window that turns window messages into calls of
// registered callbacks. Message kRunClosure carries a heap-allocated
// closure in wParam, which the window's thread runs and frees.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "Platform/Window/Messages.h"

namespace LoginSDK {

class MessageWnd {
 public:
  using Callback = std::function<void(WPARAM, LPARAM)>;
  static constexpr UINT kRunClosure = 36793;

  MessageWnd();
  ~MessageWnd();
  MessageWnd(const MessageWnd&) = delete;
  MessageWnd& operator=(const MessageWnd&) = delete;

  // Replaces an earlier callback for the message.
  void Register(uint32_t message, Callback callback);
  HWND GetHwnd() const { return m_hWnd; }

 private:
  static LRESULT StaticProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  HWND m_hWnd = nullptr;
  std::map<uint32_t, Callback> m_callbacks;
};

}  // namespace LoginSDK
