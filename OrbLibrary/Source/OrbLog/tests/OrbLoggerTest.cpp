/*
 * Drives OrbLogger with two spdlog loggers that print into string streams and a capture sink, then
 * compares the lines and records that come out. One write takes two routes: to the loggers, which
 * are held back by the tag filter and their own level, and to the sinks, which are not. The logger
 * list and the tag filter are process-wide, so the fixture replaces or resets them around each
 * test, while the sink registry belongs to the test. The plain tests at the end cover level names,
 * source locations, sink dispatch and attributes without that fixture.
 */
#include <gtest/gtest.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ostream_sink.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "Capture.h"
#include "OrbLog/OrbLog.h"
#include "OrbLog/OrbLogLoggers.h"
#include "Platform/Sync/ThreadId.h"

namespace {

// Puts a backslash before each character that has a meaning in a regular expression, so
// "a.cpp(3,5)" becomes "a\.cpp\(3,5\)" and matches only itself. In the replacement, $& stands for
// the character found.
std::string Escape(const std::string& text) { return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)"); }

// The two loggers over string streams, with the layouts of the real ones, and
// a sink registry of the test's own.
class OrbLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be saved before the clear below. TearDown puts the list back, because the loggers made
    // here write to streams that die with the fixture.
    saved_ = g_orbLogLoggers;
    g_orbLogLoggers.clear();
    // The debugger logger goes first: LoggerListDecidesTheLines cuts the list to one entry and
    // expects this one to remain. Its bare "%v" adds nothing, so the time, thread and level in its
    // lines are part of the message it receives.
    g_orbLogLoggers.push_back(MakeLogger("test-debugger", debugger_, "%v"));
    g_orbLogLoggers.push_back(MakeLogger("test-file", file_, "[%T.%e][%t][%l]%v"));
    sinks_.Append(new CaptureSink(&records_));
    OrbLog::GetEnabledTags() = OrbLog::EnabledTags{};
  }
  void TearDown() override {
    g_orbLogLoggers = saved_;
    OrbLog::GetEnabledTags() = OrbLog::EnabledTags{};
  }

  static std::shared_ptr<spdlog::logger> MakeLogger(const char* name, std::ostringstream& out, const char* pattern) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    // The line end is passed in explicitly, because the formatter would otherwise use the
    // platform's own; the tests expect CR LF.
    sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(pattern, spdlog::pattern_time_type::local,
                                                                    OrbLog::kLogLineEnd));
    auto logger = std::make_shared<spdlog::logger>(name, sink);
    // Lets every level through, so a line goes missing only when the code under test, or a test
    // that raises the level, holds it back.
    logger->set_level(spdlog::level::trace);
    return logger;
  }

  // The prefix "<file>(<line>,<column>): " of a debugger line.
  static std::string Site(const std::source_location& at) {
    // Escaped because the parentheses and the dots of the path would otherwise act as regex
    // syntax.
    return Escape(std::string(at.file_name()) + "(" + std::to_string(at.line()) + "," + std::to_string(at.column()) +
                  "): ");
  }
  // Both the debugger line and spdlog's %t in the file line must show this number.
  static std::string Thread() { return std::to_string(GetCurrentThreadId()); }
  // The file line carries just the last path component and the line, where Site has the full path
  // and the column.
  static std::string FileSite(const std::source_location& at) {
    return Escape("[OrbLoggerTest.cpp:" + std::to_string(at.line()) + "]");
  }

  std::ostringstream debugger_;
  std::ostringstream file_;
  // Declared before sinks_ and so destroyed after it: the sink in that registry points here.
  std::vector<CapturedRecord> records_;
  OrbLog::OrbLogSinks sinks_;
  std::vector<std::shared_ptr<spdlog::logger>> saved_;
};

