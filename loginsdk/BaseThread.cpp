/*
 * Gives derived threads an event to sleep on and a way to post results that Stop cuts off.
 */
#include "loginsdk/BaseThread.h"

#include "Platform/Sync/Event.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Win32/Handle.h"
#include "Platform/Window/MessageQueue.h"

namespace LoginSDK {

// Auto-reset: a wake-up set before the wait is kept, and ends one wait.
BaseThread::BaseThread(HWND target) : m_wake(CreateEventW(nullptr, FALSE, FALSE, nullptr)), m_target(target) {}

BaseThread::~BaseThread() { CloseHandle(m_wake); }

void BaseThread::Stop() {
  {
    // Under the lock, so a post already begun finishes before Stop returns.
    std::lock_guard<std::mutex> guard(m_postLock);
    m_stop.store(true);
  }
  SetEvent(m_wake);
}

bool BaseThread::WaitFor(HANDLE event, DWORD milliseconds) {
  return WaitForSingleObject(event, milliseconds) == WAIT_OBJECT_0;
}

bool BaseThread::PostUnlessStopped(UINT message, WPARAM wParam, LPARAM lParam) {
  std::lock_guard<std::mutex> guard(m_postLock);
  if (m_stop.load()) return false;
  return PostMessageW(m_target, message, wParam, lParam) != FALSE;
}

}  // namespace LoginSDK
