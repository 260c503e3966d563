// The clocks and the sleep of the HTTP client, behind one seam so that tests
// can replace them: a 15-second wait then takes no real time.
#pragma once

#include <cstdint>

namespace HttpClock {

// Whole seconds since 1970-01-01 UTC.
std::int64_t UnixSeconds();
// Monotonic time in nanoseconds.
std::int64_t MonotonicNanos();
// Blocks the calling thread; 0 yields.
void SleepMicroseconds(std::int64_t microseconds);

class Source {
 public:
  virtual ~Source() = default;
  virtual std::int64_t UnixSeconds() = 0;
  virtual std::int64_t MonotonicNanos() = 0;
  virtual void SleepMicroseconds(std::int64_t microseconds) = 0;
};

// Replaces the system clocks and sleep; null restores them. Set it before
// the threads that use the clock start, and clear it after they end.
void SetSource(Source* source);

}  // namespace HttpClock
