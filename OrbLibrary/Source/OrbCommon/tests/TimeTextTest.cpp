/*
 * Checks the conversion between times and text, the validation of calendar dates, the naming of
 * operating system versions and the formatting of file sizes. Most tests walk a table of inputs
 * and expected texts. Those that depend on local time set a POSIX zone rule through a fixture that
 * restores the old one, while the ISO tests use a fixed offset of nine hours and need no zone.
 * Failures are reported in different ways, by empty text, by zero or by a date before year 1, and
 * the tables fix which one applies.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/utsname.h>

#include <ctime>
#include <string>

#include "OrbCommon/IsoTime.h"
#include "OrbCommon/OsVersion.h"
#include "OrbCommon/TimeText.h"

namespace {

std::string Narrow(const CString& s) { return std::string(CStringA(s).GetString()); }

// Runs a test under a given POSIX time-zone rule.
class InZone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = ::getenv("TZ");
    // Remembers whether the variable existed at all, since an empty TZ is not the same as an unset
    // one.
    hadTz_ = tz != nullptr;
    if (tz) oldTz_ = tz;
  }
  void TearDown() override {
    if (hadTz_)
      ::setenv("TZ", oldTz_.c_str(), 1);
    else
      ::unsetenv("TZ");
  }
  // In POSIX rules the sign is reversed: "KST-9" lies nine hours ahead of UTC.
  static void Zone(const char* rule) { ::setenv("TZ", rule, 1); }
  bool hadTz_ = false;
  std::string oldTz_;
};

// Fills the fields without normalising them: 2024 is stored as 124, January as 0, and an hour of
// 25 stays 25. The -1 leaves it to the library to decide on daylight time.
struct tm Local(int year, int month, int day, int hour, int minute, int second) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return t;
}

}  // namespace

using TimeText = InZone;

TEST_F(TimeText, FormatTimeFillsTheTokens) {
  Zone("KST-9");
  const struct tm morning = Local(2024, 1, 7, 9, 5, 7);  // a Sunday
  EXPECT_EQ(OrbCommon::FormatTime(u"[%Hour:%Minute:%Second]", &morning), CString(u"[09:05:07]"));
  // %Day is also the start of %DayOfTheWeek, so the longer token must be recognised first;
  // otherwise the text would end in "07OfTheWeek".
  EXPECT_EQ(OrbCommon::FormatTime(u"%Year%Month%Day_%DayOfTheWeek", &morning), CString(u"20240107_Sunday"));
  EXPECT_EQ(OrbCommon::FormatTime(u"%요일", &morning), CString(u"일요일"));
  EXPECT_EQ(OrbCommon::FormatTime(u"no tokens here", &morning), CString(u"no tokens here"));
  EXPECT_EQ(OrbCommon::FormatTime(u"%Day%Day", &morning), CString(u"0707"));  // every occurrence
  // Out-of-range fields are normalised by the calendar: 25:00 is the next day.
  const struct tm late = Local(2024, 1, 7, 25, 0, 0);
  EXPECT_EQ(OrbCommon::FormatTime(u"%Month-%Day %Hour %DayOfTheWeek", &late), CString(u"01-08 01 Monday"));
  // Now: the local hour of the current time under the zone.
  const CString now = OrbCommon::FormatTime(u"%Year");
  // The year depends on when the test runs, so only its length is checked.
  EXPECT_EQ(now.GetLength(), 4);
}

TEST_F(TimeText, FormatUtcTime) {
  const INT64 newYear = 1704067200;
  EXPECT_EQ(OrbCommon::FormatUtcTime(u"%Year-%Month-%DayT%Hour:%Minute:%Second %DayOfTheWeek", &newYear),
            CString(u"2024-01-01T00:00:00 Monday"));
  // One second before 0001-01-01T00:00:00 UTC. The weekday tokens then give their fallback words.
  const INT64 beforeYearOne = -62135596801;
  EXPECT_EQ(OrbCommon::FormatUtcTime(u"%DayOfTheWeek %요일", &beforeYearOne), CString(u"Unknown 모름"));
}

TEST_F(TimeText, MakeLocalTimeValidates) {
  // Five hours behind UTC, with daylight time from the second Sunday in March to the first Sunday
  // in November.
  Zone("EST5EDT,M3.2.0,M11.1.0");
  struct Case {
    int year, month, day, hour, minute, second;
    bool valid;
  };
  // 1900 and 2000 test the century rule: only a century divisible by 400 is a leap year. Hour 24
  // and second 60 are refused, not carried over.
  const Case cases[] = {
      {2023, 2, 29, 0, 0, 0, false}, {2024, 2, 29, 0, 0, 0, true},  {1900, 2, 29, 0, 0, 0, false},
      {2000, 2, 29, 0, 0, 0, true},  {2024, 4, 31, 0, 0, 0, false}, {2024, 13, 1, 0, 0, 0, false},
      {2024, 0, 1, 0, 0, 0, false},  {0, 1, 1, 0, 0, 0, false},     {2024, 1, 0, 0, 0, 0, false},
      {2024, 1, 1, 24, 0, 0, false}, {2024, 1, 1, 23, 60, 0, false}, {2024, 1, 1, 23, 59, 60, false},
      {2024, 1, 1, -1, 0, 0, false}, {2024, 12, 31, 23, 59, 59, true},
  };
  for (const Case& c : cases) {
    struct tm out {};
    OrbCommon::MakeLocalTime(&out, c.year, c.month, c.day, c.hour, c.minute, c.second);
    const std::string what = std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day) +
                             " " + std::to_string(c.hour) + ":" + std::to_string(c.minute) + ":" +
                             std::to_string(c.second);
    if (c.valid) {
      EXPECT_EQ(out.tm_year, c.year - 1900) << what;
      EXPECT_EQ(out.tm_mon, c.month - 1) << what;
      EXPECT_EQ(out.tm_mday, c.day) << what;
      EXPECT_EQ(out.tm_hour, c.hour) << what;
      EXPECT_NE(out.tm_wday, -1) << what;
    } else {
      // A refused date gives a fixed pattern: 1 January of year 0 (-1900 + 1900) at midnight, with
      // a weekday of -1. A real date can't have that weekday, so it is the field to test for
      // failure. As out started zeroed, the non-zero fields prove that the function wrote them.
      EXPECT_EQ(out.tm_sec, 0) << what;
      EXPECT_EQ(out.tm_min, 0) << what;
      EXPECT_EQ(out.tm_hour, 0) << what;
      EXPECT_EQ(out.tm_mday, 1) << what;
      EXPECT_EQ(out.tm_mon, 0) << what;
      EXPECT_EQ(out.tm_year, -1900) << what;
      EXPECT_EQ(out.tm_wday, -1) << what;
      EXPECT_EQ(out.tm_yday, 0) << what;
      EXPECT_EQ(out.tm_isdst, 0) << what;
    }
  }
  struct tm leap {};
  OrbCommon::MakeLocalTime(&leap, 2024, 2, 29, 12, 0, 0);
  EXPECT_EQ(leap.tm_wday, 4);  // a Thursday
  // Days are counted from 0: 31 in January plus 28 before the 29th of February.
  EXPECT_EQ(leap.tm_yday, 59);
  EXPECT_EQ(leap.tm_isdst, 0);
  struct tm summer {};
  OrbCommon::MakeLocalTime(&summer, 2024, 7, 1, 12, 30, 0);
  EXPECT_EQ(summer.tm_hour, 12);  // the daylight offset is applied both ways
  EXPECT_EQ(summer.tm_min, 30);
  EXPECT_EQ(summer.tm_isdst, 1);
}

TEST(OsVersion, NameTable) {
  struct Case {
    DWORD major, minor, build, productType;
    bool r2;
    WORD arch;
    const char16_t* name;
  };
  // From 6.0 to 6.3, product type 1 gives the client name and other types the server name. Version
  // 5.2 also looks at the R2 flag and the architecture: type 1 is WINDOWS_XP_x64 with 9 but
  // WINDOWS_SERVER2003 with 0. Version 10.0 is split by build alone, at 22000, so even type 3 is
  // named WINDOWS_11. Unlisted pairs such as 6.4 are unknown.
  const Case cases[] = {
      {5, 0, 0, 1, false, 0, u"WINDOWS_2000"},          {5, 1, 0, 1, false, 0, u"WINDOWS_XP"},
      {5, 2, 0, 3, true, 9, u"WINDOWS_SERVER2003_R2"},  {5, 2, 0, 1, false, 9, u"WINDOWS_XP_x64"},
      {5, 2, 0, 1, false, 0, u"WINDOWS_SERVER2003"},    {5, 2, 0, 3, false, 9, u"WINDOWS_SERVER2003"},
      {6, 0, 0, 1, false, 9, u"WINDOWS_VISTA"},         {6, 0, 0, 2, false, 9, u"WINDOWS_SERVER2008"},
      {6, 1, 0, 1, false, 9, u"WINDOWS_7"},             {6, 1, 0, 3, false, 9, u"WINDOWS_SERVER2008_R2"},
      {6, 2, 0, 1, false, 9, u"WINDOWS_8"},             {6, 2, 0, 3, false, 9, u"WINDOWS_SERVER2012"},
      {6, 3, 0, 1, false, 9, u"WINDOWS_8.1"},           {6, 3, 0, 3, false, 9, u"WINDOWS_SERVER2012_R2"},
      {10, 0, 22000, 1, false, 9, u"WINDOWS_11"},       {10, 0, 21999, 1, false, 9, u"WINDOWS_10"},
      {10, 0, 22000, 3, false, 9, u"WINDOWS_11"},       {6, 4, 0, 1, false, 9, u"WINDOWS_UNKNOWN"},
      {4, 0, 0, 1, false, 9, u"WINDOWS_UNKNOWN"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(OrbCommon::Details::WindowsVersionName(c.major, c.minor, c.build, c.productType, c.r2, c.arch),
              CString(c.name))
        << c.major << "." << c.minor << "." << c.build << " type " << c.productType;
}

TEST(OsVersion, NumbersComeFromTheKernelRelease) {
  // Started at 1, so that the zero expected for the patch must have been written by the parser.
  DWORD major = 1, minor = 1, patch = 1;
  OrbCommon::Details::ParseKernelRelease("6.1.0-18-amd64", &major, &minor, &patch);
  EXPECT_EQ(std::tie(major, minor, patch), std::make_tuple(6u, 1u, 0u));
  // Only the first three numbers count; the fourth and the suffix are dropped.
  OrbCommon::Details::ParseKernelRelease("5.15.153.1-microsoft", &major, &minor, &patch);
  EXPECT_EQ(std::tie(major, minor, patch), std::make_tuple(5u, 15u, 153u));
  // Text without a leading number sets all three to 0 and doesn't leave the previous 5, 15 and 153
  // in place.
  OrbCommon::Details::ParseKernelRelease("garbage", &major, &minor, &patch);
  EXPECT_EQ(std::tie(major, minor, patch), std::make_tuple(0u, 0u, 0u));
  EXPECT_TRUE(OrbCommon::Details::OsReleaseIsServer("NAME=\"Fedora\"\nVARIANT_ID=server\n"));
  EXPECT_TRUE(OrbCommon::Details::OsReleaseIsServer("VARIANT_ID=\"server\""));
  EXPECT_FALSE(OrbCommon::Details::OsReleaseIsServer("PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n"));

  // Each output is optional, so a caller may pass null for those it doesn't need.
  EXPECT_TRUE(OrbCommon::GetOSVersionNumbers(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  // The 99s would show up in the checks below if an output were left unwritten.
  DWORD v[7] = {99, 99, 99, 99, 99, 99, 99};
  EXPECT_TRUE(OrbCommon::GetOSVersionNumbers(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]));
  struct utsname names {};
  ASSERT_EQ(::uname(&names), 0);
  DWORD kmajor, kminor, kpatch;
  OrbCommon::Details::ParseKernelRelease(names.release, &kmajor, &kminor, &kpatch);
  EXPECT_EQ(v[0], kmajor);
  EXPECT_EQ(v[1], kminor);
  EXPECT_EQ(v[2], kpatch);
  EXPECT_EQ(v[3], 0u);
  EXPECT_EQ(v[4], 0u);
  // Depends on the machine that runs the test, so both values are accepted.
  EXPECT_TRUE(v[5] == 1u || v[5] == 3u);
  EXPECT_EQ(v[6], 64u);
}

TEST(IsoTime, UnixTimeToIsoStringForms) {
  struct Case {
    int type;
    const char16_t* text;
  };
  // The type chooses the form and equals the length of its text; 21 and 0 name no form and give
  // empty text. Type 20 stays in UTC, while the others add nine hours and say so: midnight UTC
  // becomes 09:00+09.
  const Case cases[] = {
      {20, u"2024-01-01T00:00:00Z"},        {22, u"2024-01-01T09:00:00+09"},
      {24, u"2024-01-01T09:00:00+0900"},    {25, u"2024-01-01T09:00:00+09:00"},
      {28, u"2024-01-01T09:00:00.000+0900"}, {29, u"2024-01-01T09:00:00.000+09:00"},
      {21, u""},                            {0, u""},
  };
  for (const Case& c : cases) {
    const CString text = OrbCommon::UnixTimeToIsoString(1704067200, c.type);
    EXPECT_EQ(text, CString(c.text)) << "type " << c.type;
    if (!text.IsEmpty()) {
      EXPECT_EQ(text.GetLength(), c.type);  // the type is the length
    }
  }
  // 1704034800 is nine hours (32400 seconds) before the new year in UTC, so it is midnight with
  // the offset and still the previous year without it.
  EXPECT_EQ(OrbCommon::UnixTimeToIsoString(1704034800, 25), CString(u"2024-01-01T00:00:00+09:00"));
  EXPECT_EQ(OrbCommon::UnixTimeToIsoString(1704034800, 20), CString(u"2023-12-31T15:00:00Z"));
}

TEST(IsoTime, FileTimeToIsoStringKeepsMillisecondsOnlyForType29) {
  // Counted in units of 100 ns since 1601, so the last seven digits, 1230000, are 0.123 seconds.
  const std::uint64_t ft = 133485408001230000ull;  // 2024-01-01T00:00:00.123 UTC
  EXPECT_EQ(OrbCommon::FileTimeToIsoString(ft, 29), CString(u"2024-01-01T09:00:00.123+09:00"));
  // Type 28 has room for milliseconds but always prints .000, even though this time has 123.
  EXPECT_EQ(OrbCommon::FileTimeToIsoString(ft, 28), CString(u"2024-01-01T09:00:00.000+0900"));
  EXPECT_EQ(OrbCommon::FileTimeToIsoString(ft, 20), CString(u"2024-01-01T00:00:00Z"));
  EXPECT_EQ(OrbCommon::FileTimeToIsoString(ft, 23), CString());
  EXPECT_EQ(OrbCommon::FileTimeToIsoString(0xFFFFFFFFFFFFFFFFull, 29), CString());  // past the calendar
}

TEST(IsoTime, ParseMonthNameDate) {
  constexpr std::int64_t kNewYear = 1704067200;
  // One second before year 1, so it can't be mistaken for an accepted date. It marks text of a
  // known shape with an impossible date, while 0 marks text whose shape isn't recognised.
  constexpr std::int64_t kInvalid = -62135596801;
  struct Case {
    const char16_t* text;
    std::int64_t value;
  };
  // The offset is subtracted to reach UTC: 09:00+09:00 is midnight, and 23:00-01:00 is midnight of
  // the next day. Fractions of a second are dropped. The form with a month name is as long as the
  // full ISO form, 29 characters, so length alone can't tell them apart.
  const Case cases[] = {
      {u"2024-01-01T09:00:00.000+09:00", kNewYear},
      {u"2024-01-01T09:00:00.000+0900", kNewYear},
      {u"2024-01-01T09:00:00+09:00", kNewYear},
      {u"2024-01-01T09:00:00+0900", kNewYear},
      {u"2024-01-01T09:00:00+09", kNewYear},
      {u"2024-01-01T00:00:00Z", kNewYear},
      {u"2023-12-31T23:00:00-01:00", kNewYear},
      {u"2024-01-01T00:00:00.5Z", kNewYear},
      {u"2024-01-01T00:00:00.5+09", kNewYear},  // the fraction comes first: the offset is ignored
      {u"2024-01-01T00:00:00.123Z", kNewYear},
      {u"2024-01-01T00:00:00+9", 0},            // 21 characters
      {u"2024-01-01T00:00:0Z", 0},              // 19
      {u"2024-01-01T00:00:00.000000+09:00", 0},  // 32
      {u"2024-01-01T00:00:00.12345Z", 0},       // 26
      {u"2024-01-01T00:00:00*09", 0},           // neither sign
      {u"2023-02-29T00:00:00Z", kInvalid},
      {u"2024-01-01T24:00:00Z", kInvalid},
      {u"2024-01-01T00:00:60Z", kInvalid},
      {u"2024-13-01T00:00:00Z", kInvalid},
      {u"0001-01-01T00:00:00+09:00", kInvalid},  // before year 1 once the offset is taken off
      {u"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {u"Mon, 01 Jan 2024 00:00:00 GMT", kNewYear},
      {u"Thu, 29 Feb 2024 12:00:00 UTC", 1709208000},
      {u"Sun, 06 Xyz 1994 08:49:37 GMT", kInvalid},  // an unknown month is never January
      {u"Sun, 06 nov 1994 08:49:37 GMT", kInvalid},  // names are case-sensitive
      {u"Sun, 06 eb. 1994 08:49:37 GMT", kInvalid},  // a part of a name is none
      {u"Sun, 31 Nov 1994 08:49:37 GMT", kInvalid},
      {u"Sun, 06 Nov 1994 08:49:37 GMTX", 0},       // 30 characters
      {u"Sunday, 6 Nov 1994 08:49 GMT", 0},         // 28 characters of letters
  };
  for (const Case& c : cases)
    EXPECT_EQ(OrbCommon::ParseMonthNameDate(c.text), c.value) << Narrow(c.text);
}

TEST(IsoTime, FormatFileSize) {
  struct Case {
    std::uint64_t bytes;
    bool wholeOnly;
    const char16_t* text;
  };
  // 2^60. The largest 64-bit value is one byte short of 16 of these, so scaling a remainder by 100
  // or 1000 before dividing could overflow at this size.
  const std::uint64_t EB = 1ull << 60;
  // The expected texts fit a fraction rounded to thousandths and then cut to two digits, with .00
  // left out. 1048575 bytes are 1023.999KB and print as 1023.99KB, while 1.9995MB rounds up to
  // 2.000 and prints as 2MB. With wholeOnly the fraction is simply cut, so the largest value gives
  // 15EB instead of 16EB.
  const Case cases[] = {
      {0, false, u"0Bytes"},
      {512, false, u"512Bytes"},
      {1023, false, u"1023Bytes"},
      {1024, false, u"1KB"},
      {1048575, false, u"1023.99KB"},
      {1048577, false, u"1MB"},
      {1572864, false, u"1.50MB"},
      {1572864, true, u"1MB"},
      {(1ull << 20) + 1048052, false, u"2MB"},
      {1610612736, false, u"1.50GB"},
      {3ull << 30, false, u"3GB"},
      {5ull << 40, false, u"5TB"},
      {(1ull << 50) + (1ull << 48), false, u"1.25PB"},
      // 1 EB and more: no overflow.
      {EB, false, u"1EB"},
      {EB + EB / 2, false, u"1.50EB"},
      {EB + EB / 4 * 3, false, u"1.75EB"},
      {15 * EB + EB / 100 * 33, false, u"15.33EB"},
      {0xFFFFFFFFFFFFFFFFull, false, u"16EB"},
      {0xFFFFFFFFFFFFFFFFull, true, u"15EB"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(OrbCommon::FormatFileSize(c.bytes, c.wholeOnly), CString(c.text)) << c.bytes << " " << c.wholeOnly;
}
