/*
 * Runs a task on the caller's thread next to a watcher thread that starts a modal loop once the
 * deadline has passed. The two sides meet through the atomics showing and stop and through two
 * manual-reset events, one that wakes the watcher and one that tells that a window exists or will
 * not come. Run joins the watcher before it returns, since the watcher's lambda uses Run's locals
 * by reference.
 */
#include "controls/ModalWait.h"

#include <exception>
#include <limits>
#include <thread>

#include "OrbCommon/LegacyLog.h"
#include "Platform/Sync/Event.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Win32/Handle.h"
#include "Platform/Win32/Tick.h"
#include "Platform/Window.h"

CModalWait::CModalWait()
    : m_stopEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)), m_windowEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

CModalWait::~CModalWait() {
  CloseHandle(m_stopEvent);
  CloseHandle(m_windowEvent);
}

ULONGLONG CModalWait::SecondsToDelay(long long seconds) {
  if (seconds <= 0) return 0;
  constexpr ULONGLONG kMax = std::numeric_limits<ULONGLONG>::max();
  const auto whole = static_cast<ULONGLONG>(seconds);
  return whole > kMax / 1000 ? kMax : whole * 1000;
}

void CModalWait::NoteWindow(HWND window) {
  // The handle is stored before the event is set, so that a thread woken by the event finds it.
  m_window = window;
  SetEvent(m_windowEvent);
}

INT_PTR CModalWait::Run(ULONGLONG delayMs, const std::function<INT_PTR()>& modalLoop,
                        const std::function<void()>& task) {
  ResetEvent(m_stopEvent);
  ResetEvent(m_windowEvent);
  m_window = nullptr;
  std::atomic<INT_PTR> result{1};
  std::atomic<bool> showing{false};
  std::atomic<bool> stop{false};
  m_watcherRunning = true;
  std::thread watcher;
  try {
    watcher = std::thread([&] {
      const ULONGLONG start = GetTickCount64();
      // The deadline saturates instead of overflowing.
      const ULONGLONG deadline = start > std::numeric_limits<ULONGLONG>::max() - delayMs
                                     ? std::numeric_limits<ULONGLONG>::max()
                                     : start + delayMs;
      while (!stop.load()) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) {
          // Shown only when the caller has not asked for the stop by now;
          // it looks at the flag only after asking.
          showing = true;
          if (stop.load()) {
            showing = false;
            break;
          }
          result = modalLoop();
          showing = false;
          break;
        }
        const ULONGLONG left = deadline - now;
        // A wait of INFINITE would never time out, so longer rests are cut to one below it and the
        // loop computes what is left again.
        WaitForSingleObject(m_stopEvent, left >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(left));
      }
      m_watcherRunning = false;
      SetEvent(m_windowEvent);
    });
  } catch (const std::system_error& error) {
    m_watcherRunning = false;
    OrbCommon::WriteLog(_T("UI"), _T("CModalWait: the watcher thread could not start"));
    throw;
  }

  std::exception_ptr failure;
  try {
    task();
  } catch (...) {
    // Kept for later: leaving now would destroy a joinable std::thread, which ends the program.
    failure = std::current_exception();
  }
  // The flag is set before showing is read, while the watcher sets showing before it reads the
  // flag. So at least one side sees the other: either the watcher skips the loop or this thread
  // waits for the window and closes it.
  stop = true;
  SetEvent(m_stopEvent);
  if (showing.load()) {
    // The watcher makes the window or ends without one, either way it sets
    // the event.
    WaitForSingleObject(m_windowEvent, INFINITE);
    if (HWND window = m_window.load()) ::PostMessageW(window, WM_COMMAND, IDOK, 0);
  }
  watcher.join();
  if (failure) std::rethrow_exception(failure);
  return result.load();
}