TEST_F(OrbLoggerTest, DebuggerAndFileLinesWithTag) {
  const auto at = std::source_location::current();
  OrbLogger(&sinks_, u"Sync", true, at).Write(OrbLog::LogLevel::Warn, "Upload {}", u"failed");
  EXPECT_TRUE(std::regex_match(
      debugger_.str(), std::regex(Site(at) + R"(\[\d\d:\d\d:\d\d\]\[)" + Thread() + R"(\]\[Sync\]\[WARN\]Upload failed\r\n)")))
      << debugger_.str();
  // Time, thread and level come from the logger's pattern here, so the level reads "warning",
  // spdlog's name for it, where the debugger line says WARN.
  EXPECT_TRUE(std::regex_match(
      file_.str(), std::regex(R"(\[\d\d:\d\d:\d\d\.\d{3}\]\[)" + Thread() + R"(\]\[warning\])" + FileSite(at) +
                              R"(\[Sync\]Upload failed\r\n)")))
      << file_.str();
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_EQ(records_[0].level, 3);
  EXPECT_EQ(records_[0].tag, u"Sync");
  // A sink gets the bare message; tag, level and line arrive as separate values.
  EXPECT_EQ(records_[0].message, u"Upload failed");
  EXPECT_EQ(records_[0].line, at.line());
}

TEST_F(OrbLoggerTest, LinesWithoutTagLoseOneField) {
  const auto at = std::source_location::current();
  // An empty tag removes its whole bracket pair from both lines; no "[]" is left behind.
  OrbLogger(&sinks_, u"", true, at).Write(OrbLog::LogLevel::Info, "plain");
  EXPECT_TRUE(std::regex_match(debugger_.str(),
                               std::regex(Site(at) + R"(\[\d\d:\d\d:\d\d\]\[)" + Thread() + R"(\]\[INFO\]plain\r\n)")))
      << debugger_.str();
  EXPECT_TRUE(std::regex_match(file_.str(), std::regex(R"(\[\d\d:\d\d:\d\d\.\d{3}\]\[)" + Thread() + R"(\]\[info\])" +
                                                       FileSite(at) + R"(plain\r\n)")))
      << file_.str();
}

TEST_F(OrbLoggerTest, UtcFormCarriesSevenDecimals) {
  const auto at = std::source_location::current();
  OrbLogger logger(&sinks_, u"Sync", true, at);
  logger.utc = true;
  logger.Write(OrbLog::LogLevel::Error, "x");
  EXPECT_TRUE(std::regex_match(debugger_.str(), std::regex(Site(at) + R"(\[UTC \d\d:\d\d:\d\d\.\d{7}\]\[)" + Thread() +
                                                           R"(\]\[Sync\]\[ERROR\]x\r\n)")))
      << debugger_.str();
}

TEST_F(OrbLoggerTest, LocalTimeFollowsTheZoneRule) {
  const char* old = std::getenv("TZ");
  // Copied before the zone is changed, since setenv may invalidate the text that getenv returned.
  const std::string saved = old ? old : "";
  ::setenv("TZ", "JST-9", 1);
  // 2025-03-14 05:03:07.9 UTC.
  const auto time = std::chrono::system_clock::time_point(std::chrono::seconds(1741928587)) +
                    std::chrono::milliseconds(900);
  // POSIX counts zone offsets westward, so "-9" means nine hours ahead of UTC: 05:03:07 becomes
  // 14:03:07. The extra 0.9 seconds are cut off, not rounded up to :08.
  EXPECT_EQ(U8(OrbLog::FormatLocalTime(time, u"%T")), "14:03:07");
  EXPECT_EQ(U8(OrbLog::FormatLocalTime(time, u"%Y-%m-%d")), "2025-03-14");
  // An unset TZ and an empty one mean different things, so a variable that was missing is removed
  // again.
  if (old) ::setenv("TZ", saved.c_str(), 1); else ::unsetenv("TZ");
}

