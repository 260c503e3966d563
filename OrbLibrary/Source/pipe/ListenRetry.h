// Listening instances of the pipe server that could not be put up are put
// up again after a pause that doubles with each failure in a row, so that a
// lasting failure (every instance taken, no descriptor left) costs one
// attempt per pause instead of a busy loop. The pauses are timed waits of a
// thread of its own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

#include "Platform/Win32/Types.h"

namespace OrbPipe {

class ListenRetry {
 public:
  static constexpr DWORD kFirstPauseMs = 50;
  static constexpr DWORD kLongestPauseMs = 5000;

  // `retry` asks for one instance to be put up again (it runs on the
  // retry thread and must not block).
  explicit ListenRetry(std::function<void()> retry);
  ~ListenRetry();
  ListenRetry(const ListenRetry&) = delete;
  ListenRetry& operator=(const ListenRetry&) = delete;

  // An instance could not be put up: it is owed, and asked for once the
  // pause has passed.
  void Failed();
  // An instance came up: the next pause starts short again.
  void Succeeded();
  // Ends the thread; what is owed is forgotten. Failed starts it again.
  void Stop();

  // Instances owed now, and until `failures` and `successes` were told in
  // all; false at the time-out (for tests).
  std::size_t Owed();
  bool WaitForTold(std::size_t failures, std::size_t successes, DWORD milliseconds);

 private:
  void Run();

  std::function<void()> m_retry;
  std::mutex m_lock;
  HANDLE m_wake;  // auto-reset, set under m_lock: the schedule changed or Stop
  std::thread m_thread;
  std::size_t m_owed = 0;
  ULONGLONG m_due = 0;  // GetTickCount64 of the next attempt, while owed
  DWORD m_pause = kFirstPauseMs;
  bool m_stopping = false;
  std::size_t m_failures = 0;  // told in all
  std::size_t m_successes = 0;
  std::condition_variable m_told;
};

}  // namespace OrbPipe
