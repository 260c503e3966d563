// FILETIME values (100-nanosecond ticks since 1601-01-01 UTC) and their
// conversions to Unix time and to SYSTEMTIME.
#pragma once

#include <cstdint>

#include "Platform/Win32/Types.h"

namespace Platform {

// Ticks between 1601-01-01 and 1970-01-01.
constexpr ULONGLONG kUnixEpochInFileTime = 116444736000000000ull;
constexpr ULONGLONG kFileTimeTicksPerSecond = 10000000ull;

constexpr ULONGLONG FileTimeToUInt64(const FILETIME& ft) {
  return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
constexpr FILETIME FileTimeFromUInt64(ULONGLONG value) {
  return FILETIME{static_cast<DWORD>(value & 0xFFFFFFFFu), static_cast<DWORD>(value >> 32)};
}

// Unix seconds plus nanoseconds as a FILETIME; times before 1601 give 0.
FILETIME FileTimeFromUnix(std::int64_t seconds, std::uint32_t nanoseconds = 0);
// Unix seconds (truncated) and the nanoseconds within that second.
std::int64_t UnixFromFileTime(const FILETIME& ft, std::uint32_t* nanoseconds = nullptr);

}  // namespace Platform

// Calendar fields in UTC. Values at or above 0x8000000000000000 fail with
// ERROR_INVALID_PARAMETER, as on Windows.
BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);
// The reverse; out-of-range fields (month 13, day 32, year before 1601 or
// after 30827) fail with ERROR_INVALID_PARAMETER. The weekday is ignored.
BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime);
