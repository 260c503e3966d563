// ISO-8601 and RFC 1123 time text as the storage services exchange it, and
// the short file-size text. Forms with an offset carry the fixed +09:00 and
// the wall-clock time of UTC+9.
#pragma once

#include <cstdint>

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

namespace OrbCommon {

// Format types; each equals the length of the text it makes.
enum IsoFormat : int {
  kIsoUtcZ = 20,           // 2024-01-01T00:00:00Z
  kIsoPlus09 = 22,         // 2024-01-01T09:00:00+09
  kIsoPlus0900 = 24,       // 2024-01-01T09:00:00+0900
  kIsoPlus09Colon = 25,    // 2024-01-01T09:00:00+09:00
  kIsoMillis0900 = 28,     // 2024-01-01T09:00:00.000+0900
  kIsoMillis09Colon = 29,  // 2024-01-01T09:00:00.000+09:00
};

// Empty for a type not listed above.
CString UnixTimeToIsoString(std::int64_t unixTime, int type);
// Type 29 keeps the real milliseconds; the others are those of
// UnixTimeToIsoString. Empty for an unknown type or a FILETIME value past
// the calendar.
CString FileTimeToIsoString(std::uint64_t fileTime, int type);

// Unix time of an ISO-8601 text of 20-29 characters or an RFC 1123 text
// ("Sun, 06 Nov 1994 08:49:37 GMT"). 0 when the text has none of the
// accepted forms; -62135596801 for a form with impossible fields (an
// unknown month name among them).
std::int64_t ParseMonthNameDate(CString text);

// "512Bytes", "3GB", "1.50GB": the largest unit not above the size, with
// two decimals unless the size is whole in that unit or wholeOnly is set.
CString FormatFileSize(std::uint64_t bytes, bool wholeOnly);

}  // namespace OrbCommon
