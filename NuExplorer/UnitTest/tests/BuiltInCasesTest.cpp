#include "NuExplorer/UnitTest/BuiltInCases.h"

#include <future>
#include <regex>
#include <typeinfo>

#include <gtest/gtest.h>

#include "NuExplorer/UnitTest/OrbStatistics.h"
#include "NuExplorer/UnitTest/tests/LogCapture.h"
#include "Platform/Thread/FakeClock.h"

namespace {

using unittest_tests::LogCapture;

std::string Utf8(const std::u16string& text) { return ToUtf8Text(text); }

class BuiltInCasesOnFakeClock : public ::testing::Test {
 protected:
  void SetUp() override { LogCapture::Get(); }
  void TearDown() override { Platform::FakeClock::Uninstall(); }
  Platform::FakeClock& m_clock = Platform::FakeClock::Install();
};

TEST(BuiltInCases, FixedResults) {
  const struct {
    std::u16string (*run)();
    std::u16string result;
  } cases[] = {
      {&UnitTest::ChronoDateCase, u"0123-01-18 - 0124-01-18: Age 1"},
      {&UnitTest::SqliteThreadingModeCase, u"SQlite3: 1"},
      {&UnitTest::TempCase, u"Test Done"},
      {&UnitTest::ResetStatisticsCase, u"초기화 완료"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8(c.run()), Utf8(c.result));
}

TEST(BuiltInCases, ToStringCaseBringsTheTextBackUnchanged) {
  EXPECT_EQ(Utf8(UnitTest::ToStringCase()), std::string("Test Done: 헬lo우123!(") + typeid(std::u16string).name() + ")");
}

TEST(BuiltInCases, TesselLogCaseLogsAnError) {
  LogCapture& capture = LogCapture::Get();
  EXPECT_EQ(Utf8(UnitTest::TesselLogCase()), "Test Done");
  const auto records = capture.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, 4);
  EXPECT_EQ(Utf8(records[0].tag), "Debug");
  EXPECT_EQ(Utf8(records[0].message), "Tessel 로그 테스트");
}

TEST(BuiltInCases, PrintingRightAfterAResetShowsOnlyTheHeader) {
  LogCapture& capture = LogCapture::Get();
  UnitTest::ResetStatisticsCase();
  OrbDebug::OrbStatistics<std::u16string>::GetInstance().WaitIdle();
  EXPECT_EQ(Utf8(UnitTest::PrintStatisticsCase()), "Debug Output 창에 출력 완료");
  const auto lines = capture.Messages(u"Stat");
  ASSERT_EQ(lines.size(), 1u);
  const std::regex header(R"(-= 통계 결과\(\d\d:\d\d:\d\d\.\d{3} ~ \d\d:\d\d:\d\d\.\d{3}\) =-)");
  EXPECT_TRUE(std::regex_match(Utf8(lines[0]), header)) << Utf8(lines[0]);
}

// The 5 s task on key 1 and the 3 s task on key 2 sleep on the fake clock.
TEST_F(BuiltInCasesOnFakeClock, LruCacheCaseLogsTheTakenValuesAndTheDefaults) {
  auto result = std::async(std::launch::async, &UnitTest::LruCacheCase);
  ASSERT_TRUE(m_clock.WaitForSleepers(2));
  m_clock.Advance(5000);
  ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(std::regex_match(Utf8(result.get()), std::regex(R"(Test Done\(\d+ms\))")));
  std::vector<std::string> lines;
  for (const auto& line : LogCapture::Get().Messages(u"Debug")) lines.push_back(Utf8(line));
  EXPECT_EQ(lines, (std::vector<std::string>{"1 * 1 = 1", "1 * 1 = -1", "2 * 2 = 4", "3 * 3 = 9", "4 * 4 = 16"}));
}

TEST_F(BuiltInCasesOnFakeClock, FireAndForgetCaseReturnsAtOnceAndLogsLater) {
  EXPECT_EQ(Utf8(UnitTest::FireAndForgetCase()), "Test done");
  ASSERT_TRUE(m_clock.WaitForSleepers(1));
  EXPECT_EQ(LogCapture::Get().Messages(u"Debug"), std::vector<std::u16string>{u"Wait 5 seconds"});
  m_clock.Advance(5000);
  ASSERT_TRUE(LogCapture::Get().WaitForCount(u"Debug", 2));
  EXPECT_EQ(Utf8(LogCapture::Get().Messages(u"Debug")[1]), "Message: Fire and Forget");
}

}  // namespace
