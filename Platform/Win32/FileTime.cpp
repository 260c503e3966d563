#include "Platform/Win32/FileTime.h"

#include "Platform/Win32/Error.h"

namespace Platform {
namespace {

// Days since 1601-01-01 of a proleptic Gregorian date, and the reverse.

std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;  // days since 1970-01-01
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

constexpr std::int64_t kUnixDaysFrom1601 = 134774;  // 1601-01-01 .. 1970-01-01

bool IsLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

FILETIME FileTimeFromUnix(std::int64_t seconds, std::uint32_t nanoseconds) {
  const std::int64_t minSeconds = -static_cast<std::int64_t>(kUnixEpochInFileTime / kFileTimeTicksPerSecond);
  if (seconds < minSeconds) return FILETIME{0, 0};
  ULONGLONG ticks = static_cast<ULONGLONG>(seconds - minSeconds) * kFileTimeTicksPerSecond +
                    (nanoseconds % 1000000000u) / 100;
  return FileTimeFromUInt64(ticks);
}

std::int64_t UnixFromFileTime(const FILETIME& ft, std::uint32_t* nanoseconds) {
  ULONGLONG ticks = FileTimeToUInt64(ft);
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
  systemTime->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
  systemTime->wHour = static_cast<WORD>(secOfDay / 3600);
  systemTime->wMinute = static_cast<WORD>(secOfDay / 60 % 60);
  systemTime->wSecond = static_cast<WORD>(secOfDay % 60);
  systemTime->wMilliseconds = static_cast<WORD>(ticks % Platform::kFileTimeTicksPerSecond / 10000);
  return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* fileTime) {
  static const unsigned kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (!st || !fileTime || st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 ||
      st->wMonth > 12 || st->wDay < 1 || st->wHour > 23 || st->wMinute > 59 || st->wSecond > 59 ||
      st->wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  unsigned monthDays = kMonthDays[st->wMonth - 1] + (st->wMonth == 2 && Platform::IsLeap(st->wYear));
  if (st->wDay > monthDays) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::int64_t days = Platform::DaysFromCivil(st->wYear, st->wMonth, st->wDay) + Platform::kUnixDaysFrom1601;
  ULONGLONG seconds = static_cast<ULONGLONG>(days) * 86400 + st->wHour * 3600u + st->wMinute * 60u + st->wSecond;
  *fileTime = Platform::FileTimeFromUInt64(seconds * Platform::kFileTimeTicksPerSecond +
                                           st->wMilliseconds * 10000ull);
  return TRUE;
}
