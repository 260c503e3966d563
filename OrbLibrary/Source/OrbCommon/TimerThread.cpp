#include "OrbCommon/TimerThread.h"

#include <memory>
#include <vector>

#include "Platform/Sync/Event.h"
#include "Platform/Sync/ThreadId.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Thread/Thread.h"

namespace OrbCommon {

namespace {
// The first wait of Stop; a callback still running after it is waited for.
constexpr DWORD kStopWaitMs = 1000;

// Sets the event it is given (a heap-held share of it) and frees the share.
void SetEventApc(ULONG_PTR raw) {
  std::unique_ptr<std::shared_ptr<void>> event(reinterpret_cast<std::shared_ptr<void>*>(raw));
  SetEvent(event->get());
}
}  // namespace

CTimerThread::~CTimerThread() {
  Stop();
  m_periodic.Stop();
  m_timers.clear();
}

void CTimerThread::Start(TimerCallback callback, void* userData, DWORD tickPeriod) {
  Stop();
  m_callback = callback;
  m_userData = userData;
  m_tickPeriod = tickPeriod;
  m_ticksPosted = 0;
  m_ticksHandled = 0;
  unsigned id = 0;
  HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &ThreadProc, this, CREATE_SUSPENDED, &id));
  if (!thread) return;
  {
    std::lock_guard guard(m_stateLock);
    m_thread = thread;
    m_threadId = id;
    m_stopping = false;
  }
  ResumeThread(thread);
}

bool CTimerThread::QueueToThread(PAPCFUNC function, ULONG_PTR payload) {
  std::lock_guard guard(m_stateLock);
  if (!m_thread || m_stopping) return false;
  return QueueUserAPC(function, m_thread, payload) != 0;
}

void CTimerThread::SetTimer(UINT32 id, UINT32 intervalTicks) {
  auto* entry = new TimerEntry{this, id, intervalTicks == 0 ? 1u : intervalTicks, 0};
  if (!QueueToThread(&SetTimerApc, reinterpret_cast<ULONG_PTR>(entry))) delete entry;
}

HANDLE CTimerThread::ThreadHandle() {
  std::lock_guard guard(m_stateLock);
  return m_thread;
}

void CTimerThread::KillTimer(UINT32 id) {
  auto* request = new RemoveRequest{this, id};
  if (!QueueToThread(&KillTimerApc, reinterpret_cast<ULONG_PTR>(request))) delete request;
}

void CTimerThread::Stop() {
  HANDLE thread = nullptr;
  bool fromTimerThread = false;
  bool alreadyStopping = false;
  {
    std::lock_guard guard(m_stateLock);
    if (!m_thread) return;
    thread = m_thread;
    fromTimerThread = m_threadId == GetCurrentThreadId();
    alreadyStopping = m_stopping.exchange(true);
  }
  // No tick is posted from here on.
  m_periodic.Stop();
  if (!alreadyStopping) {
    auto* removeAll = new RemoveRequest{this, 0};
    if (!QueueUserAPC(&KillTimerApc, thread, reinterpret_cast<ULONG_PTR>(removeAll))) delete removeAll;
    QueueUserAPC(&ExitApc, thread, reinterpret_cast<ULONG_PTR>(this));
  }
  // The timer thread cannot wait for itself: it ends once the callback
  // returns to its sleep.
  if (fromTimerThread) return;
  // A thread still in a callback is never ended by force: it may hold locks
  // or be half-way through shared state. Wait until the callback returns.
  if (WaitForSingleObject(thread, kStopWaitMs) == WAIT_TIMEOUT) WaitForSingleObject(thread, INFINITE);
  std::lock_guard guard(m_stateLock);
  if (m_thread == thread) {
    CloseHandle(thread);
    m_thread = nullptr;
    m_threadId = 0;
  }
}

bool CTimerThread::Flush(DWORD milliseconds) {
  std::shared_ptr<void> done(CreateEventW(nullptr, TRUE, FALSE, nullptr), CloseHandle);
  auto* share = new std::shared_ptr<void>(done);
  if (!QueueToThread(&SetEventApc, reinterpret_cast<ULONG_PTR>(share))) {
    delete share;
    return true;
  }
  return WaitForSingleObject(done.get(), milliseconds) == WAIT_OBJECT_0;
}

unsigned CTimerThread::ThreadProc(void* raw) {
  auto* self = static_cast<CTimerThread*>(raw);
  for (;;) {
    if (SleepEx(INFINITE, TRUE) == WAIT_IO_COMPLETION && self->m_exit == 1) {
      self->m_exit = 0;
      return 0;
    }
  }
}

void CTimerThread::SetTimerApc(ULONG_PTR raw) {
  std::unique_ptr<TimerEntry> entry(reinterpret_cast<TimerEntry*>(raw));
  CTimerThread* self = entry->owner;
  const UINT32 id = entry->id;
  self->m_timers[id] = std::move(entry);
  if (self->m_timers.size() == 1)
    self->m_periodic.Start(&TickCallback, self, self->m_tickPeriod, static_cast<int>(self->m_tickPeriod));
}

void CTimerThread::KillTimerApc(ULONG_PTR raw) {
  std::unique_ptr<RemoveRequest> request(reinterpret_cast<RemoveRequest*>(raw));
  CTimerThread* self = request->owner;
  if (request->id == 0) self->m_timers.clear();
  else self->m_timers.erase(request->id);
  if (self->m_timers.empty()) self->m_periodic.Stop();
}

void CTimerThread::ExitApc(ULONG_PTR raw) { reinterpret_cast<CTimerThread*>(raw)->m_exit = 1; }

void CTimerThread::TickCallback(int, void* raw) {
  auto* self = static_cast<CTimerThread*>(raw);
  std::lock_guard guard(self->m_stateLock);
  if (!self->m_thread) return;
  ++self->m_ticksPosted;
  if (!QueueUserAPC(&TickApc, self->m_thread, reinterpret_cast<ULONG_PTR>(raw))) --self->m_ticksPosted;
}

void CTimerThread::TickApc(ULONG_PTR raw) {
  auto* self = reinterpret_cast<CTimerThread*>(raw);
  ++self->m_ticksHandled;
  // Later ticks already waiting: work the backlog off without firing.
  const bool latest = self->m_ticksPosted.load() == self->m_ticksHandled;
  std::vector<UINT32> due;
  for (auto& [id, entry] : self->m_timers) {
    ++entry->ticks;
    if (latest && entry->ticks % entry->interval == 0) due.push_back(id);
  }
  for (UINT32 id : due) {
    // A callback may have stopped the timer object.
    if (self->m_stopping) break;
    self->m_callback(id, self->m_userData);
  }
}

}  // namespace OrbCommon
