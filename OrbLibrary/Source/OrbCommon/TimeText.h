// Time text through patterns of named tokens, and validated local times.
//
// Tokens (case-sensitive, every occurrence replaced): "%DayOfTheWeek"
// (English weekday), "%요일" (Korean weekday), "%Year" (4 digits), "%Month",
// "%Day", "%Hour", "%Minute", "%Second" (2 digits each).
#pragma once

#include <ctime>

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

namespace OrbCommon {

// The pattern filled with a local time: the given broken-down local time, or
// now for null.
CString FormatTime(CString pattern, const struct tm* localTime = nullptr);

// The pattern filled with the UTC time of the Unix seconds, or now for null.
CString FormatUtcTime(CString pattern, const INT64* time = nullptr);

// Fills out with the given local date and time (month 1-12), normalised and
// with weekday, day of year and daylight flag; an impossible date or time
// gives the invalid record (day 1, month 0, year 0, weekday -1, the rest 0).
struct tm* MakeLocalTime(struct tm* out, int year, int month, int day, int hour, int minute, int second);

}  // namespace OrbCommon
