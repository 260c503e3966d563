// The library's own proleptic Gregorian calendar and the system time-zone
// rule. Unix seconds count from 1970-01-01 00:00:00 UTC; absolute seconds
// count from 0001-01-01 00:00:00. A null rule means UTC throughout.
#pragma once

#include <ctime>

#include "Platform/Win32/Types.h"

namespace OrbCommon {

// The time zone as sixteen integers, in this order. Transitions use the
// day-in-month form: month 1-12, weekday 0 (Sunday) to 6, week 1-5 (5 = the
// last such weekday of the month), time of day; the daylight start is given
// in local standard time, the return to standard time in local daylight time.
struct TimeZoneRule {
  INT32 hasDaylight;   // 1 when the daylight period below applies
  INT32 bias;          // minutes; UTC = local standard time + bias
  INT32 standardBias;  // minutes; informational only
  INT32 daylightBias;  // minutes added to bias during daylight time
  INT32 daylightMonth;
  INT32 daylightDayOfWeek;
  INT32 daylightWeek;
  INT32 daylightHour;
  INT32 daylightMinute;
  INT32 daylightSecond;
  INT32 standardMonth;
  INT32 standardDayOfWeek;
  INT32 standardWeek;
  INT32 standardHour;
  INT32 standardMinute;
  INT32 standardSecond;
};

// Seconds between 0001-01-01 and 1970-01-01.
constexpr INT64 kUnixEpochAbsoluteSeconds = 62135596800LL;
// The failure value of the time results: one second before 0001-01-01.
constexpr INT64 kInvalidTime = -kUnixEpochAbsoluteSeconds - 1;

// Fills the rule from the system's current time zone. The zone is read again
// whenever TZ, or the zone file it names (or /etc/localtime), has changed.
void GetCurrentTimeZoneRule(TimeZoneRule* rule);

int IsLeapYear(int year);

// Absolute seconds of the given date and time (month 13 is January of the
// next year, month 0 December of the one before; other fields simply add).
// With a rule the value is converted from local standard time to UTC.
// -1 for a year before 1.
INT64 MakeAbsoluteSeconds(int year, int month, int day, int hour, int minute, int second,
                          const TimeZoneRule* rule);

// Unix seconds of 00:00 local standard time on the week-th given weekday of
// the month (week 5 = the last one), or kInvalidTime.
INT64 GetTransitionTime(int year, int month, int dayOfWeek, unsigned int week,
                        const TimeZoneRule* rule);

// 1 when the Unix time lies inside the rule's daylight period, else 0.
int IsDaylightTime(INT64 time, const TimeZoneRule* rule);

// Unix seconds of the broken-down time (tm_isdst: 1 daylight, 0 standard,
// -1 decided by the rule); the argument is rewritten normalised, with
// tm_wday, tm_yday and tm_isdst filled. A null argument gives the current
// time. Failure gives kInvalidTime and the failure broken-down time.
INT64 CalendarToTime(struct tm* value, const TimeZoneRule* rule);

// Broken-down time of the Unix seconds (null: now) under the rule; returns
// out. Times before 0001-01-01 give the failure broken-down time.
struct tm* TimeToCalendar(struct tm* out, const INT64* time, const TimeZoneRule* rule);

}  // namespace OrbCommon