TEST_F(OrbLoggerTest, TagFilterLimitsOnlyTheLoggers) {
  auto& filter = OrbLog::GetEnabledTags();
  filter.allTagsEnabled = false;
  // The filter holds the lower-case form, and "Sync" and "SYNC" both match it. The comparison does
  // not trim, so "sync " is refused, while an empty tag passes without being listed.
  filter.tags = {u"sync"};
  struct Case {
    const char16_t* tag;
    bool reachesLoggers;
  } cases[] = {{u"Sync", true}, {u"SYNC", true}, {u"Other", false}, {u"", true}, {u"sync ", false}};
  for (const auto& c : cases) {
    // The streams and records pile up across writes, so each case starts by emptying them.
    debugger_.str("");
    file_.str("");
    records_.clear();
    OrbLogger(&sinks_, c.tag).Write(OrbLog::LogLevel::Warn, "m");
    EXPECT_EQ(!debugger_.str().empty(), c.reachesLoggers) << U8(c.tag);
    EXPECT_EQ(!file_.str().empty(), c.reachesLoggers) << U8(c.tag);
    // The sink gets its record in all five cases, also where the filter keeps the loggers silent.
    ASSERT_EQ(records_.size(), 1u) << U8(c.tag);
    EXPECT_EQ(records_[0].tag, c.tag);
  }
}

TEST_F(OrbLoggerTest, DisabledObjectWritesNothing) {
  OrbLogger(&sinks_, u"Sync", false).Write(OrbLog::LogLevel::Critical, "m {}", 1);
  // Two placeholders without arguments would give a critical record on an enabled object; a
  // disabled one does not even report that.
  OrbLogger(&sinks_, u"Sync", false).Write(OrbLog::LogLevel::Critical, "bad {} {}");
  EXPECT_EQ(debugger_.str(), "");
  EXPECT_EQ(file_.str(), "");
  EXPECT_TRUE(records_.empty());
}

TEST_F(OrbLoggerTest, FormatErrorBecomesOneCriticalRecord) {
  const auto at = std::source_location::current();
  OrbLogger(&sinks_, u"Sync", true, at).Write(OrbLog::LogLevel::Info, "{} and {}", u"one");
  // The error record takes the place of the message, which is not sent as well.
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_EQ(records_[0].level, 5);
  // The tag moves into the message text and the field stays empty. The record still points at the
  // caller's line.
  EXPECT_EQ(records_[0].tag, u"");
  EXPECT_EQ(records_[0].line, at.line());
  EXPECT_EQ(U8(records_[0].message),
            "Exception in OrbLogger (Error: argument not found, Tag: Sync, Formatter: \"{} and {}\", Number of "
            "arguments : 1)");
  // In this regex syntax "." does not match CR or LF, so ".*" stops before the line end.
  EXPECT_TRUE(std::regex_match(debugger_.str(), std::regex(Site(at) + R"(\[\d\d:\d\d:\d\d\]\[)" + Thread() +
                                                           R"(\]\[CRITICAL\]Exception in OrbLogger .*\r\n)")))
      << debugger_.str();
  EXPECT_NE(file_.str().find("[critical][OrbLoggerTest.cpp:"), std::string::npos) << file_.str();
  EXPECT_EQ(file_.str().find("[Sync]"), std::string::npos);
}

TEST_F(OrbLoggerTest, FormatErrorPassesEvenAFilteredTag) {
  OrbLog::GetEnabledTags().allTagsEnabled = false;
  // "d" is a format for integers, so text makes it fail. The tag is not enabled, but the error
  // record carries an empty one, which the filter lets through.
  OrbLogger(&sinks_, u"Hidden").Write(OrbLog::LogLevel::Info, "{:d}", u"text");
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_EQ(records_[0].level, 5);
  EXPECT_NE(debugger_.str().find("Tag: Hidden, Formatter: \"{:d}\", Number of arguments : 1)"), std::string::npos)
      << debugger_.str();
}

TEST_F(OrbLoggerTest, LoggerListDecidesTheLines) {
  // Keeps the first entry, the debugger logger, and drops the file logger.
  g_orbLogLoggers.resize(1);
  OrbLogger(&sinks_, u"Sync").Write(OrbLog::LogLevel::Warn, "one");
  EXPECT_NE(debugger_.str(), "");
  EXPECT_EQ(file_.str(), "");
  debugger_.str("");
  g_orbLogLoggers.clear();
  OrbLogger(&sinks_, u"Sync").Write(OrbLog::LogLevel::Warn, "two");
  EXPECT_EQ(debugger_.str(), "");
  // Both writes reached the sink, the second one with no logger left at all.
  ASSERT_EQ(records_.size(), 2u);
  EXPECT_EQ(records_[1].message, u"two");
}

