/*
 * Checks the calendar functions against known dates: conversion in both directions, normalising of
 * odd fields, failure results and daylight periods on both sides of the equator. Most tests walk a
 * table, and SCOPED_TRACE names the row that failed. Expected moments are mostly written as UTC
 * dates and turned into seconds by Utc, which relies on MakeAbsoluteSeconds itself. The tests with
 * literal second counts are therefore what ties the scale to fixed numbers.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <ctime>

#include "OrbCommon/Calendar.h"

using namespace OrbCommon;

namespace {

// A date as people write it, with the full year and months from 1. Fields may be out of range,
// which the normalising test uses.
struct Civil {
  int year, month, day, hour, minute, second;
};

// Shifts the date to the offsets of struct tm: March 2024 becomes tm_year 124 and tm_mon 2.
// Weekday and day of the year stay 0 for the conversion to fill in.
struct tm MakeTm(const Civil& c, int isDst = 0) {
  struct tm t {};
  t.tm_year = c.year - 1900;
  t.tm_mon = c.month - 1;
  t.tm_mday = c.day;
  t.tm_hour = c.hour;
  t.tm_min = c.minute;
  t.tm_sec = c.second;
  t.tm_isdst = isDst;
  return t;
}

::testing::AssertionResult IsCivil(const struct tm& t, const Civil& c) {
  if (t.tm_year + 1900 == c.year && t.tm_mon + 1 == c.month && t.tm_mday == c.day &&
      t.tm_hour == c.hour && t.tm_min == c.minute && t.tm_sec == c.second)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "got " << t.tm_year + 1900 << "-" << t.tm_mon + 1 << "-" << t.tm_mday << " "
         << t.tm_hour << ":" << t.tm_min << ":" << t.tm_sec << ", want " << c.year << "-"
         << c.month << "-" << c.day << " " << c.hour << ":" << c.minute << ":" << c.second;
}

// The pattern a failed conversion leaves behind: 1 January of year 0 at midnight, with weekday -1,
// which no real date has.
void ExpectFailureTm(const struct tm& t) {
  EXPECT_EQ(t.tm_sec, 0);
  EXPECT_EQ(t.tm_min, 0);
  EXPECT_EQ(t.tm_hour, 0);
  EXPECT_EQ(t.tm_mday, 1);
  EXPECT_EQ(t.tm_mon, 0);
  EXPECT_EQ(t.tm_year, -1900);
  EXPECT_EQ(t.tm_wday, -1);
  EXPECT_EQ(t.tm_yday, 0);
  EXPECT_EQ(t.tm_isdst, 0);
}

// The bias is the number of minutes added to local time to reach UTC, so zones east of Greenwich
// are negative: -540 is nine hours ahead.
TimeZoneRule NoDaylight(int bias) {
  TimeZoneRule r{};
  r.bias = bias;
  return r;
}

// Second Sunday of March 02:00 to first Sunday of November 02:00 (US Eastern).
TimeZoneRule UsEastern() {
  // Standard time is 300 minutes behind UTC, and the -60 brings that to 240 in the daylight
  // period. Each change is given as month, weekday (0 is Sunday), week and hour.
  return TimeZoneRule{1, 300, 0, -60, 3, 0, 2, 2, 0, 0, 11, 0, 1, 2, 0, 0};
}

// First Sunday of October 02:00 to first Sunday of April 03:00 (Sydney).
TimeZoneRule Sydney() {
  // The start month comes after the end month, so the period runs across the new year. The start
  // is in standard time and the end in daylight time, so 02:00 at -600 and 03:00 at -660 minutes
  // are both 16:00 UTC on the day before.
  return TimeZoneRule{1, -600, 0, -60, 10, 0, 1, 2, 0, 0, 4, 0, 1, 3, 0, 0};
}

INT64 Utc(const Civil& c) {
  // Absolute seconds count from 0001-01-01, so the subtraction leaves Unix time.
  return MakeAbsoluteSeconds(c.year, c.month, c.day, c.hour, c.minute, c.second, nullptr) -
         kUnixEpochAbsoluteSeconds;
}

}  // namespace

TEST(Calendar, LeapYears) {
  // The century years matter most here: 100, 1900 and 2100 are common years, while 400, 2000 and
  // 2400 divide by 400 and are leap years.
  const struct {
    int year;
    int leap;
  } cases[] = {{1, 0}, {4, 1}, {100, 0}, {400, 1}, {1900, 0}, {2000, 1},
               {2023, 0}, {2024, 1}, {2100, 0}, {2400, 1}};
  for (const auto& c : cases) EXPECT_EQ(IsLeapYear(c.year), c.leap) << c.year;
}

TEST(Calendar, UtcConversionBothWays) {
  const struct {
    INT64 time;
    Civil civil;
    int wday, yday;
  } cases[] = {
      {0, {1970, 1, 1, 0, 0, 0}, 4, 0},
      {-1, {1969, 12, 31, 23, 59, 59}, 3, 364},
      {951782400, {2000, 2, 29, 0, 0, 0}, 2, 59},
      {1234567890, {2009, 2, 13, 23, 31, 30}, 5, 43},
      {1709164800, {2024, 2, 29, 0, 0, 0}, 4, 59},
      {4107542400, {2100, 3, 1, 0, 0, 0}, 1, 59},  // 2100 is not a leap year
      {-62135596800, {1, 1, 1, 0, 0, 0}, 1, 0},
      {253402300799, {9999, 12, 31, 23, 59, 59}, 5, 364},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    struct tm t {};
    EXPECT_EQ(TimeToCalendar(&t, &c.time, nullptr), &t);
    EXPECT_TRUE(IsCivil(t, c.civil));
    EXPECT_EQ(t.tm_wday, c.wday);
    EXPECT_EQ(t.tm_yday, c.yday);
    EXPECT_EQ(t.tm_isdst, 0);

    // MakeTm leaves weekday and day of the year at 0, so the checks below depend on CalendarToTime
    // writing them back.
    struct tm back = MakeTm(c.civil, -1);
    EXPECT_EQ(CalendarToTime(&back, nullptr), c.time);
    EXPECT_EQ(back.tm_wday, c.wday);
    EXPECT_EQ(back.tm_yday, c.yday);
  }
}

TEST(Calendar, FixedOffsetZoneRoundTrips) {
  const TimeZoneRule tokyo = NoDaylight(-540);
  const INT64 zero = 0;
  struct tm t {};
  TimeToCalendar(&t, &zero, &tokyo);
  EXPECT_TRUE(IsCivil(t, {1970, 1, 1, 9, 0, 0}));
  EXPECT_EQ(t.tm_isdst, 0);
  EXPECT_EQ(CalendarToTime(&t, &tokyo), 0);

  // West of Greenwich the local date is the day before.
  const TimeZoneRule newYorkWinter = NoDaylight(300);
  // Midnight UTC less 300 minutes is 19:00 on the previous day, a Wednesday.
  TimeToCalendar(&t, &zero, &newYorkWinter);
  EXPECT_TRUE(IsCivil(t, {1969, 12, 31, 19, 0, 0}));
  EXPECT_EQ(t.tm_wday, 3);
}

TEST(Calendar, OutOfRangeFieldsAreNormalised) {
  // Month 0 is December of the year before, so month -12 lies twelve months earlier still: from
  // 2024 that is December 2022.
  const struct {
    const char* what;
    Civil given;
    Civil normalised;
  } cases[] = {
      {"30 February", {2024, 2, 30, 0, 0, 0}, {2024, 3, 1, 0, 0, 0}},
      {"29 February of a common year", {2023, 2, 29, 12, 0, 0}, {2023, 3, 1, 12, 0, 0}},
      {"month 13", {2024, 13, 5, 0, 0, 0}, {2025, 1, 5, 0, 0, 0}},
      {"month 0", {2024, 0, 5, 0, 0, 0}, {2023, 12, 5, 0, 0, 0}},
      {"month -12", {2024, -12, 1, 0, 0, 0}, {2022, 12, 1, 0, 0, 0}},
      {"month 25", {2024, 25, 1, 0, 0, 0}, {2026, 1, 1, 0, 0, 0}},
      {"day 0", {2024, 3, 0, 0, 0, 0}, {2024, 2, 29, 0, 0, 0}},
      {"day 366 of a leap year", {2024, 1, 366, 0, 0, 0}, {2024, 12, 31, 0, 0, 0}},
      {"hour 24", {2024, 12, 31, 24, 0, 0}, {2025, 1, 1, 0, 0, 0}},
      {"negative minutes", {2024, 1, 1, 0, -1, 0}, {2023, 12, 31, 23, 59, 0}},
      {"seconds 86400", {2024, 6, 1, 0, 0, 86400}, {2024, 6, 2, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    struct tm t = MakeTm(c.given);
    const INT64 time = CalendarToTime(&t, nullptr);
    EXPECT_EQ(time, Utc(c.normalised));
    // CalendarToTime also rewrites its argument to the normalised date.
    EXPECT_TRUE(IsCivil(t, c.normalised));
  }
}

TEST(Calendar, MakeAbsoluteSecondsAppliesBiasAndRefusesYearZero) {
  EXPECT_EQ(MakeAbsoluteSeconds(1, 1, 1, 0, 0, 0, nullptr), 0);
  EXPECT_EQ(MakeAbsoluteSeconds(1970, 1, 1, 0, 0, 0, nullptr), kUnixEpochAbsoluteSeconds);
  // 400 years hold 146097 days, and 146097 * 86400 is 12622780800.
  EXPECT_EQ(MakeAbsoluteSeconds(401, 1, 1, 0, 0, 0, nullptr), 12622780800LL);
  const TimeZoneRule tokyo = NoDaylight(-540);
  EXPECT_EQ(MakeAbsoluteSeconds(1970, 1, 1, 9, 0, 0, &tokyo), kUnixEpochAbsoluteSeconds);
  // The scale starts at 0, so -1 can mark a failure here.
  EXPECT_EQ(MakeAbsoluteSeconds(0, 12, 31, 0, 0, 0, nullptr), -1);
  EXPECT_EQ(MakeAbsoluteSeconds(1, 0, 1, 0, 0, 0, nullptr), -1);  // December of year 0
  EXPECT_EQ(MakeAbsoluteSeconds(-5, 1, 1, 0, 0, 0, &tokyo), -1);
}

TEST(Calendar, FailureValues) {
  // A year before 1.
  struct tm t = MakeTm({0, 6, 1, 0, 0, 0});
  t.tm_wday = 3;
  EXPECT_EQ(CalendarToTime(&t, nullptr), kInvalidTime);
  // One second before 0001-01-01 00:00 UTC. -1 could not serve as the failure value, since it is
  // the valid time 1969-12-31 23:59:59.
  EXPECT_EQ(kInvalidTime, -62135596801LL);
  ExpectFailureTm(t);

  // Fields that add up to a moment before 0001-01-01.
  t = MakeTm({1, 1, 1, 0, 0, -1});
  EXPECT_EQ(CalendarToTime(&t, nullptr), kInvalidTime);
  ExpectFailureTm(t);

  // 0001-01-01 00:00 in a zone east of UTC is still in year 0 in UTC.
  const TimeZoneRule tokyo = NoDaylight(-540);
  t = MakeTm({1, 1, 1, 0, 0, 0});
  // Midnight at bias -540 is 15:00 UTC on the day before, which is in year 0.
  EXPECT_EQ(CalendarToTime(&t, &tokyo), kInvalidTime);
  ExpectFailureTm(t);

  // The limits apply to the UTC time as well as the local one, as the Tokyo row just before year 1
  // shows. INT64_MAX - 1000 would overflow once Tokyo's 32400 seconds are added, so it has to be
  // refused too.
  const struct {
    INT64 time;
    const TimeZoneRule* rule;
  } badTimes[] = {
      {kInvalidTime, nullptr},
      {INT64_MIN, nullptr},
      {-62135596800LL - 1, &tokyo},  // 08:59:59 local, but before year 1 in UTC
      {INT64_MAX, nullptr},
      {INT64_MAX - 1000, &tokyo},
  };
  for (const auto& c : badTimes) {
    SCOPED_TRACE(c.time);
    // Starts from a real date, so fields the failure path forgot to reset would show.
    struct tm out = MakeTm({2000, 1, 1, 1, 1, 1});
    EXPECT_EQ(TimeToCalendar(&out, &c.time, c.rule), &out);
    ExpectFailureTm(out);
  }

  // West of UTC the first moments of year 1 are local year 0.
  const TimeZoneRule newYork = NoDaylight(300);
  const INT64 firstSecond = -62135596800LL;
  struct tm out {};
  // 00:00 UTC less five hours is 19:00 on 31 December of year 0.
  TimeToCalendar(&out, &firstSecond, &newYork);
  ExpectFailureTm(out);

  // A normalised year that struct tm cannot hold.
  t = MakeTm({2000, 12, 1, 0, 0, 0});
  t.tm_year = INT_MAX;
  // Index 12 is one past December, so normalising carries a year on top of INT_MAX.
  t.tm_mon = 12;
  EXPECT_EQ(CalendarToTime(&t, nullptr), kInvalidTime);
  ExpectFailureTm(t);

  EXPECT_EQ(TimeToCalendar(nullptr, &firstSecond, nullptr), nullptr);
}

TEST(Calendar, NullArgumentsMeanNow) {
  // The clock is read before and after the calls, so the test still holds when a second passes in
  // between.
  const INT64 before = static_cast<INT64>(::time(nullptr));
  const INT64 now = CalendarToTime(nullptr, nullptr);
  struct tm t {};
  TimeToCalendar(&t, nullptr, nullptr);
  const INT64 after = static_cast<INT64>(::time(nullptr));
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
  // Works on a copy because CalendarToTime writes to its argument.
  struct tm copy = t;
  const INT64 fromTm = CalendarToTime(&copy, nullptr);
  EXPECT_GE(fromTm, before);
  EXPECT_LE(fromTm, after);
}

TEST(Calendar, TransitionDays) {
  const TimeZoneRule eastern = UsEastern();
  // Weekdays count from 0 for Sunday. Week 5 means the last such day, even in a month with only
  // four; weeks outside 1 to 5 give kInvalidTime. The result is local midnight as a UTC moment, so
  // a bias of 300 minutes moves it to 05:00.
  const struct {
    const char* what;
    int year, month, dayOfWeek;
    unsigned week;
    const TimeZoneRule* rule;
    INT64 expected;
  } cases[] = {
      {"second Sunday of March 2024", 2024, 3, 0, 2, nullptr, Utc({2024, 3, 10, 0, 0, 0})},
      {"first Sunday of November 2024", 2024, 11, 0, 1, nullptr, Utc({2024, 11, 3, 0, 0, 0})},
      {"first Sunday when the 1st is a Sunday", 2020, 3, 0, 1, nullptr, Utc({2020, 3, 1, 0, 0, 0})},
      {"last Sunday of February 2023 (four Sundays)", 2023, 2, 0, 5, nullptr, Utc({2023, 2, 26, 0, 0, 0})},
      {"fifth Thursday of February 2024", 2024, 2, 4, 5, nullptr, Utc({2024, 2, 29, 0, 0, 0})},
      {"last Saturday of December 2022", 2022, 12, 6, 5, nullptr, Utc({2022, 12, 31, 0, 0, 0})},
      {"local midnight with the bias", 2024, 3, 0, 2, &eastern, Utc({2024, 3, 10, 5, 0, 0})},
      {"week 0", 2024, 3, 0, 0, nullptr, kInvalidTime},
      {"week 6", 2024, 3, 0, 6, nullptr, kInvalidTime},
      {"year 0", 0, 3, 0, 1, nullptr, kInvalidTime},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(GetTransitionTime(c.year, c.month, c.dayOfWeek, c.week, c.rule), c.expected);
  }
}

TEST(Calendar, DaylightPeriodNorthOfTheEquator) {
  const TimeZoneRule eastern = UsEastern();
  // The start belongs to the period and the end does not. Each change is read in the time that
  // applies before it: 02:00 EST is 07:00 UTC, but 02:00 EDT is 06:00 UTC.
  const struct {
    const char* what;
    Civil utc;
    int daylight;
  } cases[] = {
      {"January", {2024, 1, 15, 12, 0, 0}, 0},
      {"just before 02:00 EST, 10 March", {2024, 3, 10, 6, 59, 59}, 0},
      {"02:00 EST, 10 March", {2024, 3, 10, 7, 0, 0}, 1},
      {"July", {2024, 7, 1, 12, 0, 0}, 1},
      {"just before 02:00 EDT, 3 November", {2024, 11, 3, 5, 59, 59}, 1},
      {"02:00 EDT (01:00 EST), 3 November", {2024, 11, 3, 6, 0, 0}, 0},
      {"December", {2024, 12, 31, 23, 0, 0}, 0},
      {"2025 start, 9 March", {2025, 3, 9, 7, 0, 0}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(IsDaylightTime(Utc(c.utc), &eastern), c.daylight);
  }
  // A July moment, which the Eastern rule above counts as daylight time, must give 0 without a
  // daylight period or without a rule.
  const TimeZoneRule noDaylight = NoDaylight(300);
  EXPECT_EQ(IsDaylightTime(Utc({2024, 7, 1, 12, 0, 0}), &noDaylight), 0);
  EXPECT_EQ(IsDaylightTime(Utc({2024, 7, 1, 12, 0, 0}), nullptr), 0);
}

TEST(Calendar, DaylightPeriodSouthOfTheEquatorSpansTheNewYear) {
  const TimeZoneRule sydney = Sydney();
  // Here standard time is the inner stretch of the year, from 6 April 16:00 to 5 October 16:00 UTC
  // in 2024, with daylight time on both sides of it.
  const struct {
    const char* what;
    Civil utc;
    int daylight;
  } cases[] = {
      {"mid January", {2024, 1, 15, 0, 0, 0}, 1},
      {"local new year (still 2023 in UTC)", {2023, 12, 31, 13, 0, 0}, 1},
      {"just before 03:00 AEDT, 7 April", {2024, 4, 6, 15, 59, 59}, 1},
      {"03:00 AEDT (02:00 AEST), 7 April", {2024, 4, 6, 16, 0, 0}, 0},
      {"July", {2024, 7, 1, 0, 0, 0}, 0},
      {"just before 02:00 AEST, 6 October", {2024, 10, 5, 15, 59, 59}, 0},
      {"02:00 AEST, 6 October", {2024, 10, 5, 16, 0, 0}, 1},
      {"December", {2024, 12, 20, 0, 0, 0}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(IsDaylightTime(Utc(c.utc), &sydney), c.daylight);
  }
}

TEST(Calendar, LocalTimesUnderDaylightRules) {
  const TimeZoneRule eastern = UsEastern();
  const TimeZoneRule sydney = Sydney();
  // On 3 November 05:30 and 06:30 UTC both read 01:30 in New York, and only the daylight flag
  // tells them apart.
  const struct {
    const char* what;
    const TimeZoneRule* rule;
    Civil utc;
    Civil local;
    int isDst;
  } cases[] = {
      {"New York winter", &eastern, {2024, 1, 15, 17, 0, 0}, {2024, 1, 15, 12, 0, 0}, 0},
      {"New York summer", &eastern, {2024, 7, 1, 16, 0, 0}, {2024, 7, 1, 12, 0, 0}, 1},
      {"New York fall back, first 01:30", &eastern, {2024, 11, 3, 5, 30, 0}, {2024, 11, 3, 1, 30, 0}, 1},
      {"New York fall back, second 01:30", &eastern, {2024, 11, 3, 6, 30, 0}, {2024, 11, 3, 1, 30, 0}, 0},
      {"Sydney new year", &sydney, {2023, 12, 31, 13, 0, 0}, {2024, 1, 1, 0, 0, 0}, 1},
      {"Sydney winter", &sydney, {2024, 7, 1, 2, 0, 0}, {2024, 7, 1, 12, 0, 0}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const INT64 time = Utc(c.utc);
    struct tm t {};
    TimeToCalendar(&t, &time, c.rule);
    EXPECT_TRUE(IsCivil(t, c.local));
    EXPECT_EQ(t.tm_isdst, c.isDst);

    // Passes the known flag and not -1, because the repeated 01:30 could not be turned back into
    // the right moment without it.
    struct tm back = MakeTm(c.local, c.isDst);
    EXPECT_EQ(CalendarToTime(&back, c.rule), time);
    EXPECT_TRUE(IsCivil(back, c.local));
    EXPECT_EQ(back.tm_isdst, c.isDst);
  }
}

TEST(Calendar, DaylightFlagOfTheBrokenDownTime) {
  const TimeZoneRule eastern = UsEastern();
  // A flag that contradicts the rule moves the clock. Noon on 1 July taken as standard time is
  // 12:00 plus 300 minutes, 17:00 UTC, which reads 13:00 in daylight time. Noon in January taken
  // as daylight time is 16:00 UTC, which reads 11:00.
  const struct {
    const char* what;
    Civil local;
    int isDst;
    Civil utc;
    Civil normalised;
    int normalisedDst;
  } cases[] = {
      {"summer, decided by the rule", {2024, 7, 1, 12, 0, 0}, -1, {2024, 7, 1, 16, 0, 0}, {2024, 7, 1, 12, 0, 0}, 1},
      {"winter, decided by the rule", {2024, 1, 15, 12, 0, 0}, -1, {2024, 1, 15, 17, 0, 0}, {2024, 1, 15, 12, 0, 0}, 0},
      {"summer given as standard time", {2024, 7, 1, 12, 0, 0}, 0, {2024, 7, 1, 17, 0, 0}, {2024, 7, 1, 13, 0, 0}, 1},
      {"winter given as daylight time", {2024, 1, 15, 12, 0, 0}, 1, {2024, 1, 15, 16, 0, 0}, {2024, 1, 15, 11, 0, 0}, 0},
      {"positive flag means daylight", {2024, 7, 1, 12, 0, 0}, 7, {2024, 7, 1, 16, 0, 0}, {2024, 7, 1, 12, 0, 0}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    struct tm t = MakeTm(c.local, c.isDst);
    EXPECT_EQ(CalendarToTime(&t, &eastern), Utc(c.utc));
    EXPECT_TRUE(IsCivil(t, c.normalised));
    EXPECT_EQ(t.tm_isdst, c.normalisedDst);
  }

  // Without a daylight period the flag is ignored.
  const TimeZoneRule fixed = NoDaylight(300);
  struct tm t = MakeTm({2024, 7, 1, 12, 0, 0}, 1);
  EXPECT_EQ(CalendarToTime(&t, &fixed), Utc({2024, 7, 1, 17, 0, 0}));
  // The 1 passed in comes back as 0, since this zone has no daylight time.
  EXPECT_EQ(t.tm_isdst, 0);
}
