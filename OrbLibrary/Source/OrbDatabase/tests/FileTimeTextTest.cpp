/*
 * Checks the conversion between text and ticks of 100 nanoseconds counted from 1601: first both
 * ways on exact pairs, then the parser alone on short, long and malformed input.
 */
#include "OrbDatabase/FileTimeText.h"

#include <gtest/gtest.h>

using OrbCommon::FileTimeFromTicks;
using OrbCommon::TicksOf;
using OrbDatabase::FormatFileTime;
using OrbDatabase::ParseFileTime;

TEST(FileTimeText, RoundTripsExactToTheTick) {
  struct Case {
    std::int64_t ticks;
    const char* text;
  } cases[] = {
      {133000000001234567, "2022-06-18 04:26:40.1234567"},
      {0, "1601-01-01 00:00:00.0000000"},
      {116444735999999999, "1969-12-31 23:59:59.9999999"},
      {116444736000000000, "1970-01-01 00:00:00.0000000"},
      {126227808000000001, "2001-01-01 00:00:00.0000001"},
      {125962560000000000, "2000-02-29 00:00:00.0000000"},
  };
  // The 1970 case and the one a single tick below it test the borrow through second, day and year.
  for (const Case& c : cases) {
    EXPECT_EQ(FormatFileTime(FileTimeFromTicks(c.ticks)), c.text);
    auto parsed = ParseFileTime(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(TicksOf(*parsed), c.ticks) << c.text;
  }
}

TEST(FileTimeText, ReadsShortFractionsAndRefusesWhatIsNoTime) {
  EXPECT_EQ(TicksOf(*ParseFileTime("2022-06-18 04:26:40")), 133000000000000000);
  // The fraction is scaled by its place: .5 adds 5000000 ticks, not 5.
  EXPECT_EQ(TicksOf(*ParseFileTime("2022-06-18 04:26:40.5")), 133000000005000000);
  // The eighth digit is dropped, not rounded up.
  EXPECT_EQ(TicksOf(*ParseFileTime("2022-06-18 04:26:40.12345678")), 133000000001234567);
  for (const char* bad : {"", "yesterday", "2022-13-01 00:00:00", "2021-02-29 00:00:00", "2022-06-18",
                          "2022-06-18T04:26:40", "2022-06-18 24:00:00", "2022-06-18 04:60:00"})
    EXPECT_FALSE(ParseFileTime(bad)) << bad;
}
