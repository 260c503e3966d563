#include "pipe/ListenRetry.h"

#include <algorithm>
#include <chrono>

#include "Platform/Sync/Event.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Win32/Tick.h"

namespace OrbPipe {

ListenRetry::ListenRetry(std::function<void()> retry)
    : m_retry(std::move(retry)), m_wake(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

ListenRetry::~ListenRetry() {
  Stop();
  if (m_wake) CloseHandle(m_wake);
}

void ListenRetry::Failed() {
  std::lock_guard<std::mutex> guard(m_lock);
  ++m_failures;
  m_told.notify_all();
  if (m_owed++ > 0) return;  // the attempt is scheduled already
  m_due = GetTickCount64() + m_pause;
  m_pause = std::min(m_pause * 2, kLongestPauseMs);
  if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
  SetEvent(m_wake);
}

void ListenRetry::Succeeded() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_pause = kFirstPauseMs;
  ++m_successes;
  m_told.notify_all();
}

bool ListenRetry::WaitForTold(std::size_t failures, std::size_t successes, DWORD milliseconds) {
  std::unique_lock<std::mutex> guard(m_lock);
  return m_told.wait_for(guard, std::chrono::milliseconds(milliseconds),
                         [&] { return m_failures >= failures && m_successes >= successes; });
}

void ListenRetry::Stop() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_stopping = true;
    thread.swap(m_thread);
    SetEvent(m_wake);
  }
  if (thread.joinable()) thread.join();
  std::lock_guard<std::mutex> guard(m_lock);
  m_stopping = false;
  m_owed = 0;
  m_pause = kFirstPauseMs;
}

std::size_t ListenRetry::Owed() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_owed;
}

void ListenRetry::Run() {
  for (;;) {
    std::size_t due = 0;
    DWORD wait = INFINITE;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (m_stopping) return;
      // The wake is set under the lock with each change: what is read here
      // includes every change it told of, so a timed wait below ends only
      // by its deadline (or a later change), never by a wake already seen.
      ResetEvent(m_wake);
      if (m_owed > 0) {
        const ULONGLONG now = GetTickCount64();
        if (now >= m_due) {
          due = m_owed;
          m_owed = 0;
        } else {
          wait = static_cast<DWORD>(std::min<ULONGLONG>(m_due - now, kLongestPauseMs));
        }
      }
    }
    for (std::size_t i = 0; i < due; ++i) m_retry();
    if (due == 0) WaitForSingleObject(m_wake, wait);
  }
}

}  // namespace OrbPipe
