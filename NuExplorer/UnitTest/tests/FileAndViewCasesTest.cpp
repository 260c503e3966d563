// The cases on files, folders and file-manager views, over drive D: under a
// temporary HOME.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "NuExplorer/UnitTest/BuiltInCases.h"
#include "NuExplorer/UnitTest/tests/LogCapture.h"
#include "OrbLog/OrbLog.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempDir.h"

namespace {

using unittest_tests::LogCapture;

std::string Utf8(const std::u16string& text) { return ToUtf8Text(text); }

class DriveD : public ::testing::Test {
 protected:
  void SetUp() override { LogCapture::Get(); }
  std::string D() const { return m_home.Path() + "/KelmoDrive-D/01. Test Set/"; }
  // The capture keeps the lines of earlier runs, so tests take this count as a starting point and
  // look only at what is added after it.
  std::size_t TestLines() { return LogCapture::Get().Messages(u"Test").size(); }

  testsupport::TempDir m_home;
  testsupport::ScopedEnv m_env{"HOME", m_home.Path().c_str()};
};

// No file-manager window is open in the test, so the cases must finish normally with a count of
// zero. The elapsed time varies and is matched by pattern only.
TEST_F(DriveD, ViewCasesFindNoOpenViews) {
  const struct {
    std::u16string (*run)();
    const char* pattern;
  } cases[] = {
      {&UnitTest::ShellSortOrderCase, R"(Test Done)"},
      {&UnitTest::ExplorerItemsCase, R"(Test Done\(\d+ms\), Item Count: 0)"},
      {&UnitTest::ExplorerNextItemsCase, R"(Test Done\(\d+ms\), Item Count: 0)"},
  };
  for (const auto& c : cases) {
    const std::string text = Utf8(c.run());
    EXPECT_TRUE(std::regex_match(text, std::regex(c.pattern))) << text;
  }
}

TEST_F(DriveD, LargeHashCaseTimesTheDigest) {
  std::filesystem::create_directories(D() + "29. 큰 문서");
  // The shift gives 1048576 bytes, 1 MiB of the same letter.
  ASSERT_TRUE(testsupport::WriteFile(D() + "29. 큰 문서/test.xlsx", std::string(1 << 20, 'x')));
  const std::string text = Utf8(UnitTest::LargeHashCase());
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(Elapsed Time: \d+ms)"))) << text;
}

// The first run fills Dst, which the test never creates itself; the second run meets files that
// are already there.
TEST_F(DriveD, DeploymentCopiesOnceAndLeavesExistingFiles) {
  const std::string base = D() + "30. 배포/";
  std::filesystem::create_directories(base + "Windows/System32");
  std::filesystem::create_directories(base + "Windows/Globalization/ICU");
  ASSERT_TRUE(testsupport::WriteFile(base + "Windows/System32/a.dll", "a"));
  ASSERT_TRUE(testsupport::WriteFile(base + "Windows/System32/b.dll", "b"));
  ASSERT_TRUE(testsupport::WriteFile(base + "Windows/Globalization/ICU/icudt.dat", "icu"));

  const std::size_t before = TestLines();
  const std::string text = Utf8(UnitTest::DeploymentCase());
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(Windows Directory\(.+\), System32Directory\(.+\))"))) << text;
  auto lines = LogCapture::Get().Messages(u"Test");
  // One line for each file copied: a.dll, b.dll and icudt.dat.
  ASSERT_EQ(lines.size() - before, 3u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // paths inside the parentheses are left open.
  for (std::size_t i = before; i < lines.size(); ++i) EXPECT_EQ(Utf8(lines[i]).rfind("복사 성공(", 0), 0u) << Utf8(lines[i]);
  EXPECT_EQ(testsupport::ReadFile(base + "Dst/Globalization/ICU/icudt.dat"), "icu");

  // A changed target stays as it is, and nothing is logged.
  ASSERT_TRUE(testsupport::WriteFile(base + "Dst/System32/a.dll", "kept"));
  UnitTest::DeploymentCase();
  // Compared with the total after the first run, so even one more line, success or failure, would
  // show.
  EXPECT_EQ(TestLines(), lines.size());
  EXPECT_EQ(testsupport::ReadFile(base + "Dst/System32/a.dll"), "kept");
}

TEST_F(DriveD, DeploymentWithoutItsSourcesLogsBothFailures) {
  const std::size_t before = TestLines();
  UnitTest::DeploymentCase();
  const auto lines = LogCapture::Get().Messages(u"Test");
  // Two lines, one for each source folder that is absent: System32 and ICU. Only the wording of
  // the first is checked.
  ASSERT_EQ(lines.size() - before, 2u);
  EXPECT_EQ(Utf8(lines[before]).rfind("디렉터리 복사 실패(", 0), 0u) << Utf8(lines[before]);
}

// Uses no fixture: the case is expected to give up for lack of an account, so no drive folder is
// prepared.
TEST(DriveCases, AroundItemListWithoutAnAccountFails) {
  EXPECT_EQ(Utf8(UnitTest::AroundItemListCase()), "Test Failed");
}

}  // namespace
