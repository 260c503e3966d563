/*
 * Calls the built-in test cases directly as functions and checks the text they return and the
 * records they log. Cases that sleep run on a fake clock that the test moves forward by hand.
 * Cases that read drive D: find it as the KelmoDrive-D folder under a temporary HOME, and those
 * that depend on the zone get their own TZ. Log records gather in one capture for the whole
 * process, which is never emptied. Checks on exact counts or on the first record therefore need a
 * process in which no earlier test has logged to it.
 */
#include "NuExplorer/UnitTest/BuiltInCases.h"

#include <algorithm>
#include <filesystem>
#include <future>
#include <regex>
#include <typeinfo>

#include <gtest/gtest.h>

#include "NuExplorer/UnitTest/OrbStatistics.h"
#include "NuExplorer/UnitTest/tests/LogCapture.h"
#include "Platform/Shell/VersionNote.h"
#include "Platform/Thread/FakeClock.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempDir.h"

// The test program's own version note, which the version case reads.
KD_VERSION_NOTE("ProductVersion=9.8.7\0FileVersion=9.8.7.6");

namespace {

using unittest_tests::LogCapture;

std::string Utf8(const std::u16string& text) { return ToUtf8Text(text); }

class BuiltInCasesOnFakeClock : public ::testing::Test {
 protected:
  // The first Get() registers the sink, so this has to come before a case starts threads that log;
  // records made earlier would be missed.
  void SetUp() override { LogCapture::Get(); }
  void TearDown() override { Platform::FakeClock::Uninstall(); }
  // The initializer installs the clock while the fixture is being constructed, ahead of SetUp and
  // the test body, so a thread started by a test already sleeps on it.
  Platform::FakeClock& m_clock = Platform::FakeClock::Install();
};

TEST(BuiltInCases, FixedResults) {
  // The version row depends on the note at the top: the case reports ProductVersion, 9.8.7, and
  // not the longer FileVersion, 9.8.7.6. Change both together.
  const struct {
    std::u16string (*run)();
    std::u16string result;
  } cases[] = {
      {&UnitTest::ChronoDateCase, u"0123-01-18 - 0124-01-18: Age 1"},
      {&UnitTest::SqliteThreadingModeCase, u"SQlite3: 1"},
      {&UnitTest::TempCase, u"Test Done"},
      {&UnitTest::ResetStatisticsCase, u"초기화 완료"},
      {&UnitTest::AppVersionCase, u"Quillet Version: 9.8.7"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8(c.run()), Utf8(c.result));
}

TEST(BuiltInCases, ToStringCaseBringsTheTextBackUnchanged) {
  // The name that typeid gives is up to the implementation, so the expected text is built from it
  // at run time rather than written out.
  EXPECT_EQ(Utf8(UnitTest::ToStringCase()), std::string("Test Done: 헬lo우123!(") + typeid(std::u16string).name() + ")");
}

TEST(BuiltInCases, TesselLogCaseLogsAnError) {
  LogCapture& capture = LogCapture::Get();
  EXPECT_EQ(Utf8(UnitTest::TesselLogCase()), "Test Done");
  const auto records = capture.Records();
  // Asserted, not merely expected, because the checks below index the first record. Level 4 is
  // what the capture stores for its Error call.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, 4);
  EXPECT_EQ(Utf8(records[0].tag), "Debug");
  EXPECT_EQ(Utf8(records[0].message), "Tessel 로그 테스트");
}

TEST(BuiltInCases, PrintingRightAfterAResetShowsOnlyTheHeader) {
  LogCapture& capture = LogCapture::Get();
  UnitTest::ResetStatisticsCase();
  // The reset has to be taken in before the print is asked for, so wait until the statistics
  // object is idle.
  OrbDebug::OrbStatistics<std::u16string>::GetInstance().WaitIdle();
  EXPECT_EQ(Utf8(UnitTest::PrintStatisticsCase()), "Debug Output 창에 출력 완료");
  const auto lines = capture.Messages(u"Stat");
  // One line means the header alone; a row of statistics would have made a second one.
  ASSERT_EQ(lines.size(), 1u);
  const std::regex header(R"(-= 통계 결과\(\d\d:\d\d:\d\d\.\d{3} ~ \d\d:\d\d:\d\d\.\d{3}\) =-)");
  EXPECT_TRUE(std::regex_match(Utf8(lines[0]), header)) << Utf8(lines[0]);
}

// The 5 s task on key 1 and the 3 s task on key 2 sleep on the fake clock.
TEST_F(BuiltInCasesOnFakeClock, LruCacheCaseLogsTheTakenValuesAndTheDefaults) {
  // The case blocks in sleeps that end only when this thread moves the clock, so it needs a thread
  // of its own. Called directly, it would never return.
  auto result = std::async(std::launch::async, &UnitTest::LruCacheCase);
  // Both tasks must be asleep before the clock moves. The single step of 5000 then covers the 3 s
  // and the 5 s deadline; a task that fell asleep after the step would wait for a time that never
  // comes.
  ASSERT_TRUE(m_clock.WaitForSleepers(2));
  m_clock.Advance(5000);
  ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(std::regex_match(Utf8(result.get()), std::regex(R"(Test Done\(\d+ms\))")));
  std::vector<std::string> lines;
  for (const auto& line : LogCapture::Get().Messages(u"Debug")) lines.push_back(Utf8(line));
  // Key 1 appears twice: the first read takes its value, 1, and the next one finds nothing and
  // yields the default, -1.
  EXPECT_EQ(lines, (std::vector<std::string>{"1 * 1 = 1", "1 * 1 = -1", "2 * 2 = 4", "3 * 3 = 9", "4 * 4 = 16"}));
}

TEST_F(BuiltInCasesOnFakeClock, FireAndForgetCaseReturnsAtOnceAndLogsLater) {
  EXPECT_EQ(Utf8(UnitTest::FireAndForgetCase()), "Test done");
  ASSERT_TRUE(m_clock.WaitForSleepers(1));
  // The sleeper was awaited first, so the line logged ahead of the sleep is already there, and the
  // message itself must not be.
  EXPECT_EQ(LogCapture::Get().Messages(u"Debug"), std::vector<std::u16string>{u"Wait 5 seconds"});
  m_clock.Advance(5000);
  // The second line comes from another thread some time after the step, so wait for the count
  // before indexing the second message.
  ASSERT_TRUE(LogCapture::Get().WaitForCount(u"Debug", 2));
  EXPECT_EQ(Utf8(LogCapture::Get().Messages(u"Debug")[1]), "Message: Fire and Forget");
}

}  // namespace

namespace {

using unittest_tests::LogCapture;

// The conflict set on drive D:, under a temporary HOME.
class ConflictSet : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::Get();
    const std::string base = m_home.Path() + "/KelmoDrive-D/01. Test Set/04. ConflictSet/기본/";
    for (const char* side : {"Local", "Server"}) std::filesystem::create_directories(base + side);
    Write(base + "Local/DiffOnlyTime.txt", "same words");
    Write(base + "Server/DiffOnlyTime.txt", "same words");
    // Only the write time differs in this pair, by three hours, so a comparison that looked at
    // times would wrongly call the files different.
    std::filesystem::last_write_time(base + "Server/DiffOnlyTime.txt",
                                     std::filesystem::last_write_time(base + "Local/DiffOnlyTime.txt") -
                                         std::chrono::hours(3));
    // This pair differs in its contents, so its hashes must differ.
    Write(base + "Local/Conflict.txt", "local words");
    Write(base + "Server/Conflict.txt", "server words");
    m_conflict = base + "Server/Conflict.txt";
  }
  // ASSERT_TRUE returns from the function it stands in, which must therefore return void. A failed
  // write ends this call only; SetUp goes on with the failure recorded.
  static void Write(const std::string& path, const std::string& text) { ASSERT_TRUE(testsupport::WriteFile(path, text)); }

