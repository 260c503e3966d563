/*
 * Checks how a time zone rule is found and read: from POSIX TZ text, from the footer of a zone
 * file, from the choice between TZ and the system zone, and finally by the calendar computed with
 * it. Every rule is flattened to sixteen integers, so one comparison covers all its fields and a
 * failure prints them. The fixture gives the file tests a temporary folder and puts TZ back
 * afterwards, because the variable belongs to the whole process. Expected values come from the
 * installed zone database, so a change of law in one of the zones used can change them.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "OrbCommon/Calendar.h"
#include "OrbCommon/TimeZoneSource.h"
#include "testsupport/TempDir.h"

using namespace OrbCommon;
namespace fs = std::filesystem;

namespace {

const std::string kZoneInfo = "/usr/share/zoneinfo";

using Fields = std::array<INT32, 16>;

// The order is positional and must match the constants below: flag, three biases, then month,
// weekday, week, hour, minute and second of the start of daylight time, and the same six for its
// end.
Fields FieldsOf(const TimeZoneRule& r) {
  return {r.hasDaylight,       r.bias,          r.standardBias,      r.daylightBias,
          r.daylightMonth,     r.daylightDayOfWeek, r.daylightWeek,  r.daylightHour,
          r.daylightMinute,    r.daylightSecond, r.standardMonth,    r.standardDayOfWeek,
          r.standardWeek,      r.standardHour,  r.standardMinute,    r.standardSecond};
}

// A file that cannot be opened gives an empty string, not an error, so callers that index into the
// result must check its size first.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& path, const std::string& data) {
  // Truncation matters where a path is written again: a shorter text must not keep the tail of the
  // longer one before it.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

// A private folder for zone files, removed afterwards; TZ is restored.
class TimeZoneSource : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Copied at once, since a later setenv may invalidate the pointer. It also comes before the
    // check below, because TearDown runs even after a failed SetUp and would otherwise unset a TZ
    // that had been set.
    if (tz) savedTz_ = tz;
    m_tempDir = std::make_unique<testsupport::TempDir>("orbtz");
    ASSERT_FALSE(m_tempDir->Path().empty());
    dir_ = m_tempDir->Path();
  }
  void TearDown() override {
    if (savedTz_)
      ::setenv("TZ", savedTz_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
    std::error_code ignored;
    // The overload with an error code does not throw, so a failed removal cannot fail the test.
    fs::remove_all(dir_, ignored);
  }
  fs::path CopyZone(const std::string& zone, const std::string& name) {
    const fs::path target = dir_ / name;
    WriteAll(target, ReadAll(kZoneInfo + "/" + zone));
    return target;
  }

  std::unique_ptr<testsupport::TempDir> m_tempDir;
  fs::path dir_;
  // Empty optional means TZ was not set. That differs from an empty string, which selects UTC
  // instead of the system zone.
  std::optional<std::string> savedTz_;
};

// Bias counts minutes west of UTC, so New York is 5 * 60 = 300, and daylight time adds -60 to it.
// It starts in month 3 on weekday 0 (Sunday) of week 2 at 2:00 and ends on the first Sunday of
// month 11.
const Fields kNewYork = {1, 300, 0, -60, 3, 0, 2, 2, 0, 0, 11, 0, 1, 2, 0, 0};
// In the south daylight time starts late in the year and ends early in the next, so the start
// month, 10, is greater than the end month, 4.
const Fields kSydney = {1, -600, 0, -60, 10, 0, 1, 2, 0, 0, 4, 0, 1, 3, 0, 0};
const Fields kTokyo = {0, -540, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const Fields kUtc = {};

}  // namespace

TEST(PosixTimeZone, RulesMapOntoTheSixteenFields) {
  // Without an offset of its own, daylight time is one hour ahead; with "PST8PDT7:30" the
  // difference is 450 - 480 = -30. A change without a time happens at 2:00. Hours outside the day,
  // such as 24, 26 and -1, are kept as written and not carried into another day.
  const struct {
    const char* tz;
    Fields fields;
    // False where a daylight name comes without dates: the parse still succeeds, but only the
    // standard offset is known. Dates in a form the fields cannot hold count as complete.
    bool complete;
  } cases[] = {
      {"EST5EDT,M3.2.0,M11.1.0", kNewYork, true},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", kSydney, true},
      {"JST-9", kTokyo, true},
      {"<+09>-9", kTokyo, true},
      {"UTC0", kUtc, true},
      {"CET-1CEST,M3.5.0,M10.5.0/3", {1, -60, 0, -60, 3, 0, 5, 2, 0, 0, 10, 0, 5, 3, 0, 0}, true},
      {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",
       {1, -630, 0, -30, 10, 0, 1, 2, 0, 0, 4, 0, 1, 2, 0, 0}, true},
      {"<-04>4<-03>,M9.1.6/24,M4.1.6/24", {1, 240, 0, -60, 9, 6, 1, 24, 0, 0, 4, 6, 1, 24, 0, 0}, true},
      {"IST-2IDT,M3.4.4/26,M10.5.0", {1, -120, 0, -60, 3, 4, 4, 26, 0, 0, 10, 0, 5, 2, 0, 0}, true},
      {"<-02>2<-01>,M3.5.0/-1,M10.5.0/0", {1, 120, 0, -60, 3, 0, 5, -1, 0, 0, 10, 0, 5, 0, 0, 0}, true},
      {"PST8PDT7:30,M3.2.0/2:30:15,M11.1.0/+1",
       {1, 480, 0, -30, 3, 0, 2, 2, 30, 15, 11, 0, 1, 1, 0, 0}, true},
      {"<-0330>+3:30", {0, 210, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
      // Daylight rules the fields cannot express keep the standard offset only.
      {"EST5EDT,J60,J300", {0, 300}, true},
      {"EST5EDT,59/2,300", {0, 300}, true},
      {"EST5EDT,M3.2.0,J300", {0, 300}, true},
      {"EST5EDT", {0, 300}, false},
      {"EST5EDT4", {0, 300}, false},
      // The same offset twice is no daylight period.
      {"AAA3BBB3,M3.2.0,M11.1.0", {0, 180, 0, 0, 3, 0, 2, 2, 0, 0, 11, 0, 1, 2, 0, 0}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    TimeZoneRule rule;
    // Starts as the opposite of the expected value, so a parser that never sets it fails the case.
    bool complete = !c.complete;
    ASSERT_TRUE(Details::ParsePosixTimeZone(c.tz, &rule, &complete));
    EXPECT_EQ(FieldsOf(rule), c.fields);
    EXPECT_EQ(complete, c.complete);
  }
}

TEST(PosixTimeZone, MalformedRulesAreRefused) {
  // Many of these lie just past a limit: hour 25, minute 60, month 0 or 13, week 0 or 6, weekday
  // 7, change hour 168. J days run from 1 to 365 and plain days from 0 to 365, so J0, J366 and 366
  // are out. Names need three characters, which "ES" and "<+9>" lack.
  const char* cases[] = {
      "",
      "Europe/Berlin",
      "UTC",
      "EST",
      "ES5",
      "EST25",
      "EST5:60",
      "<+09-9",
      "<+9>-9",
      "EST5EDT,M13.1.0,M11.1.0",
      "EST5EDT,M0.1.0,M11.1.0",
      "EST5EDT,M3.6.0,M11.1.0",
      "EST5EDT,M3.0.0,M11.1.0",
      "EST5EDT,M3.2.7,M11.1.0",
      "EST5EDT,M3.2.0",
      "EST5EDT,M3.2.0,M11.1.0x",
      "EST5EDT,M3.2.0/168,M11.1.0",
      "EST5EDT,J0,J300",
      "EST5EDT,J366,J300",
      "EST5EDT,366,300",
      "EST5EDT;M3.2.0,M11.1.0",
  };
  for (const char* tz : cases) {
    SCOPED_TRACE(tz);
    TimeZoneRule rule;
    // Filled with garbage so that the zeros expected below can only come from the parser, which
    // must clear the rule even when it refuses the text.
    std::memset(&rule, 0x5A, sizeof rule);
    EXPECT_FALSE(Details::ParsePosixTimeZone(tz, &rule));
    EXPECT_EQ(FieldsOf(rule), kUtc);
  }
}

TEST_F(TimeZoneSource, FooterOfRealZoneFiles) {
  const struct {
    const char* zone;
    const char* footer;
  } cases[] = {
      {"America/New_York", "EST5EDT,M3.2.0,M11.1.0"},
      {"Australia/Sydney", "AEST-10AEDT,M10.1.0,M4.1.0/3"},
      {"Asia/Tokyo", "JST-9"},
      {"Etc/UTC", "UTC0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    std::string footer;
    ASSERT_TRUE(Details::ReadTimeZoneFileFooter(kZoneInfo + "/" + c.zone, &footer));
    // The footer comes back without the newlines that enclose it in the file.
    EXPECT_EQ(footer, c.footer);
  }
}

TEST_F(TimeZoneSource, DamagedZoneFilesHaveNoFooter) {
  const std::string real = ReadAll(kZoneInfo + "/America/New_York");
  // Guards the indexing below, as an unreadable zone file would give an empty string here.
  ASSERT_GT(real.size(), 100u);
  std::string version1 = real;
  // Byte 4 of the header holds the version, and zero means version 1, a format that has no footer.
  version1[4] = '\0';
  std::string badSecondHeader = real;
  // The search starts past the first header's own mark. The second header opens the 64-bit data,
  // and the footer follows that data.
  const std::size_t second = real.find("TZif", 4);
  ASSERT_NE(second, std::string::npos);
  badSecondHeader[second] = 'X';
  std::string hugeCount = real;
  // This is the high byte of a big-endian 32-bit count, which becomes at least 0x7F000000, over
  // two billion entries. A reader that trusts it would skip far beyond the end of the data.
  hugeCount[32] = '\x7f';  // transition count of the first block

  const struct {
    const char* what;
    std::string data;
  } cases[] = {
      {"empty", ""},
      {"not TZif", "this is a text file, not a zone\n"},
      {"header only", real.substr(0, 44)},
      {"truncated before the footer", real.substr(0, real.size() - 10)},
      {"footer without its last newline", real.substr(0, real.size() - 1)},
      {"version 1", version1},
      {"bad second header", badSecondHeader},
      {"counts beyond the file", hugeCount},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = dir_ / "zone";
    WriteAll(path, c.data);
    std::string footer = "unchanged";
    EXPECT_FALSE(Details::ReadTimeZoneFileFooter(path.string(), &footer));
  }
  std::string footer;
  EXPECT_FALSE(Details::ReadTimeZoneFileFooter((dir_ / "missing").string(), &footer));
  // On Linux a folder can be opened for reading and fails only at the read, unlike the missing
  // file above.
  EXPECT_FALSE(Details::ReadTimeZoneFileFooter(dir_.string(), &footer));  // a folder
}

TEST_F(TimeZoneSource, RuleSourcesInOrder) {
  // Sydney serves as the system zone because no TZ value below names it, so a fall back to the
  // system file shows in the result.
  const std::string localTime = CopyZone("Australia/Sydney", "localtime").string();
  const std::string tokyoPath = kZoneInfo + "/Asia/Tokyo";
  const fs::path textFile = dir_ / "text";
  WriteAll(textFile, "not a zone file\n");
  // "EST5EDT" also parses as a rule without dates, which would give {0, 300}; New York's fields
  // show that the zone file of that name wins. "XYZ5ABC" has no file, so its bare offset is used.
  const struct {
    const char* what;
    std::optional<std::string> tz;
    Fields fields;
  } cases[] = {
      {"TZ unset: the system zone file", std::nullopt, kSydney},
      {"empty TZ: UTC", "", kUtc},
      {"a POSIX rule as it stands", "EST5EDT,M3.2.0,M11.1.0", kNewYork},
      {"a zone name", "America/New_York", kNewYork},
      {"a zone name after a colon", ":Asia/Tokyo", kTokyo},
      {"an absolute path after a colon", ":" + tokyoPath, kTokyo},
      {"an absolute path", tokyoPath, kTokyo},
      {"a zone file named like a rule", "EST5EDT", kNewYork},
      {"a rule without dates and without a file", "XYZ5ABC", {0, 300}},
      {"an unknown zone: the system zone", "No/Such_Zone", kSydney},
      {"a lone colon: the system zone", ":", kSydney},
      {"a file that is not a zone: the system zone", ":" + textFile.string(), kSydney},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TimeZoneRule rule;
    std::memset(&rule, 0x5A, sizeof rule);
    Details::ResolveTimeZoneRule(c.tz ? c.tz->c_str() : nullptr, kZoneInfo, localTime, &rule);
    EXPECT_EQ(FieldsOf(rule), c.fields);
  }

  TimeZoneRule rule;
  Details::ResolveTimeZoneRule(nullptr, kZoneInfo, (dir_ / "no-localtime").string(), &rule);
  EXPECT_EQ(FieldsOf(rule), kUtc);
}

TEST_F(TimeZoneSource, CurrentRuleFollowsChangesOfTheZone) {
  TimeZoneRule rule;
  ::setenv("TZ", "AEST-10AEDT,M10.1.0,M4.1.0/3", 1);
  // No tzset comes before the call, so the new value of TZ must be noticed without it.
  GetCurrentTimeZoneRule(&rule);
  EXPECT_EQ(FieldsOf(rule), kSydney);

  ::setenv("TZ", "JST-9", 1);
  GetCurrentTimeZoneRule(&rule);
  EXPECT_EQ(FieldsOf(rule), kTokyo);

  // The zone file TZ names is rewritten in place: the next call sees it.
  const fs::path zone = CopyZone("America/New_York", "zone");
  ::setenv("TZ", (":" + zone.string()).c_str(), 1);
  GetCurrentTimeZoneRule(&rule);
  EXPECT_EQ(FieldsOf(rule), kNewYork);
  GetCurrentTimeZoneRule(&rule);
  EXPECT_EQ(FieldsOf(rule), kNewYork);

  WriteAll(zone, ReadAll(kZoneInfo + "/Australia/Sydney"));
  // Two writes close together can carry the same modification time, so it is moved a minute ahead
  // to make the rewrite visible. The access time stays as it is.
  const struct timespec later[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 60, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, zone.c_str(), later, 0), 0);
  GetCurrentTimeZoneRule(&rule);
  EXPECT_EQ(FieldsOf(rule), kSydney);

  ::setenv("TZ", "", 1);
  GetCurrentTimeZoneRule(&rule);
  EXPECT_EQ(FieldsOf(rule), kUtc);
}

// The calendar under rules read from real zone files agrees with the C
// library's own local time, half-hour by half-hour through years after the
// files' explicit transitions, where the C library applies the same rule.
TEST_F(TimeZoneSource, LocalTimeAgreesWithTheCLibrary) {
  // Lord Howe shifts by half an hour only, Santiago, Jerusalem and Nuuk have change hours outside
  // 0 to 23, and Tokyo has no daylight time.
  const char* zones[] = {"America/New_York", "Australia/Sydney", "Europe/Berlin",
                         "Pacific/Auckland", "Australia/Lord_Howe", "America/Santiago",
                         "Asia/Jerusalem",   "America/Nuuk",     "Asia/Tokyo"};
  // Start included, end excluded, in UTC seconds. Each range is 31622400 seconds or 366 days,
  // which makes 17568 half-hour steps.
  const INT64 ranges[][2] = {{2208988800, 2240611200},   // 2040
                             {2335219200, 2366841600}};  // 2044, a leap year
  for (const char* zone : zones) {
    SCOPED_TRACE(zone);
    TimeZoneRule rule;
    // With no system file to fall back on, a zone that cannot be read ends as UTC and shows up as
    // mismatches, instead of taking the machine's own zone.
    Details::ResolveTimeZoneRule(zone, kZoneInfo, "/nonexistent", &rule);
    ::setenv("TZ", zone, 1);
    ::tzset();
    int mismatches = 0;
    for (const auto& range : ranges) {
      // The count runs on across both ranges, so a wrong rule gives five reports for a zone and
      // not thousands.
      for (INT64 t = range[0]; t < range[1] && mismatches < 5; t += 1800) {
        const time_t tt = static_cast<time_t>(t);
        struct tm expected {};
        ASSERT_NE(::localtime_r(&tt, &expected), nullptr);
        struct tm actual {};
        TimeToCalendar(&actual, &t, &rule);
        const bool same = actual.tm_year == expected.tm_year && actual.tm_mon == expected.tm_mon &&
                          actual.tm_mday == expected.tm_mday && actual.tm_hour == expected.tm_hour &&
                          actual.tm_min == expected.tm_min && actual.tm_sec == expected.tm_sec &&
                          actual.tm_wday == expected.tm_wday && actual.tm_yday == expected.tm_yday &&
                          actual.tm_isdst == expected.tm_isdst;
        if (!same) {
          ++mismatches;
          // Both asctime calls return the same static buffer; this works because the first text is
          // streamed before the second call overwrites it.
          ADD_FAILURE() << "at " << t << ": " << std::asctime(&actual) << " vs C library "
                        << std::asctime(&expected);
          continue;
        }
        // When daylight time ends, an hour of clock readings occurs twice, such as 1:30 in New
        // York. The copied tm_isdst tells the two apart, so the way back must give exactly t.
        struct tm back = actual;
        EXPECT_EQ(CalendarToTime(&back, &rule), t);
      }
    }
  }
}
