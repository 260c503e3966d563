// Waits on kernel objects and asynchronous procedure calls.
//
// Every waitable kind (events, mutexes, threads, ...) derives from
// Platform::WaitableObject. A wait polls the objects' descriptors (an eventfd
// for events) together with the calling thread's APC descriptor when the
// wait is alertable, so several objects and APCs can be waited on at once.
#pragma once

#include <atomic>
#include <memory>

#include "Platform/Win32/Handle.h"
#include "Platform/Win32/Types.h"

using PAPCFUNC = void (*)(ULONG_PTR parameter);

namespace Platform {

class WaitableObject : public KernelObject {
 public:
  // Takes the signal for the calling thread when the object is signalled
  // (an auto-reset event resets, a mutex becomes owned). Answers WAIT_OBJECT_0,
  // WAIT_ABANDONED (taken from an owner that died) or WAIT_TIMEOUT (not
  // signalled).
  virtual DWORD TryAcquire() = 0;
  // Whether the object is signalled, leaving the signal in place.
  virtual bool IsSignaled() const = 0;
  // A descriptor that becomes readable when the object may have become
  // signalled, or -1 when the object can only be polled.
  virtual int WaitFd() = 0;
  // A non-alertable wait on this object alone; kinds with a better way to
  // block than polling their descriptor override it. Same results as
  // WaitForSingleObject.
  virtual DWORD WaitAlone(DWORD milliseconds);

  // Threads blocked in a wait on this object (told through NoteBlocked).
  std::atomic<int> m_blocked{0};
  // Times a wait has blocked on this object, in all.
  std::atomic<unsigned> m_blockings{0};
};

// A wait that blocks on objects marks itself on them for the time it
// blocks, so that a test can wait for a waiter to be blocked before it acts.
class BlockedMark {
 public:
  BlockedMark(WaitableObject* const* objects, DWORD count);
  ~BlockedMark();
  BlockedMark(const BlockedMark&) = delete;
  BlockedMark& operator=(const BlockedMark&) = delete;

 private:
  WaitableObject* const* m_objects;
  DWORD m_count;
};

// Until `count` threads are blocked in waits on the object; false at the
// time-out or for a handle that is no waitable object.
bool WaitForBlockedWaiters(HANDLE object, int count, DWORD milliseconds);
bool WaitForBlockedWaiters(WaitableObject& object, int count, DWORD milliseconds);
// How often a wait has blocked on the object so far (0 for a handle that is
// no waitable object), and a wait until that count reaches `total`: a test
// tells a new wait from one that was blocked before.
unsigned BlockingsSoFar(HANDLE object);
bool WaitForBlockings(HANDLE object, unsigned total, DWORD milliseconds);

// The per-thread queue of asynchronous procedure calls. A thread runs its
// queued calls only inside an alertable wait (SleepEx, the Ex waits).
class ApcQueue {
 public:
  ApcQueue();
  ~ApcQueue();
  ApcQueue(const ApcQueue&) = delete;
  ApcQueue& operator=(const ApcQueue&) = delete;

  // Queues a call; FALSE when the owning thread has ended.
  bool Queue(PAPCFUNC function, ULONG_PTR parameter);
  // Runs the calls queued so far on the calling thread; true when any ran.
  bool RunPending();
  // Readable while calls are queued.
  int Fd() const { return m_fd; }
  // Refuses further calls (the owning thread is ending).
  void Close();

 private:
  struct State;
  std::unique_ptr<State> m_state;
  int m_fd;
};

// The calling thread's queue, created on first use.
std::shared_ptr<ApcQueue> CurrentThreadApcQueue();

// Timed waits measure their timeouts on the steady clock. Tests that move time
// by hand (SetTickSource) also install a WaitTimer: timed waits then measure
// their timeouts with GetTickCount64 and block until the timer raises their
// descriptor.
class WaitTimer {
 public:
  virtual ~WaitTimer() = default;
  // Raise fd (an eventfd) once GetTickCount64() has reached deadline; it may
  // be raised at once.
  virtual void Arm(int fd, ULONGLONG deadline) = 0;
  // The wait on fd has ended.
  virtual void Disarm(int fd) = 0;
};
// Null restores the steady clock. The timer must outlive every wait that
// started while it was installed.
void SetWaitTimer(WaitTimer* timer);
// Whether timed waits go through an installed timer (kinds with their own
// WaitAlone then leave timed waits to the descriptor way).
bool WaitTimerInstalled();

// A thread that queued work for itself to take later (a completion port's
// worker that left its own packets unannounced) sets a hook that hands that
// work on. Every wait that is about to block calls it first, so the work
// never sits behind a thread that blocks. One hook per thread; null removes it.
using BlockingHook = void (*)();
void SetBlockingHook(BlockingHook hook);
// Runs the calling thread's hook, if any.
void BeforeBlocking();

}  // namespace Platform

// Waits. Results: WAIT_OBJECT_0 + i, WAIT_ABANDONED_0 + i, WAIT_TIMEOUT,
// WAIT_IO_COMPLETION (an alertable wait ran APCs) or WAIT_FAILED with the
// last error (ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER).
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);
DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                               BOOL alertable);

#define MAXIMUM_WAIT_OBJECTS 64

void Sleep(DWORD milliseconds);
// Answers WAIT_IO_COMPLETION when an alertable sleep ran APCs, else 0.
DWORD SleepEx(DWORD milliseconds, BOOL alertable);