TEST_F(OrbLoggerTest, LoggerLevelDropsLowerRecordsButSinksStillGetThem) {
  for (auto& logger : g_orbLogLoggers) logger->set_level(spdlog::level::warn);
  OrbLogger(&sinks_, u"Sync").Write(OrbLog::LogLevel::Info, "low");
  EXPECT_EQ(debugger_.str(), "");
  EXPECT_EQ(file_.str(), "");
  EXPECT_EQ(records_.size(), 1u);
}

TEST_F(OrbLoggerTest, WantsALevelWhenALoggerOrASinkWouldTakeIt) {
  OrbLog::OrbLogSinks criticalSinks;
  std::vector<CapturedRecord> critical;
  criticalSinks.Append(new CaptureSink(&critical, 5));
  // Loggers from Error up and a sink from Critical up: Warn has no taker, Error has the loggers
  // alone, and Critical has both.
  for (auto& logger : g_orbLogLoggers) logger->set_level(spdlog::level::err);
  EXPECT_TRUE(OrbLogger(&sinks_, u"Sync").Wants(OrbLog::LogLevel::Debug)) << "the sink takes every level";
  EXPECT_FALSE(OrbLogger(&criticalSinks, u"Sync").Wants(OrbLog::LogLevel::Warn));
  EXPECT_TRUE(OrbLogger(&criticalSinks, u"Sync").Wants(OrbLog::LogLevel::Error)) << "the loggers' level";
  // The tag list is empty, so "Sync" is now refused by the loggers. Error loses its only taker,
  // while Critical still has the sink.
  OrbLog::GetEnabledTags().allTagsEnabled = false;
  EXPECT_FALSE(OrbLogger(&criticalSinks, u"Sync").Wants(OrbLog::LogLevel::Error)) << "the tag filter limits the loggers";
  EXPECT_TRUE(OrbLogger(&criticalSinks, u"Sync").Wants(OrbLog::LogLevel::Critical)) << "but not the sinks";
  EXPECT_FALSE(OrbLogger(&sinks_, u"Sync", false).Wants(OrbLog::LogLevel::Critical)) << "a disabled object";
  g_orbLogLoggers.clear();
  // No loggers and a null registry: nothing is left that could take a record, so even Critical is
  // unwanted.
  EXPECT_FALSE(OrbLogger(static_cast<OrbLog::OrbLogSinks*>(nullptr), u"Sync").Wants(OrbLog::LogLevel::Critical));
}

TEST_F(OrbLoggerTest, ArgumentKinds) {
  const char16_t* cstr = u"c-string";
  // One placeholder per kind of argument. 255 in "{:08X}" is padded to 000000FF, and 1 << 40 needs
  // more than 32 bits, so a narrowed integer would show.
  OrbLogger(&sinks_, u"T").Info("{}|{}|{}|{}|{}|{}|0x{:08X}|{}", std::u16string(u"w\u00E9"), std::u16string_view(u"v"),
                                cstr, std::filesystem::path("/tmp/a b"),
                                std::error_code(2, std::generic_category()), -5, 255u, std::int64_t(1) << 40);
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_EQ(U8(records_[0].message),
            "w\u00E9|v|c-string|/tmp/a b|No such file or directory(2)|-5|0x000000FF|1099511627776");
  OrbLogger(&sinks_, u"T").Warn(u"wide {} format", u"\u00E9");
  EXPECT_EQ(records_.back().message, u"wide \u00E9 format");
  EXPECT_EQ(records_.back().level, 3);
}

