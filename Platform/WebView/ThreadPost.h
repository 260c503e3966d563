// Work handed to the thread that made an object: a message-only window of
// that thread runs each closure from the thread's message loop.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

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
  // On the thread that runs the closures: drops those still queued, unrun,
  // and refuses later ones. Queued closures may hold this object themselves,
  // so its owner closes it when the thread ends rather than waiting for the
  // last reference; the destructor closes it too.
  void Close();

 private:
  mutable std::mutex m_lock;  // m_window; held by Post over its post only
  HWND m_window = nullptr;
};

}  // namespace Platform::WebView
