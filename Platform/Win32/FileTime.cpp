/*
 * Converts between FILETIME ticks, Unix seconds and calendar fields. Each conversion goes through
 * one unsigned 64-bit tick count and moves between the 1601 and 1970 epochs by a constant. Dates
 * are handled as whole days by the CivilDate.h functions, the time of day by plain division. No
 * state is kept, and only the two SYSTEMTIME conversions can fail, which they report through the
 * last error.
 */
#include "Platform/Win32/FileTime.h"

#include "Platform/Win32/CivilDate.h"
#include "Platform/Win32/Error.h"

namespace Platform {
namespace {

constexpr std::int64_t kUnixDaysFrom1601 = 134774;  // 1601-01-01 .. 1970-01-01

}  // namespace

FILETIME FileTimeFromUnix(std::int64_t seconds, std::uint32_t nanoseconds) {
  // The quotient is made signed before it is negated, as an unsigned value would wrap. The result
  // is -11644473600, the Unix time of 1601-01-01.
  const std::int64_t minSeconds = -static_cast<std::int64_t>(kUnixEpochInFileTime / kFileTimeTicksPerSecond);
  if (seconds < minSeconds) return FILETIME{0, 0};
  ULONGLONG ticks = static_cast<ULONGLONG>(seconds - minSeconds) * kFileTimeTicksPerSecond +
                    (nanoseconds % 1000000000u) / 100;
  return FileTimeFromUInt64(ticks);
}

std::int64_t UnixFromFileTime(const FILETIME& ft, std::uint32_t* nanoseconds) {
  ULONGLONG ticks = FileTimeToUInt64(ft);
  // Both quotients become signed before the subtraction, so times before 1970 come out negative: 0
  // ticks give -11644473600. The nanoseconds always count forward from that second.
  std::int64_t secs = static_cast<std::int64_t>(ticks / kFileTimeTicksPerSecond) -
                      static_cast<std::int64_t>(kUnixEpochInFileTime / kFileTimeTicksPerSecond);
  if (nanoseconds) *nanoseconds = static_cast<std::uint32_t>(ticks % kFileTimeTicksPerSecond) * 100;
  return secs;
}

}  // namespace Platform

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime) {
  if (!fileTime || !systemTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ULONGLONG ticks = Platform::FileTimeToUInt64(*fileTime);
  if (ticks >= 0x8000000000000000ull) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ULONGLONG totalSeconds = ticks / Platform::kFileTimeTicksPerSecond;
  std::int64_t days = static_cast<std::int64_t>(totalSeconds / 86400);
  ULONGLONG secOfDay = totalSeconds % 86400;
  std::int64_t y;
  unsigned m, d;
  Platform::CivilFromDays(days - Platform::kUnixDaysFrom1601, y, m, d);
  systemTime->wYear = static_cast<WORD>(y);
  systemTime->wMonth = static_cast<WORD>(m);
  systemTime->wDay = static_cast<WORD>(d);
  // Sunday is 0, so day 0 gives 1, Monday.
  systemTime->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
  systemTime->wHour = static_cast<WORD>(secOfDay / 3600);
  systemTime->wMinute = static_cast<WORD>(secOfDay / 60 % 60);
  systemTime->wSecond = static_cast<WORD>(secOfDay % 60);
  // A millisecond is 10000 ticks; the remainder is dropped, so converting back can give a slightly
  // earlier time.
  systemTime->wMilliseconds = static_cast<WORD>(ticks % Platform::kFileTimeTicksPerSecond / 10000);
  return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* fileTime) {
  if (!st || !fileTime || st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 ||
      st->wMonth > 12 || st->wDay < 1 || st->wHour > 23 || st->wMinute > 59 || st->wSecond > 59 ||
      st->wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The month must already be known to be 1 to 12 here.
  if (st->wDay > Platform::DaysInMonth(st->wYear, st->wMonth)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The year is at least 1601, so the day count is not negative and keeps its value when cast to
  // unsigned.
  std::int64_t days = Platform::DaysFromCivil(st->wYear, st->wMonth, st->wDay) + Platform::kUnixDaysFrom1601;
  ULONGLONG seconds = static_cast<ULONGLONG>(days) * 86400 + st->wHour * 3600u + st->wMinute * 60u + st->wSecond;
  *fileTime = Platform::FileTimeFromUInt64(seconds * Platform::kFileTimeTicksPerSecond +
                                           st->wMilliseconds * 10000ull);
  return TRUE;
}
