// The feature tester's file and shell buttons on real folders standing for
// the drives D: and N:, and its directory watch on real inotify.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "NuExplorer/Dialogs/TestHarness/DirectoryChangeLogger.h"
#include "NuExplorer/Dialogs/TestHarness/tests/FeatureTester.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/DirectoryChanges.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Longer than any watch of these tests takes on a loaded machine.
constexpr int kWatchWaitMs = 60000;

// Maps D: and N: to two folders under the test's root, so that the paths built into the buttons
// lead to real files a test can prepare and read back.
class FileButtonsTest : public FeatureTesterTest {
 protected:
  void SetUp() override {
    FeatureTesterTest::SetUp();
    for (char letter : {'D', 'N'}) {
      const fs::path folder = m_root / std::string(1, letter);
      fs::create_directories(folder);
      Platform::SetDriveMountFolder(static_cast<WCHAR>(letter), Platform::Utf8ToUtf16(folder.string()));
    }
  }
  fs::path Drive(char letter) const { return m_root / std::string(1, letter); }
};

// Takes the list by value, so the caller's lines stay complete for further checks. Only a prefix
// at the very start of a line counts.
std::vector<std::u16string> Without(std::vector<std::u16string> lines, const std::u16string& prefix) {
  std::erase_if(lines, [&](const std::u16string& line) { return line.rfind(prefix, 0) == 0; });
  return lines;
}

TEST_F(FileButtonsTest, TheWatchLogsEachBatchOnItsOwnThreadUntilTheTesterCloses) {
  LegacyLogLines& log = LegacyLogLines::Install({u"DEBUG"});
  const fs::path watched = Drive('D') / "CLOUD_TEST" / "DirectoryChanges";
  fs::create_directories(watched / "sub");
  Open([&](Tester& d) {
    Click(d, CVesperDlg::kTest16Id);
    // The tester's thread is free again while the watch runs.
    testsupport::WriteFile((watched / "a.txt").string(), "x");
    fs::rename(watched / "a.txt", watched / "b.txt");
    fs::remove(watched / "b.txt");
    testsupport::WriteFile((watched / "sub" / "c.txt").string(), "y");
    // This is the last change made, so once its line is there, the lines of the earlier changes
    // are there as well. A failed ASSERT leaves only this callback; the checks after Open still
    // run.
    ASSERT_TRUE(log.WaitFor(u"\tFILE_ACTION_ADDED: sub\\c.txt", kWatchWaitMs));
  });
  // Closing the tester cancelled the watch and waited for its thread.
  const std::vector<std::u16string> lines = log.Lines();
  ASSERT_FALSE(lines.empty());
  // The cancelled read ends as a failed one, so the failure line must come last and exactly once.
  EXPECT_EQ(lines.back(), u"ReadDirectoryChangesW fails.");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), u"ReadDirectoryChangesW fails."), 1);
  // A read without records logs the opening line but no closing one, so equal counts also show
  // that no such read took place.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), u"Changes occurs"),
            std::count(lines.begin(), lines.end(), u"Changes ends"));
  std::vector<std::u16string> actions;
  // Modified lines are left out, and only the tab-indented action lines are kept. The check then
  // holds however the changes were split into batches, while their order still counts.
  for (const std::u16string& line : Without(lines, u"\tFILE_ACTION_MODIFIED"))
    if (line.rfind(u"\t", 0) == 0) actions.push_back(line);
  EXPECT_EQ(actions, (std::vector<std::u16string>{
                         u"\tFILE_ACTION_ADDED: a.txt", u"\tFILE_ACTION_RENAMED_OLD_NAME: a.txt",
                         u"\tFILE_ACTION_RENAMED_NEW_NAME: b.txt", u"\tFILE_ACTION_REMOVED: b.txt",
                         u"\tFILE_ACTION_ADDED: sub\\c.txt"}));
}

// The watched folder is never created here, so the failure is the only line: no batch is opened
// first.
TEST_F(FileButtonsTest, AWatchOfAMissingFolderOnlyFails) {
  LegacyLogLines& log = LegacyLogLines::Install({u"DEBUG"});
  Open([&](Tester& d) {
    Click(d, CVesperDlg::kTest16Id);
    ASSERT_TRUE(log.WaitFor(u"ReadDirectoryChangesW fails.", kWatchWaitMs));
  });
  EXPECT_EQ(log.Lines(), std::vector<std::u16string>{u"ReadDirectoryChangesW fails."});
}

