/*
 * Fills text patterns from broken-down times and builds checked local times. Both formatters
 * reduce their input to seconds, expand that into a calendar record and pass it to one shared
 * token replacer, so weekday and normalised fields come from the calendar code and not from the
 * caller. Local times use the current time zone rule, fetched anew on each call; UTC passes no
 * rule.
 */
#include "OrbCommon/TimeText.h"

#include <ctime>

#include "OrbCommon/Calendar.h"
#include "Platform/Win32/CivilDate.h"

namespace OrbCommon {
namespace {

const char16_t* const kEnglishDays[] = {u"Sunday", u"Monday", u"Tuesday", u"Wednesday",
                                        u"Thursday", u"Friday", u"Saturday"};
const char16_t* const kKoreanDays[] = {u"일요일", u"월요일", u"화요일", u"수요일",
                                       u"목요일", u"금요일", u"토요일"};

CString Fill(CString pattern, const struct tm& t) {
  CString english, korean;
  // A weekday outside -1 to 6 leaves both names empty, which removes the weekday tokens from the
  // text.
  if (t.tm_wday >= 0 && t.tm_wday <= 6) {
    english = kEnglishDays[t.tm_wday];
    korean = kKoreanDays[t.tm_wday];
  } else if (t.tm_wday == -1) {
    english = u"Unknown";
    korean = u"모름";
  }
  CString year, month, day, hour, minute, second;
  year.Format(u"%04d", t.tm_year + 1900);
  month.Format(u"%02d", t.tm_mon + 1);
  day.Format(u"%02d", t.tm_mday);
  hour.Format(u"%02d", t.tm_hour);
  minute.Format(u"%02d", t.tm_min);
  second.Format(u"%02d", t.tm_sec);
  // "%DayOfTheWeek" before "%Day", so the shorter token never cuts the longer.
  pattern.Replace(u"%DayOfTheWeek", english);
  pattern.Replace(u"%요일", korean);
  pattern.Replace(u"%Year", year);
  pattern.Replace(u"%Month", month);
  pattern.Replace(u"%Day", day);
  pattern.Replace(u"%Hour", hour);
  pattern.Replace(u"%Minute", minute);
  pattern.Replace(u"%Second", second);
  return pattern;
}

// Year 0 is stored as -1900 because tm_year counts from 1900; weekday -1 is the value Fill writes
// as "Unknown".
void SetInvalid(struct tm* out) {
  *out = {};
  out->tm_mday = 1;
  out->tm_year = -1900;
  out->tm_wday = -1;
}

}  // namespace

CString FormatTime(CString pattern, const struct tm* localTime) {
  TimeZoneRule rule;
  GetCurrentTimeZoneRule(&rule);
  INT64 time;
  if (localTime) {
    // CalendarToTime takes a pointer it may write through, so it gets a copy and the caller's
    // record stays untouched.
    struct tm copy = *localTime;
    time = CalendarToTime(&copy, &rule);
  } else {
    time = static_cast<INT64>(std::time(nullptr));
  }
  struct tm local;
  TimeToCalendar(&local, &time, &rule);
  return Fill(pattern, local);
}

CString FormatUtcTime(CString pattern, const INT64* time) {
  struct tm utc;
  TimeToCalendar(&utc, time, nullptr);
  return Fill(pattern, utc);
}

struct tm* MakeLocalTime(struct tm* out, int year, int month, int day, int hour, int minute, int second) {
  // The month is checked before DaysInMonth uses it. Second 60 is refused, so leap seconds are not
  // accepted.
  if (month < 1 || month > 12 || year <= 0 || day < 1 ||
      day > static_cast<int>(Platform::DaysInMonth(year, static_cast<unsigned>(month))) || hour < 0 || hour > 23 ||
      minute < 0 || minute >= 60 || second < 0 || second >= 60) {
    SetInvalid(out);
    return out;
  }
  *out = {};
  out->tm_year = year - 1900;
  out->tm_mon = month - 1;
  out->tm_mday = day;
  out->tm_hour = hour;
  out->tm_min = minute;
  out->tm_sec = second;
  out->tm_isdst = -1;

  TimeZoneRule rule;
  GetCurrentTimeZoneRule(&rule);
  INT64 absolute = MakeAbsoluteSeconds(year, month, day, hour, minute, second, &rule);
  // The daylight test needs Unix seconds, hence the epoch shift. The bias is in minutes: -60 moves
  // the instant 3600 seconds earlier.
  if (rule.hasDaylight && IsDaylightTime(absolute - kUnixEpochAbsoluteSeconds, &rule))
    absolute += static_cast<INT64>(rule.daylightBias) * 60;
  if (absolute < 0) {
    SetInvalid(out);
    return out;
  }
  const INT64 unix = absolute - kUnixEpochAbsoluteSeconds;
  // Expanding the instant again fills in weekday, day of year and daylight flag.
  TimeToCalendar(out, &unix, &rule);
  return out;
}

}  // namespace OrbCommon