  testsupport::TempDir m_home;
  // Must stay below m_home, whose path it reads while being built. Members are destroyed in
  // reverse order, so HOME is restored before the folder goes.
  testsupport::ScopedEnv m_env{"HOME", m_home.Path().c_str()};
  std::string m_conflict;
};

TEST_F(ConflictSet, HashCaseTellsTheTimeOnlyPairFromTheChangedPair) {
  // The first value is for the pair that differs in time only, the second for the pair with
  // different words.
  EXPECT_EQ(Utf8(UnitTest::HashCase()), "Expected(true, false) = Result(true, false)");
}

TEST_F(ConflictSet, HashCaseFailsOnAMissingFile) {
  // Only the server side is removed, so the error must name that file and not its local partner.
  std::filesystem::remove(m_conflict);
  try {
    UnitTest::HashCase();
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& error) {
    // The message holds the path in its Windows form, with a backslash, although the file was
    // created through a native path.
    EXPECT_NE(std::string(error.what()).find("Server\\Conflict.txt"), std::string::npos) << error.what();
  }
}

TEST(BuiltInCases, LocalTimeStringCaseLogsThreeFileTimes) {
  // The zone is nine hours ahead of UTC, and the first time expected below lies just that far
  // before 1601-01-01 00:00, the origin of Windows file times.
  testsupport::ScopedEnv tz("TZ", "Asia/Seoul");
  LogCapture& capture = LogCapture::Get();
  EXPECT_EQ(Utf8(UnitTest::LocalTimeStringCase()), "Test Done");
  const auto lines = capture.Messages(u"Test");
  ASSERT_EQ(lines.size(), 3u);
  // Before the system clock's range: no local text.
  EXPECT_EQ(Utf8(lines[0]), "Invalid Time: 1600-12-31 15:00:00.0000000, ");
  // The origin itself is also outside the range, so nothing follows the comma here either.
  EXPECT_EQ(Utf8(lines[1]), "Invalid Time2: 1601-01-01 00:00:00.0000000, ");
  // The third time is not fixed by the test, so only its form is checked: seven decimals in the
  // first text, none in the local one.
  const std::regex valid(R"(Valid Time: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{7}, \d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
  EXPECT_TRUE(std::regex_match(Utf8(lines[2]), valid)) << Utf8(lines[2]);
}

}  // namespace

