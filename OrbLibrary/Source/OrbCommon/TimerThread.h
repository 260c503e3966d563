// Numbered timers whose callbacks run on one thread of the timer object.
//
// All bookkeeping runs on that thread through APCs, so the timer table needs
// no lock. A periodic thread runs while at least one timer exists and posts
// one tick per tick period; a timer of interval n fires on every n-th tick.
// A tick that finds later ticks already queued (the timer thread fell behind)
// fires nothing but still advances the counts.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "OrbCommon/PeriodicThread.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Win32/Types.h"

namespace OrbCommon {

class CTimerThread {
 public:
  using TimerCallback = void (*)(UINT32 timerId, void* userData);

  // Payload of the add APC.
  struct TimerEntry {
    CTimerThread* owner;
    UINT32 id;
    UINT32 interval;  // in ticks
    UINT32 ticks;
  };
  // Payload of the remove APC; id 0 removes every timer.
  struct RemoveRequest {
    CTimerThread* owner;
    UINT32 id;
  };

  CTimerThread() = default;
  ~CTimerThread();
  CTimerThread(const CTimerThread&) = delete;
  CTimerThread& operator=(const CTimerThread&) = delete;

  // Stops a running thread first, then starts the timer thread.
  void Start(TimerCallback callback, void* userData, DWORD tickPeriod);
  // Adds (or restarts) a timer; ignored while the thread does not run.
  // An interval of 0 counts as 1.
  void SetTimer(UINT32 id, UINT32 intervalTicks);
  // Removes a timer (0: every timer); ignored while the thread does not run.
  void KillTimer(UINT32 id);
  // Ends ticking, removes every timer and ends the thread, waiting for a
  // callback that still runs. Called from a callback, it returns at once and
  // the thread ends after the callback; the next Stop, Start or the
  // destructor joins it.
  void Stop();
  // Waits until the timer thread has run every request and tick queued to
  // it before the call; true at once when it does not run (for tests).
  bool Flush(DWORD milliseconds);
  // The timer thread's handle while it runs, null otherwise (for tests that
  // wait for a waiter blocked on it).
  HANDLE ThreadHandle();

  // The remove APC: takes a RemoveRequest allocated with new and frees it.
  static void KillTimerApc(ULONG_PTR request);

 private:
  static unsigned ThreadProc(void* self);
  static void SetTimerApc(ULONG_PTR entry);
  static void TickApc(ULONG_PTR self);
  static void ExitApc(ULONG_PTR self);
  static void TickCallback(int count, void* self);
  bool QueueToThread(PAPCFUNC function, ULONG_PTR payload);

  HANDLE m_thread = nullptr;
  int m_exit = 0;
  DWORD m_tickPeriod = 0;
  std::atomic<UINT32> m_ticksPosted{0};
  UINT32 m_ticksHandled = 0;
  TimerCallback m_callback = nullptr;
  void* m_userData = nullptr;
  std::map<UINT32, std::unique_ptr<TimerEntry>> m_timers;
  CPeriodicThread m_periodic;

  // Guards the handle and the stopping state, which the owner's thread, the
  // periodic thread and (stopping from a callback) the timer thread read.
  // Never held while waiting for a thread.
  std::mutex m_stateLock;
  DWORD m_threadId = 0;
  // A stop has been requested: requests are dropped and ticks fire nothing.
  std::atomic<bool> m_stopping{false};
};

}  // namespace OrbCommon