TEST_F(OrbLoggerTest, SinkMinimumLevel) {
  std::vector<CapturedRecord> warnAndUp;
  sinks_.Append(new CaptureSink(&warnAndUp, 3));
  // Runs two steps past Critical (5) to see what becomes of levels 6 and 7.
  for (int level = 0; level <= 7; ++level) {
    OrbLogger(&sinks_, u"L").Write(static_cast<OrbLog::LogLevel>(level), "{}", level);
  }
  std::vector<int> all, high;
  for (const auto& r : records_) all.push_back(r.level);
  for (const auto& r : warnAndUp) high.push_back(r.level);
  EXPECT_EQ(all, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(high, (std::vector<int>{3, 4, 5}));
  // Level 6 prints its name in the debugger line, but no sink takes it.
  EXPECT_NE(debugger_.str().find("[L][OFF]6"), std::string::npos);
  // The file logger names 6 and 7 (past spdlog's own levels) alike.
  const std::string file = file_.str();
  size_t offLines = 0;
  // Each search starts one character after the last hit, so the same "[off]" is not counted twice.
  for (size_t at = file.find("[off]"); at != std::string::npos; at = file.find("[off]", at + 1)) ++offLines;
  EXPECT_EQ(offLines, 2u) << file;
}

TEST(LevelName, Table) {
  // The last two cases lie just outside the table on either side and must give an empty name.
  const std::pair<int, const char*> cases[] = {{0, "TRACE"}, {1, "DEBUG"}, {2, "INFO"},  {3, "WARN"},  {4, "ERROR"},
                                               {5, "CRITICAL"}, {6, "OFF"}, {7, "N_LEVELS"}, {8, ""}, {-1, ""}};
  for (const auto& [level, name] : cases) EXPECT_EQ(U8(OrbLog::GetLevelName(level)), name) << level;
}

TEST(SourceLocation, LastComponentAndLine) {
  // A slash, a backslash or a drive colon ends the directory part, also when they are mixed. A
  // path that ends in a separator leaves an empty name, so "C:\" gives ":446".
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\src\\Engine.cpp", "Engine.cpp:446"}, {"/home/dev/src/Engine.cpp", "Engine.cpp:446"},
      {"D:Engine.cpp", "Engine.cpp:446"},       {"Engine.cpp", "Engine.cpp:446"},
      {"src/sub\\Engine.cpp", "Engine.cpp:446"}, {"C:\\", ":446"},
  };
  for (const auto& [file, text] : cases) EXPECT_EQ(U8(OrbLog::Details::FormatFileAndLine(file, 446)), text) << file;
  const auto here = std::source_location::current();
  EXPECT_EQ(U8(OrbLog::FormatSourceLocation(here)), "OrbLoggerTest.cpp:" + std::to_string(here.line()));
}

TEST(SinkInterface, WriteDispatchesByLevel) {
  std::vector<CapturedRecord> got;
  // The minimum of -3 lies below every level written, so the sink's own limit holds nothing back.
  // Levels -2, 6 and 7 are missing from the result because Write does not pass them on.
  CaptureSink sink(&got, -3);
  const auto here = std::source_location::current();
  for (int level : {-2, 0, 1, 2, 3, 4, 5, 6, 7}) sink.Write(level, u"t", u"m", here);
  std::vector<int> levels;
  for (const auto& r : got) levels.push_back(r.level);
  EXPECT_EQ(levels, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(TesselAttributes, SourceLocationAndTag) {
  const auto here = std::source_location::current();
  const auto attributes = MakeTesselAttributes(u"Sync\u00E9", here);
  ASSERT_EQ(attributes.size(), 2u);
  EXPECT_EQ(attributes.begin()->first, "SourceLocation");
  // The attribute keeps the full path and the column, where FormatSourceLocation gives the file
  // name and line alone.
  EXPECT_EQ(attributes.at("SourceLocation"), std::string(here.file_name()) + "(" + std::to_string(here.line()) + "," +
                                                 std::to_string(here.column()) + ")");
  EXPECT_EQ(attributes.at("Tag"), "Sync\xC3\xA9");
}

}  // namespace
