// A thread that calls a function at a fixed rate until it is stopped.
//
// Calls start every interval, measured from the start of the previous call;
// a call that overruns the interval is followed at once by the next one, and
// missed periods are not caught up. Stop wakes the thread's alertable sleep
// with an empty APC and joins it; a running call is never interrupted.
#pragma once

#include <atomic>
#include <mutex>

#include "OrbCommon/LockObject.h"
#include "Platform/Win32/Types.h"

namespace OrbCommon {

class CPeriodicThread {
 public:
  // count: number of the call, from 0.
  using Callback = void (*)(int count, void* userData);

  CPeriodicThread();
  ~CPeriodicThread();
  CPeriodicThread(const CPeriodicThread&) = delete;
  CPeriodicThread& operator=(const CPeriodicThread&) = delete;

  // Starts the thread unless it already runs (a running thread is never
  // reconfigured). firstDelay -1 waits one interval before the first call.
  // Must not be called from the callback.
  void Start(Callback callback, void* userData, DWORD interval, int firstDelay = -1);
  // Ends the thread and waits for it. Called from the callback, it returns at
  // once and a stopper thread ends the thread after the callback returns.
  void Stop();

 private:
  static unsigned ThreadProc(void* self);
  static unsigned StopperProc(void* self);
  static void WakeApc(ULONG_PTR);
  void Run();
  void StopFromOwnThread();

  std::atomic<DWORD> m_threadId{0};
  HANDLE m_thread = nullptr;
  void* m_userData = nullptr;
  int m_count = 0;
  DWORD m_interval = 1000;
  DWORD m_firstDelay = 1000;
  CLockObject m_lock;
  Callback m_callback = nullptr;

  // The stopper thread of a stop from inside the callback. The destructor
  // joins it, so it never runs on a destroyed object.
  std::mutex m_stopperLock;
  HANDLE m_stopper = nullptr;
  bool m_stopPending = false;
};

}  // namespace OrbCommon
