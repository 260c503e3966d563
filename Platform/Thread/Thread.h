// Threads: started with CreateThread or _beginthreadex, waitable through their
// handles (signalled when the thread ends), each with its own queue of
// asynchronous procedure calls that it runs in alertable waits.
//
// A thread cannot be ended from outside: TerminateThread answers FALSE with
// ERROR_NOT_SUPPORTED. Callers ask their threads to end (an APC, an event)
// and wait for them.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/Sync/Wait.h"
#include "Platform/Win32/Handle.h"
#include "Platform/Win32/Types.h"

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);

#define CREATE_SUSPENDED 0x00000004u
#define STILL_ACTIVE 259u

namespace Platform {

// A handle object other than a thread that ResumeThread resumes: the primary
// thread of a process started suspended.
class ResumableObject : public KernelObject {
 public:
  virtual DWORD Resume() = 0;
};

// The object behind a thread handle. Signalled once the thread has ended;
// WaitFd is an eventfd raised then and never drained.
class ThreadObject : public WaitableObject {
 public:
  ThreadObject();
  ~ThreadObject() override;

  DWORD TryAcquire() override;
  bool IsSignaled() const override;
  int WaitFd() override { return m_endFd; }

  DWORD ThreadId() const { return m_threadId.load(std::memory_order_acquire); }
  // STILL_ACTIVE while the thread runs, then its exit code.
  DWORD ExitCode() const;
  // Queues a call to the thread; false once it has ended.
  bool QueueApc(PAPCFUNC function, ULONG_PTR parameter);
  // Lowers the suspend count; answers the count before, or (DWORD)-1.
  DWORD Resume();
  // Names the native thread (at most 15 bytes); false once it has ended.
  bool SetName(const std::string& name);

  // Bookkeeping. Suspend sets the initial count before the thread starts;
  // Attach and Finish are called on the thread itself.
  void Suspend(DWORD count) { m_suspendCount = count; }
  void Attach();
  void WaitUntilResumed();
  void Finish(DWORD exitCode);

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_resumed;
  DWORD m_suspendCount = 0;
  std::shared_ptr<ApcQueue> m_apcs;
  std::atomic<DWORD> m_threadId{0};
  std::atomic<bool> m_ended{false};
  DWORD m_exitCode = STILL_ACTIVE;
  pthread_t m_native{};
  int m_endFd;
};

// The object of the calling thread (made on first use for threads that were
// not started through this layer; signalled when such a thread ends too).
std::shared_ptr<ThreadObject> CurrentThreadObject();

}  // namespace Platform

HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD creationFlags, LPDWORD threadId);
// The C run-time form: 0 on failure with errno set.
uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned (*start)(void*), void* argument,
                         unsigned initFlag, unsigned* threadId);

// Lowers the suspend count of a thread created suspended; it runs at 0.
// Answers the count before the call, or (DWORD)-1 on an invalid handle.
DWORD ResumeThread(HANDLE thread);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
DWORD GetThreadId(HANDLE thread);
// Queues an APC to a thread; 0 when the handle is not a thread or the thread
// has ended.
DWORD QueueUserAPC(PAPCFUNC function, HANDLE thread, ULONG_PTR data);
// A pseudo-handle for the calling thread, valid in the calls above and in
// waits; it needs no CloseHandle.
HANDLE GetCurrentThread();
// Not supported: FALSE with ERROR_NOT_SUPPORTED.
BOOL TerminateThread(HANDLE thread, DWORD exitCode);
// Names the thread for debuggers (the first 15 bytes of its UTF-8 form).
HRESULT SetThreadDescription(HANDLE thread, PCWSTR description);
