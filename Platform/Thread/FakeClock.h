// A clock that tests move by hand. Installed, it answers GetTickCount and
// GetTickCount64, and every timed wait or sleep (SleepEx, the Ex waits) ends
// when the clock reaches its deadline instead of after real time.
#pragma once

#include <cstddef>

#include "Platform/Win32/Types.h"

namespace Platform {

class FakeClock {
 public:
  // Installs the process's one fake clock, set to start (milliseconds since
  // boot), and answers it.
  static FakeClock& Install(ULONGLONG start = 1000000);
  // Restores the system clock. Timed waits still blocked are woken and end
  // at once; stop the threads that use the clock first.
  static void Uninstall();

  ULONGLONG Now() const;
  // Moves the clock forward and wakes the waits whose deadline it reached.
  void Advance(ULONGLONG milliseconds);

  // Timed waits now blocked whose deadline lies ahead.
  std::size_t Sleepers() const;
  // Waits (in real time, at most timeoutMs) until at least count timed waits
  // are blocked; false on timeout.
  bool WaitForSleepers(std::size_t count, DWORD timeoutMs = 10000) const;
  // Waits likewise until no timed wait is blocked.
  bool WaitForNoSleepers(DWORD timeoutMs = 10000) const;
  // Waits likewise until exactly one timed wait is blocked, ending at deadline.
  bool WaitForOnlySleeper(ULONGLONG deadline, DWORD timeoutMs = 10000) const;
  // Waits likewise until a blocked timed wait ends at deadline (others may
  // be blocked too).
  bool WaitForDeadline(ULONGLONG deadline, DWORD timeoutMs = 10000) const;
  // The earliest deadline of the blocked waits; ~0 when none.
  ULONGLONG NextDeadline() const;

 private:
  FakeClock() = default;
};

}  // namespace Platform
