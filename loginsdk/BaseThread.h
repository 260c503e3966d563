// The base of the login component's background threads: a wake-up event,
// the window their results are posted to, and a stop flag. An object is
// owned through a shared pointer; each of its threads holds a reference,
// so the object outlives them whenever its owner lets it go.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "Platform/Win32/Types.h"

namespace LoginSDK {

class BaseThread : public std::enable_shared_from_this<BaseThread> {
 public:
  explicit BaseThread(HWND target);
  virtual ~BaseThread();
  BaseThread(const BaseThread&) = delete;
  BaseThread& operator=(const BaseThread&) = delete;

  virtual void Start() = 0;
  // Sets the stop flag and wakes the threads; from its return on, nothing
  // more is posted.
  virtual void Stop();

 protected:
  // Waits on the wake-up event; true when woken before the time (the
  // waits follow GetTickCount, so a fake clock).
  static bool WaitFor(HANDLE event, DWORD milliseconds);
  // Posts unless the object was stopped; false when nothing was posted.
  bool PostUnlessStopped(UINT message, WPARAM wParam, LPARAM lParam);

  HANDLE m_wake;
  HWND m_target;
  std::atomic<bool> m_stop{false};

 private:
  std::mutex m_postLock;  // orders a post against Stop
};

}  // namespace LoginSDK