namespace {

using unittest_tests::LogCapture;

std::string Narrow(const std::u16string& text) { return ToUtf8Text(text); }

TEST(ZonedTimeCases, TimeDisplayShowsTheOffsetOfTheZone) {
  const struct {
    const char* tz;
    const char* ending;
  } cases[] = {{"Asia/Seoul", "+09:00"}, {"Etc/UTC", "+00:00"}, {"America/Argentina/Buenos_Aires", "-03:00"}};
  for (const auto& c : cases) {
    // Set anew on each pass and restored at its end, so one zone does not carry over into the
    // next.
    testsupport::ScopedEnv tz("TZ", c.tz);
    const std::string text = Narrow(UnitTest::TimeDisplayCase());
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)"))) << text;
    // An offset such as +09:00 is six characters long, so the last six are compared. The Buenos
    // Aires row covers a negative offset.
    EXPECT_EQ(text.substr(text.size() - 6), c.ending) << c.tz;
  }
}

TEST(ZonedTimeCases, FileTimeFormatAgreesInSeoulAndDiffersEveryHourInUtc) {
  LogCapture& capture = LogCapture::Get();
  {
    testsupport::ScopedEnv tz("TZ", "Asia/Seoul");
    EXPECT_EQ(Narrow(UnitTest::FileTimeFormatCase()), "Test Done");
    // The case logs only where its two texts disagree, so in Seoul silence is the success.
    EXPECT_TRUE(capture.Records().empty());
  }
  // The block above has ended and given TZ back, so this setting does not nest inside the Seoul
  // one.
  testsupport::ScopedEnv tz("TZ", "Etc/UTC");
  UnitTest::FileTimeFormatCase();
  const auto records = capture.Records();
  // An hourly walk over 365 days with both ends counted gives 365 * 24 + 1 = 8761 times, and in
  // UTC each of them is a mismatch.
  EXPECT_EQ(records.size(), 8761u);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].level, 4);
  EXPECT_TRUE(std::regex_match(Narrow(records[0].message), std::regex(R"(\S+\+09:00 != \S+\+00:00)")))
      << Narrow(records[0].message);
}

}  // namespace

