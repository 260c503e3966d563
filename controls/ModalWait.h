// The modal wait of the waiting dialogs: the caller's task runs on the
// caller's thread while a watcher thread shows the dialog, modally on its
// own thread, only once the task has run for a delay; the dialog closes
// right after the task and the call returns once it is gone.
#pragma once

#include <atomic>
#include <functional>

#include "Platform/Win32/Types.h"

class CModalWait {
 public:
  CModalWait();
  ~CModalWait();
  CModalWait(const CModalWait&) = delete;
  CModalWait& operator=(const CModalWait&) = delete;

  // Runs the task; the watcher runs modalLoop (which makes the window and
  // calls NoteWindow) once delayMs have passed on the platform clock, 0 at
  // its first look. Answers the loop's result, 1 when it never ran. What
  // the task throws is thrown again once the window is gone and the watcher
  // has ended; a watcher that cannot start throws before the task runs.
  INT_PTR Run(ULONGLONG delayMs, const std::function<INT_PTR()>& modalLoop, const std::function<void()>& task);

  // The dialog's window exists (its thread, during its initialisation).
  void NoteWindow(HWND window);

  // Set once the window exists, or once the watcher ends without one.
  HANDLE WindowEvent() const { return m_windowEvent; }
  // The watcher is between its start and its end.
  bool WatcherRunning() const { return m_watcherRunning.load(); }

  // Whole seconds as milliseconds, saturated; negative is 0.
  static ULONGLONG SecondsToDelay(long long seconds);

 private:
  HANDLE m_stopEvent;
  HANDLE m_windowEvent;
  std::atomic<HWND> m_window{nullptr};
  std::atomic<bool> m_watcherRunning{false};
};
