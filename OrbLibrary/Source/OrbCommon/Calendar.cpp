/*
 * Converts between calendar fields and Unix seconds under a time zone rule, for years from 1 on.
 * Both directions pass through absolute seconds counted from 0001-01-01: AbsoluteSeconds builds
 * them from fields, BreakDown takes them apart, and kUnixEpochAbsoluteSeconds shifts to and from
 * Unix time. BreakDown asks IsDaylightTime about a rule with daylight time, and IsDaylightTime
 * calls BreakDown back with a null rule, which ends the recursion.
 */
#include "OrbCommon/Calendar.h"

#include <climits>
#include <cstring>

#include "Platform/Win32/CivilDate.h"

namespace OrbCommon {
namespace {

constexpr INT64 kSecondsPerDay = 86400;
constexpr INT64 kDaysPer400Years = 146097;
constexpr INT64 kSecondsPer400Years = kDaysPer400Years * kSecondsPerDay;  // 12622780800

// Row 1 is for leap years; entry m - 1 is the number of days before month m.
constexpr int kDaysBeforeMonth[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

// Days from the start of a 400-year cycle to the start of its year index
// (0-399).
INT64 DaysBeforeYearInCycle(INT64 index) { return index * 365 + index / 4 - index / 100 + index / 400; }

// Month 13 is January of the next year, month 0 December of the year before.
void NormaliseMonth(INT64& year, INT64& month) {
  // Division truncates toward zero, so a negative remainder borrows a year: month 0 gives q 0 and
  // r -1, hence month 12 of the year before.
  const INT64 q = (month - 1) / 12;
  const INT64 r = (month - 1) - 12 * q;
  if (r >= 0) {
    year += q;
    month = r + 1;
  } else {
    year += q - 1;
    month = r + 13;
  }
}

// The 64-bit core of MakeAbsoluteSeconds, so that tm_year + 1900 and
// far-off months cannot overflow.
INT64 AbsoluteSeconds(INT64 year, INT64 month, INT64 day, INT64 hour, INT64 minute, INT64 second,
                      const TimeZoneRule* rule) {
  // Must come first, because the month indexes the table below. Day, hour, minute and second need
  // no such step: they are simply added, so January 32 becomes February 1.
  NormaliseMonth(year, month);
  if (year < 1) return -1;
  const INT64 cycles = (year - 1) / 400;
  const INT64 index = (year - 1) % 400;
  const INT64 days = DaysBeforeYearInCycle(index) +
                     kDaysBeforeMonth[Platform::IsLeapYear(year) ? 1 : 0][month - 1] + (day - 1);
  INT64 seconds = cycles * kSecondsPer400Years + days * kSecondsPerDay + hour * 3600 + minute * 60 +
                  second;
  // The bias is the minutes from local time to UTC: with 300, local midnight becomes 05:00 UTC.
  if (rule) seconds += static_cast<INT64>(rule->bias) * 60;
  return seconds;
}

void SetFailure(struct tm& out) {
  std::memset(&out, 0, sizeof out);
  // Year 0 and weekday -1 are values BreakDown does not produce, so they mark a failure.
  out.tm_mday = 1;
  out.tm_year = -1900;
  out.tm_wday = -1;
}

// Breaks Unix seconds down under the rule; false when the time lies before
// 0001-01-01 or beyond what struct tm can hold.
bool BreakDown(INT64 time, const TimeZoneRule* rule, struct tm& out) {
  int isDst = 0;
  if (rule && rule->hasDaylight && IsDaylightTime(time, rule)) {
    isDst = 1;
    // The daylight test above needs the unshifted time, so the shift comes after it. A
    // daylightBias of -60 moves the clock an hour ahead.
    if (__builtin_sub_overflow(time, static_cast<INT64>(rule->daylightBias) * 60, &time)) return false;
  }
  INT64 value;
  if (__builtin_add_overflow(time, kUnixEpochAbsoluteSeconds, &value) || value < 0) return false;
  if (rule) {
    // Checked again because a time just after the start of year 1 in UTC can lie before it
    // locally.
    if (__builtin_sub_overflow(value, static_cast<INT64>(rule->bias) * 60, &value) || value < 0)
      return false;
  }

  const INT64 days = value / kSecondsPerDay;
  const INT64 secondOfDay = value % kSecondsPerDay;
  const INT64 cycles = days / kDaysPer400Years;
  const INT64 dayInCycle = days % kDaysPer400Years;
  // Dividing by the longest year gives a low estimate that the loop raises: day 365 gives 0, and
  // since 365 days precede index 1, it becomes 1, the first day of year 2.
  INT64 index = dayInCycle / 366;  // never above the year index sought
  while (DaysBeforeYearInCycle(index + 1) <= dayInCycle) ++index;
  const INT64 year = cycles * 400 + index + 1;
  if (year - 1900 > INT_MAX) return false;

  const int yday = static_cast<int>(dayInCycle - DaysBeforeYearInCycle(index));
  const int* monthStarts = kDaysBeforeMonth[Platform::IsLeapYear(year) ? 1 : 0];
  // Day 59 of a common year passes the starts 31 and 59 but not 90, so it is March, day 1.
  int month = 1;
  while (month < 12 && monthStarts[month] <= yday) ++month;

  std::memset(&out, 0, sizeof out);
  out.tm_year = static_cast<int>(year - 1900);
  out.tm_mon = month - 1;
  out.tm_mday = yday - monthStarts[month - 1] + 1;
  out.tm_yday = yday;
  out.tm_hour = static_cast<int>(secondOfDay / 3600);
  out.tm_min = static_cast<int>(secondOfDay / 60 % 60);
  out.tm_sec = static_cast<int>(secondOfDay % 60);
  out.tm_wday = static_cast<int>((days + 1) % 7);  // 0001-01-01 was a Monday
  out.tm_isdst = isDst;
  return true;
}

INT64 Now() { return static_cast<INT64>(::time(nullptr)); }

}  // namespace

int IsLeapYear(int year) { return Platform::IsLeapYear(year) ? 1 : 0; }

INT64 MakeAbsoluteSeconds(int year, int month, int day, int hour, int minute, int second,
                          const TimeZoneRule* rule) {
  return AbsoluteSeconds(year, month, day, hour, minute, second, rule);
}

INT64 GetTransitionTime(int year, int month, int dayOfWeek, unsigned int week, const TimeZoneRule* rule) {
  if (week == 0 || week > 5) return kInvalidTime;
  INT64 y = year;
  INT64 m = month;
  NormaliseMonth(y, m);
  // Taken without the rule, since the weekday must be that of the local date.
  const INT64 first = AbsoluteSeconds(y, m, 1, 0, 0, 0, nullptr);
  if (first < 0) return kInvalidTime;
  const int firstWeekday = static_cast<int>((first / kSecondsPerDay + 1) % 7);
  const int offset = ((dayOfWeek - firstWeekday) % 7 + 7) % 7;
  // If the month starts on weekday 6 and weekday 0 is wanted, the offset is 1 and week 5 gives day
  // 30. In a 28-day month the loop steps back to 23, so week 5 means the last such weekday.
  INT64 day = 1 + offset + (static_cast<INT64>(week) - 1) * 7;
  const int length = static_cast<int>(Platform::DaysInMonth(y, static_cast<unsigned>(m)));
  while (day > length) day -= 7;
  const INT64 absolute = AbsoluteSeconds(y, m, day, 0, 0, 0, rule);
  if (absolute < 0) return kInvalidTime;
  return absolute - kUnixEpochAbsoluteSeconds;
}

int IsDaylightTime(INT64 time, const TimeZoneRule* rule) {
  if (!rule || !rule->hasDaylight) return 0;

  // Stays 0 when the time cannot be broken down.
  INT64 year = 0;
  INT64 local;
  struct tm broken;
  // The transitions are those of the local standard year, which near New Year can differ from the
  // UTC year.
  if (!__builtin_sub_overflow(time, static_cast<INT64>(rule->bias) * 60, &local) &&
      BreakDown(local, nullptr, broken))
    year = static_cast<INT64>(broken.tm_year) + 1900;
  // Years that do not fit an int have no transitions of their own.
  const int y = year > INT_MAX ? 0 : static_cast<int>(year);

  const INT64 start = GetTransitionTime(y, rule->daylightMonth, rule->daylightDayOfWeek,
                                        static_cast<unsigned>(rule->daylightWeek), rule) +
                      static_cast<INT64>(rule->daylightHour) * 3600 +
                      static_cast<INT64>(rule->daylightMinute) * 60 + rule->daylightSecond;
  // The end is given in daylight wall time, so the daylight bias is added: 02:00 with -60 is 01:00
  // standard time.
  const INT64 end = GetTransitionTime(y, rule->standardMonth, rule->standardDayOfWeek,
                                      static_cast<unsigned>(rule->standardWeek), rule) +
                    static_cast<INT64>(rule->standardHour) * 3600 +
                    static_cast<INT64>(rule->standardMinute) * 60 + rule->standardSecond +
                    static_cast<INT64>(rule->daylightBias) * 60;
  // The start second belongs to daylight time, the end second no longer does.
  if (end >= start) return (time >= start && time < end) ? 1 : 0;
  return (time >= start || time < end) ? 1 : 0;  // the period spans the new year
}

INT64 CalendarToTime(struct tm* value, const TimeZoneRule* rule) {
  if (!value) {
    const INT64 now = Now();
    return now < -kUnixEpochAbsoluteSeconds ? kInvalidTime : now;
  }
  // The fields are first read as standard time; a daylight shift is applied afterwards.
  INT64 a = AbsoluteSeconds(static_cast<INT64>(value->tm_year) + 1900, static_cast<INT64>(value->tm_mon) + 1,
                            value->tm_mday, value->tm_hour, value->tm_min, value->tm_sec, rule);
  if (a >= 0 && rule && rule->hasDaylight) {
    const INT64 shift = static_cast<INT64>(rule->daylightBias) * 60;
    // A positive tm_isdst takes the caller's word, a negative one lets the rule decide, and 0
    // keeps standard time. With biases 300 and -60, noon in daylight time goes from 17:00 to 16:00
    // UTC.
    if (value->tm_isdst > 0)
      a += shift;
    else if (value->tm_isdst < 0 && IsDaylightTime(a - kUnixEpochAbsoluteSeconds, rule))
      a += shift;
  }
  if (a < 0) {
    SetFailure(*value);
    return kInvalidTime;
  }
  const INT64 result = a - kUnixEpochAbsoluteSeconds;
  // Writes the normalised fields back to the caller, with weekday, day of year and daylight flag
  // filled in.
  if (!BreakDown(result, rule, *value)) {
    SetFailure(*value);
    return kInvalidTime;
  }
  return result;
}

struct tm* TimeToCalendar(struct tm* out, const INT64* time, const TimeZoneRule* rule) {
  if (!out) return nullptr;
  const INT64 t = time ? *time : Now();
  // A time out of range still returns out, filled with the failure values; a null result means out
  // itself was null.
  if (!BreakDown(t, rule, *out)) SetFailure(*out);
  return out;
}

}  // namespace OrbCommon
