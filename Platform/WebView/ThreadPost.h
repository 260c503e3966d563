// Work handed to the thread that made an object: a message-only window of
// that thread runs each closure from the thread's message loop.
#pragma once

#include <functional>
#include <memory>

#include "Platform/Window/Window.h"

namespace Platform::WebView {

class ThreadPost {
 public:
  // On the thread that is to run the closures.
  ThreadPost();
  ~ThreadPost();
  ThreadPost(const ThreadPost&) = delete;
  ThreadPost& operator=(const ThreadPost&) = delete;

  // From any thread; false when the thread's window is gone (the closure
  // is dropped).
  bool Post(std::function<void()> work) const;

 private:
  HWND m_window = nullptr;
};

}  // namespace Platform::WebView
