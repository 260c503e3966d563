#include "OrbCommon/PeriodicThread.h"

#include "Platform/Sync/ThreadId.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Thread/Thread.h"
#include "Platform/Win32/Tick.h"

namespace OrbCommon {

CPeriodicThread::CPeriodicThread() : m_lock(CString()) {}

CPeriodicThread::~CPeriodicThread() {
  Stop();
  HANDLE stopper = nullptr;
  {
    std::lock_guard guard(m_stopperLock);
    stopper = m_stopper;
    m_stopper = nullptr;
  }
  if (stopper) {
    WaitForSingleObject(stopper, INFINITE);
    CloseHandle(stopper);
  }
}

void CPeriodicThread::Start(Callback callback, void* userData, DWORD interval, int firstDelay) {
  CLockGuard guard(&m_lock);
  if (!m_thread) {
    m_interval = interval;
    m_callback = callback;
    m_userData = userData;
    m_count = 0;
    m_firstDelay = firstDelay == -1 ? interval : static_cast<DWORD>(firstDelay);
    unsigned id = 0;
    m_thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &ThreadProc, this, CREATE_SUSPENDED, &id));
    if (m_thread) {
      m_threadId = id;
      {
        std::lock_guard stopperGuard(m_stopperLock);
        m_stopPending = false;
      }
      ResumeThread(m_thread);
    }
  }
}

void CPeriodicThread::Stop() {
  if (m_threadId.load() != 0 && m_threadId.load() == GetCurrentThreadId()) {
    StopFromOwnThread();
    return;
  }
  CLockGuard guard(&m_lock);
  if (m_thread) {
    QueueUserAPC(&WakeApc, m_thread, 0);
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    m_threadId = 0;
    m_thread = nullptr;
  }
}

void CPeriodicThread::StopFromOwnThread() {
  std::lock_guard guard(m_stopperLock);
  if (m_stopPending) return;  // a stopper for this thread is on its way
  if (m_stopper) {
    // The stopper of an earlier run: it has already ended that run and only
    // has to return.
    WaitForSingleObject(m_stopper, INFINITE);
    CloseHandle(m_stopper);
    m_stopper = nullptr;
  }
  m_stopper = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &StopperProc, this, 0, nullptr));
  m_stopPending = m_stopper != nullptr;
}

unsigned CPeriodicThread::StopperProc(void* self) {
  static_cast<CPeriodicThread*>(self)->Stop();
  return 0;
}

void CPeriodicThread::WakeApc(ULONG_PTR) {}

unsigned CPeriodicThread::ThreadProc(void* self) {
  static_cast<CPeriodicThread*>(self)->Run();
  return 0;
}

void CPeriodicThread::Run() {
  if (SleepEx(m_firstDelay, TRUE) == WAIT_IO_COMPLETION) return;
  DWORD start = GetTickCount();
  m_callback(m_count, m_userData);
  for (;;) {
    const DWORD elapsed = GetTickCount() - start;
    // An overrun call is followed at once, but a stop queued meanwhile is
    // still seen: calls that always overrun must not make Stop wait forever.
    const DWORD sleep = elapsed < m_interval ? m_interval - elapsed : 0;
    if (SleepEx(sleep, TRUE) == WAIT_IO_COMPLETION) return;
    ++m_count;
    start = GetTickCount();
    m_callback(m_count, m_userData);
  }
}

}  // namespace OrbCommon