// A record of a name of 300 characters; the records' own lengths decide.
TEST_F(FileButtonsTest, ALongNameIsCutTo259CharactersAndAnEmptyReadOnlyOccurs) {
  LegacyLogLines& log = LegacyLogLines::Install({u"DEBUG"});
  const std::u16string name(300, u'n');
  // The fixed fields take 12 bytes and the name 300 times 2, so the buffer is 612 bytes long, with
  // no terminating zero after the name.
  std::vector<BYTE> buffer(offsetof(FILE_NOTIFY_INFORMATION, FileName) + name.size() * 2);
  // The leading 0 is the offset to the next record and marks this one as the last. The name's
  // length is given in bytes, 600, not in characters.
  FILE_NOTIFY_INFORMATION head{0, FILE_ACTION_ADDED, static_cast<DWORD>(name.size() * 2), {0}};
  std::memcpy(buffer.data(), &head, offsetof(FILE_NOTIFY_INFORMATION, FileName));
  std::memcpy(buffer.data() + offsetof(FILE_NOTIFY_INFORMATION, FileName), name.data(), name.size() * 2);
  CDirectoryChangeLogger::LogChanges(buffer.data(), static_cast<DWORD>(buffer.size()));
  // ReadDirectoryChangesW reports zero bytes when the changes did not fit its buffer; such a read
  // logs the opening line and nothing more.
  CDirectoryChangeLogger::LogChanges(nullptr, 0);
  EXPECT_EQ(log.Lines(), (std::vector<std::u16string>{u"Changes occurs",
                                                      u"\tFILE_ACTION_ADDED: " + std::u16string(259, u'n'),
                                                      u"Changes ends", u"Changes occurs"}));
}

TEST_F(FileButtonsTest, ParallelCopiesTakeSixteenDistinctNumbersAndTheNextSixteenOnTheSecondPress) {
  const fs::path source = Drive('N') / "개인" / "128MB_16";
  const fs::path target = Drive('D') / "CLOUD_TEST" / "FileBySize" / "Download";
  fs::create_directories(source);
  fs::create_directories(target);
  // The counter outlives a single tester, so its value is read rather than taken to be 0. From 0,
  // the first press copies numbers 1 to 16 and the second 17 to 32.
  const int before = CVesperDlg::CopyTestCounter();
  auto name = [](int n) {
    char text[32];
    std::snprintf(text, sizeof text, "TEST_128MB_%02d.dat", n);
    return std::string(text);
  };
  // Every source holds its own name as its content, so a copy that landed under another number
  // shows up when copied() compares the two.
  for (int n = before + 1; n <= before + 32; ++n) testsupport::WriteFile((source / name(n)).string(), name(n));
  auto copied = [&] {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(target)) {
      names.insert(entry.path().filename().string());
      EXPECT_EQ(testsupport::ReadFile(entry.path().string()), entry.path().filename().string());
    }
    return names;
  };
  std::set<std::string> first, second;
  Open([&](Tester& d) {
    Click(d, CVesperDlg::kTest21Id);
    // Read straight after the click, so the press must not return before its sixteen copies are
    // finished.
    first = copied();
    Click(d, CVesperDlg::kTest21Id);
    second = copied();
  });
  std::set<std::string> expected;
  for (int n = before + 1; n <= before + 16; ++n) expected.insert(name(n));
  EXPECT_EQ(first, expected);
  // The target folder is not emptied between the presses, so the second set holds all 32 names.
  for (int n = before + 17; n <= before + 32; ++n) expected.insert(name(n));
  EXPECT_EQ(second, expected);
  EXPECT_EQ(CVesperDlg::CopyTestCounter(), before + 32);
}

TEST_F(FileButtonsTest, SharedWritesLeaveTenLinesOfOnesThenTenOfTwos) {
  fs::create_directories(Drive('N') / "개인" / "WriteTest");
  const std::string file = (Drive('N') / "개인" / "WriteTest" / "Test.txt").string();
  // The old content is longer than the 240 bytes expected, so the comparison also fails if a tail
  // of it survives.
  testsupport::WriteFile(file, std::string(1000, 'z'));
  Open([](Tester& d) { Click(d, CVesperDlg::kTest26Id); });
  std::string expected;
  for (int i = 0; i < 10; ++i) expected += "1111111111\r\n";
  for (int i = 0; i < 10; ++i) expected += "2222222222\r\n";
  EXPECT_EQ(testsupport::ReadFile(file), expected);
  // Twenty lines of ten digits and a line break of two bytes: 20 times 12 is 240.
  EXPECT_EQ(expected.size(), 240u);
}

TEST_F(FileButtonsTest, TwoShortcutsAreWrittenWhoseTargetsNeedNotExist) {
  Open([](Tester& d) { Click(d, CVesperDlg::kTest09Id); });
  for (const char* name : {"TestShortcuts_F1.lnk", "TestShortcuts_F2.lnk"}) {
    const std::string bytes = testsupport::ReadFile((Drive('D') / name).string());
    ASSERT_GT(bytes.size(), 4u) << name;
    // The length 4 is passed because the bytes contain zeros, at the first of which a plain
    // literal would end. They are 0x4C, or 76, as a little-endian number.
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x4C\0\0\0", 4)) << name;  // a shell link's header size
  }
  EXPECT_FALSE(fs::exists(m_root / "M"));
}

TEST_F(FileButtonsTest, TheXmlWalkPrintsTheAttributeType) {
  // Capturing has to start before the click. The whole output is compared, so any further line
  // printed by the button would fail the test.
  testing::internal::CaptureStdout();
  Open([](Tester& d) { Click(d, CVesperDlg::kTest02Id); });
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "type = 8\n");
}

}  // namespace
