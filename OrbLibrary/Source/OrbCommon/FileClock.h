// The file clock of the Windows FILETIME scale: 100-nanosecond ticks since
// 1601-01-01 UTC, as a std::chrono clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <ratio>

namespace OrbCommon {

struct FileClock {
  using rep = std::int64_t;
  using period = std::ratio<1, 10000000>;
  using duration = std::chrono::duration<rep, period>;
  using time_point = std::chrono::time_point<FileClock, duration>;
  static constexpr bool is_steady = false;

  // Ticks between 1601-01-01 and 1970-01-01.
  static constexpr rep kUnixEpochTicks = 116444736000000000;

  static time_point now() noexcept {
    return FromSys(std::chrono::time_point_cast<duration>(std::chrono::system_clock::now()));
  }
  static constexpr std::chrono::sys_time<duration> ToSys(time_point t) {
    return std::chrono::sys_time<duration>(duration(t.time_since_epoch().count() - kUnixEpochTicks));
  }
  static constexpr time_point FromSys(std::chrono::sys_time<duration> t) {
    return time_point(duration(t.time_since_epoch().count() + kUnixEpochTicks));
  }
};

using FileTime = FileClock::time_point;

constexpr FileTime FileTimeFromTicks(std::int64_t ticks) { return FileTime(FileClock::duration(ticks)); }
constexpr std::int64_t TicksOf(FileTime t) { return t.time_since_epoch().count(); }
// Seconds since 1970-01-01 UTC on this clock (times before 1601 are negative).
constexpr FileTime FileTimeFromUnixSeconds(std::int64_t seconds) {
  return FileClock::FromSys(std::chrono::sys_seconds(std::chrono::seconds(seconds)));
}

}  // namespace OrbCommon
