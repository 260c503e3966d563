/*
 * Converts between UTC and local FILETIME values by adding or subtracting one offset, sampled at
 * each call; both directions share one range-checked shift.
 */
#include "Platform/Win32/LocalFileTime.h"

#include <time.h>

#include <cstdint>

#include "Platform/Win32/Error.h"
#include "Platform/Win32/FileTime.h"

namespace {

// The zone's current offset from UTC in ticks; TZ is read again each time.
std::int64_t CurrentOffsetTicks() {
  ::tzset();
  const time_t now = ::time(nullptr);
  struct tm local {};
  if (!::localtime_r(&now, &local)) return 0;
  return static_cast<std::int64_t>(local.tm_gmtoff) * static_cast<std::int64_t>(Platform::kFileTimeTicksPerSecond);
}

BOOL Shift(const FILETIME* from, FILETIME* to, std::int64_t ticks) {
  if (!from || !to) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto value = static_cast<std::int64_t>(Platform::FileTimeToUInt64(*from));
  // The bounds are tested before the addition, since signed overflow is undefined. With a zone one
  // hour ahead (36000000000 ticks), the local value 35999999999 is refused, as its UTC would be
  // -1.
  if (value < 0 || (ticks < 0 && value < -ticks) || (ticks > 0 && value > INT64_MAX - ticks)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *to = Platform::FileTimeFromUInt64(static_cast<ULONGLONG>(value + ticks));
  return TRUE;
}

}  // namespace

BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, FILETIME* fileTime) {
  return Shift(localFileTime, fileTime, -CurrentOffsetTicks());
}

BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime) {
  return Shift(fileTime, localFileTime, CurrentOffsetTicks());
}