namespace {

// The pool runs 16 of the 320 one-second items at a time: twenty waves of
// 16 sleepers. The parallel algorithm's sleepers come as its threads do.
TEST_F(BuiltInCasesOnFakeClock, AsyncCallCaseCountsTheSharedPoolsThreads) {
  auto result = std::async(std::launch::async, &UnitTest::AsyncCallCase);
  for (int wave = 0; wave < 20; ++wave) {
    // Twenty waves of 16 make up the 320 items. Waiting for the full 16 keeps the waves in step:
    // an item that fell asleep after the clock moved would have a later deadline than the rest of
    // its wave.
    ASSERT_TRUE(m_clock.WaitForSleepers(16)) << wave;
    m_clock.Advance(1000);
  }
  // The algorithm's worker threads take items while its first ones sleep.
  const bool severalCores = std::thread::hardware_concurrency() >= 2;
  // Two sleepers at once show two threads at work, which cannot be counted on with a single core.
  if (severalCores) ASSERT_TRUE(m_clock.WaitForSleepers(2));
  // How many items the algorithm sleeps on at once is not known, so the clock moves whenever at
  // least one sleeper is seen, until the case has returned.
  while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    if (m_clock.WaitForSleepers(1, 200)) m_clock.Advance(1000);
  }
  const std::string text = Utf8(result.get());
  std::smatch counts;
  ASSERT_TRUE(std::regex_match(
      text, counts, std::regex(R"(ASyncCall Thread Count: (\d+)\(\d+ms\), std::execution::par Thread Count: (\d+)\(\d+ms\))")))
      << text;
  EXPECT_EQ(counts[1], "16") << text;
  if (severalCores) EXPECT_GT(std::stoi(counts[2]), 1) << text;
}

}  // namespace

namespace {

using unittest_tests::LogCapture;

class TempFolderOnD : public ::testing::Test {
 protected:
  void SetUp() override { LogCapture::Get(); }
  // Only names the folder. Each test decides whether to create it, because one of them needs it
  // missing.
  std::string Folder() const { return m_home.Path() + "/KelmoDrive-D/temp"; }

  testsupport::TempDir m_home;
  testsupport::ScopedEnv m_env{"HOME", m_home.Path().c_str()};
};

TEST_F(TempFolderOnD, FolderTimesCaseLogsEachEntrysWriteTimeBothWays) {
  std::filesystem::create_directories(Folder() + "/sub");
  ASSERT_TRUE(testsupport::WriteFile(Folder() + "/a.txt", "a"));
  // 2024-01-02 03:04:05 UTC.
  const std::filesystem::file_time_type written =
      std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1704164645)));
  // Set after the file is written, since writing would replace the time.
  std::filesystem::last_write_time(Folder() + "/a.txt", written);
  std::filesystem::last_write_time(Folder() + "/sub", written);
  EXPECT_EQ(Utf8(UnitTest::FolderTimesCase()), "Test Done");
  std::vector<std::string> lines;
  for (const auto& line : LogCapture::Get().Messages(u"Test")) lines.push_back(Utf8(line));
  // Directory iteration has no specified order, so the lines are sorted before they are compared.
  std::sort(lines.begin(), lines.end());
  // Both texts show one instant: 03:04:05 UTC plus nine hours is 12:04:05+09:00.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "D:\\temp\\a.txt: 2024-01-02 03:04:05.0000000|2024-01-02T12:04:05+09:00",
                       "D:\\temp\\sub: 2024-01-02 03:04:05.0000000|2024-01-02T12:04:05+09:00",
                   }));
}

TEST_F(TempFolderOnD, FolderTimesCaseRaisesTheFileSystemErrorForAMissingFolder) {
  // Nothing has created the folder here, and the case lets the library's exception through instead
  // of turning it into a result text.
  EXPECT_THROW(UnitTest::FolderTimesCase(), std::filesystem::filesystem_error);
}

}  // namespace
