/*
 * Checks the logging setup with real files in temporary folders: the daily file's name, layout,
 * rotation and permissions, replacement and failure of InitLoggers, and the loading of tag files.
 * Further tests cover the debugger sink, the order of tags and FlushAll. The InitLoggers tests
 * work on the program's own logger list and spdlog's registry, which outlive a single test, so
 * their fixture empties both afterwards. What FlushAll's test adds to the sink registry stays
 * there for the rest of the process.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "Capture.h"
#include "OrbLog/OrbLog.h"
#include "OrbLog/OrbLogLoggers.h"
#include "Platform/Debug/Debug.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;

namespace {

// A fresh temporary folder, removed afterwards; `Win` gives the Windows form.
class TempFolder {
 public:
  TempFolder() : dir_("orblog"), path_(dir_.Path()) {}
  const fs::path& path() const { return path_; }
  std::u16string Win(const std::string& relative) const {
    return Platform::FromNativePath(path_.string()) + u"\\" + Platform::Utf8ToUtf16(relative);
  }

 private:
  // Must stay ahead of path_, whose initialiser reads it; members are initialised in the order of
  // declaration.
  testsupport::TempDir dir_;
  fs::path path_;
};

// Opened in binary mode so that the CR LF line ends reach the checks unchanged.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The sink puts the local date before the extension, so "OrbLog.txt" becomes "OrbLog_", the date
// and ".txt".
std::string DayName(std::chrono::system_clock::time_point time) {
  const std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  ::localtime_r(&t, &local);
  char buf[32];
  std::strftime(buf, sizeof(buf), "OrbLog_%Y-%m-%d.txt", &local);
  return buf;
}

class InitLoggersTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Lets go of both references to each logger, so the file sink closes its file before temp_
    // removes the folder.
    for (const auto& logger : g_orbLogLoggers) spdlog::drop(logger->name());
    g_orbLogLoggers.clear();
  }
  TempFolder temp_;
};

TEST_F(InitLoggersTest, DailyFileNameAndLineLayout) {
  OrbLog::InitLoggers("orblog", temp_.Win("Logs\\OrbLog.txt"));
  ASSERT_EQ(g_orbLogLoggers.size(), 2u);
  EXPECT_EQ(g_orbLogLoggers[0]->name(), "orblog");
  EXPECT_EQ(g_orbLogLoggers[1]->name(), "orblog_daliy");

  const auto before = std::chrono::system_clock::now();
  std::vector<CapturedRecord> none;
  OrbLog::OrbLogSinks sinks;
  // Taken once and given to both loggers, so both lines must show this same line number.
  const auto at = std::source_location::current();
  OrbLogger(&sinks, u"Sync", true, at).Write(OrbLog::LogLevel::Warn, "Upload failed");
  OrbLogger(&sinks, u"", true, at).Write(OrbLog::LogLevel::Info, "later \u00E9");
  OrbLog::FlushAll();
  const auto after = std::chrono::system_clock::now();

  const fs::path logs = temp_.path() / "Logs";
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(logs)) names.push_back(entry.path().filename().string());
  ASSERT_EQ(names.size(), 1u);
  // The test may run across midnight, so the day before or after the writes is accepted.
  EXPECT_TRUE(names[0] == DayName(before) || names[0] == DayName(after)) << names[0];

  const std::string text = ReadAll(logs / names[0]);
  const std::string line = std::to_string(at.line());
  EXPECT_TRUE(std::regex_match(
      text, std::regex(R"(\[\d\d:\d\d:\d\d\.\d{3}\]\[\d+\]\[warning\]\[OrbLogSetupTest\.cpp:)" + line +
                       R"(\]\[Sync\]Upload failed\r\n)" + R"(\[\d\d:\d\d:\d\d\.\d{3}\]\[\d+\]\[info\]\[OrbLogSetupTest\.cpp:)" +
                       line + "\\]later \xC3\xA9\r\n")))
      << text;
}

TEST_F(InitLoggersTest, NextDayOpensANewFileAndKeepsTheOld) {
  // Under mask 022 an ordinary new file would get 0666 less 022 = 0644, so the 0600 expected below
  // has to come from the before_open handler.
  const mode_t mask = ::umask(022);
  OrbLog::InitLoggers("orblog", temp_.Win("Logs\\OrbLog.txt"));
  const auto now = std::chrono::system_clock::now();
  const auto tomorrow = now + std::chrono::hours(24);
  g_orbLogLoggers[1]->log(now, spdlog::source_loc{}, spdlog::level::warn, "today");
  // The sink rotates by the time in the message and not by the clock, so a record dated 24 hours
  // ahead opens the next file without any waiting.
  g_orbLogLoggers[1]->log(tomorrow, spdlog::source_loc{}, spdlog::level::warn, "tomorrow");
  OrbLog::FlushAll();
  ::umask(mask);
  const fs::path logs = temp_.path() / "Logs";
  EXPECT_NE(ReadAll(logs / DayName(now)).find("today\r\n"), std::string::npos);
  EXPECT_NE(ReadAll(logs / DayName(tomorrow)).find("tomorrow\r\n"), std::string::npos);
  // Every day's file is the user's alone, in a folder of the user's alone,
  // whatever the process's file mode mask lets through.
  const auto mode = [](const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; };
  EXPECT_EQ(mode(logs), fs::perms::owner_all);
  EXPECT_EQ(mode(logs / DayName(now)), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(mode(logs / DayName(tomorrow)), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(InitLoggersTest, SecondCallReplacesTheLoggers) {
  OrbLog::InitLoggers("orblog", temp_.Win("Logs\\OrbLog.txt"));
  // Copying the pointers keeps the first loggers alive, so the new ones cannot land at the same
  // addresses and spoil the comparison.
  const auto first = g_orbLogLoggers;
  OrbLog::InitLoggers("orblog", temp_.Win("Logs\\OrbLog.txt"));
  ASSERT_EQ(g_orbLogLoggers.size(), 2u);
  EXPECT_NE(g_orbLogLoggers[0], first[0]);
  EXPECT_EQ(spdlog::get("orblog"), g_orbLogLoggers[0]);
  EXPECT_EQ(spdlog::get("orblog_daliy"), g_orbLogLoggers[1]);
}

TEST_F(InitLoggersTest, UnwritableFileLeavesOnlyTheDebuggerLogger) {
  // A plain file where the Logs folder would have to be.
  std::ofstream(temp_.path() / "Logs") << "x";
  // The debugger logger is registered before the file is tried, so it survives the exception.
  EXPECT_THROW(OrbLog::InitLoggers("orblog", temp_.Win("Logs\\OrbLog.txt")), spdlog::spdlog_ex);
  ASSERT_EQ(g_orbLogLoggers.size(), 1u);
  EXPECT_EQ(g_orbLogLoggers[0]->name(), "orblog");
}

TEST_F(InitLoggersTest, LevelsApplyToBothLoggers) {
  OrbLog::InitLoggers("orblog", temp_.Win("Logs\\OrbLog.txt"));
  EXPECT_EQ(g_orbLogLoggers[0]->level(), spdlog::level::trace);
  OrbLog::SetLoggerLevel(OrbLog::LogLevel::Error);
  // spdlog's err is the counterpart of Error; both have the value 4.
  for (const auto& logger : g_orbLogLoggers) EXPECT_EQ(logger->level(), spdlog::level::err);
}

// One sink ignores the debugger and the other asks for it, so without a debugger only the first
// line may appear. This also relies on Platform::DebugTextsGoToStandardError returning false.
TEST(DebuggerSink, WritesWhileADebuggerIsAttached) {
  auto unchecked = std::make_shared<OrbLog::DebuggerSink>(false);
  unchecked->set_pattern("%v");
  auto checked = std::make_shared<OrbLog::DebuggerSink>(true);
  spdlog::logger a("dbg-unchecked", unchecked);
  spdlog::logger b("dbg-checked", checked);
  testing::internal::CaptureStderr();
  a.warn("to the debugger");
  b.warn("only with a debugger");
  // Fetched before the possible skip, as that also ends the capture; otherwise later tests' stderr
  // would stay swallowed.
  const std::string out = testing::internal::GetCapturedStderr();
  if (IsDebuggerPresent()) GTEST_SKIP() << "runs under a tracer";
  EXPECT_EQ(out, "to the debugger\n");
}

TEST(TagLess, IgnoresAsciiCaseOnly) {
  const OrbLog::TagLess less;
  // Equality shows as "not less" in both directions, so both calls are needed.
  EXPECT_FALSE(less(u"Sync", u"sync"));
  EXPECT_FALSE(less(u"sync", u"Sync"));
  EXPECT_TRUE(less(u"abc", u"ABD"));
  EXPECT_TRUE(less(u"Ab", u"abc"));
  EXPECT_TRUE(less(u"\u00C9", u"\u00E9"));  // not folded
}

// The expected tags are in the set's order, not the file's: the space in " Sync" sorts before "/".
// A single slash is a tag, only two start a comment, and "sync" is dropped as a duplicate of
// "Sync".
TEST(LoadEnabledTags, FileContents) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::u16string> tags;
  } cases[] = {
      {"empty", "", {}},
      {"comments only", "// one\n//two\r\n", {}},
      {"lines", "Sync\r\nUI\nsync\n", {u"Sync", u"UI"}},
      {"slash and spaces", "/\n Sync\n// Sync\n", {u" Sync", u"/"}},
      {"empty line kept", "A\n\nB", {u"", u"A", u"B"}},
      {"bom", "\xEF\xBB\xBFSync\n", {u"\u00EF\u00BB\u00BFSync"}},
  };
  TempFolder temp;
  for (const auto& c : cases) {
    // The unnamed stream is closed at the end of the statement, so the content is in the file
    // before it is loaded.
    std::ofstream(temp.path() / "EnableOrbLogTags.txt", std::ios::binary | std::ios::trunc) << c.content;
    OrbLog::EnabledTags filter;
    // Must be gone after loading, which proves that the tags are replaced and not added to.
    filter.tags = {u"stale"};
    filter.allTagsEnabled = false;
    ASSERT_TRUE(OrbLog::LoadEnabledTags(filter, temp.Win("EnableOrbLogTags.txt"))) << c.name;
    EXPECT_EQ(std::vector<std::u16string>(filter.tags.begin(), filter.tags.end()), c.tags) << c.name;
    EXPECT_FALSE(filter.allTagsEnabled);
  }
}

TEST(LoadEnabledTags, MissingFileLeavesTheFilter) {
  TempFolder temp;
  OrbLog::EnabledTags filter;
  filter.tags = {u"Keep"};
  EXPECT_FALSE(OrbLog::LoadEnabledTags(filter, temp.Win("absent.txt")));
  EXPECT_EQ(filter.tags.size(), 1u);
  EXPECT_TRUE(filter.allTagsEnabled);
}

TEST(FlushAll, FlushesEverySink) {
  // The registry keeps the sink until exit.
  static std::vector<CapturedRecord> records;
  // Made with new because the registry deletes it.
  auto* sink = new CaptureSink(&records);
  g_orbLogSinks.Append(sink);
  OrbLog::FlushAll();
  EXPECT_EQ(sink->flushes, 1);
}

}  // namespace
