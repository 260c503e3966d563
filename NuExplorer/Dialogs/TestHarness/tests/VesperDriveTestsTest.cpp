// The feature tester's drive and sync buttons that need no server: the
// range and upload-record lists, the path tree, the sync-pair check, the
// migration of the older product's settings into real databases, and the
// account buttons without an account and with one whose drive has no server.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/Dialogs/TestHarness/tests/FeatureTester.h"
#include "NuExplorer/Dialogs/tests/MainWindowTestAccount.h"
#include "OrbDatabase/tests/support/SqliteTestFiles.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Window/MessageBox.h"
#include "testsupport/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Takes the recorded boxes and keeps only their texts, in order. Tests also call it before their
// clicks and ignore the result, so that boxes left by earlier tests don't end up in their own
// lists.
std::vector<std::u16string> MessageBoxTexts() {
  std::vector<std::u16string> texts;
  for (const auto& box : Platform::Headless::TakeMessageBoxes()) texts.push_back(box.text);
  return texts;
}

// In each box the origin size is the end of the range that starts at 0, or 0 when none does. The
// second box shows 10-40 grown to 0-40 and 60-80 grown to 50-100, with 110-130 untouched; by the
// third, everything has merged into 0-130.
TEST_F(FeatureTesterTest, WrittenRangesShowFourBoxesOfTheMergedList) {
  MessageBoxTexts();
  Open([](Tester& d) { Click(d, CVesperDlg::kTest04Id); });
  const std::u16string third = u"Origin Size: 130\r\nStart:0, End:130\r\n";
  EXPECT_EQ(MessageBoxTexts(), (std::vector<std::u16string>{
                                   u"Origin Size: 0\r\nStart:10, End:40\r\nStart:60, End:80\r\nStart:110, End:130\r\n",
                                   u"Origin Size: 40\r\nStart:0, End:40\r\nStart:50, End:100\r\nStart:110, End:130\r\n",
                                   third, third}));
}

TEST_F(FeatureTesterTest, UploadRecordsAreLoggedInTheOrderOfTheirPaths) {
  LegacyLogLines& log = LegacyLogLines::Install({u"Cache"});
  Open([](Tester& d) { Click(d, CVesperDlg::kTest05Id); });
  std::vector<std::u16string> paths;
  for (const std::u16string& line : log.Lines()) {
    const std::u16string head = u"UploadRecord is inserted! FilePath: ";
    // Both checks are ASSERTs because the cut below relies on the two markers being there.
    ASSERT_EQ(line.rfind(head, 0), 0u) << Platform::Utf16ToUtf8(line);
    ASSERT_NE(line.find(u", Tick: "), std::u16string::npos);
    // Keeps the text between the markers and leaves the tick out of the comparison. With a head of
    // 36 characters and the tick marker at 46, the 10 characters of "\F1\F11\x1" remain.
    paths.push_back(line.substr(head.size(), line.find(u", Tick: ") - head.size()));
  }
  EXPECT_EQ(paths, (std::vector<std::u16string>{u"\\F1\\F11\\x1", u"\\F1\\F11\\x2", u"\\F1\\F12\\x3", u"\\F1\\F12\\x4",
                                                u"\\F2\\F21\\x5", u"\\F2\\F21\\x6", u"\\F2\\F22\\x7",
                                                u"\\F2\\F22\\x8"}));
}

TEST_F(FeatureTesterTest, ThePathTreeAndTheSyncPairCheckShowTheirResults) {
  // The tester is handed only to this callback, so its recorded dialogs are checked here. They
  // stand in the order of the clicks: the tree first, then the sync-pair check.
  Open([](Tester& d) {
    Click(d, CVesperDlg::kTest36Id);
    Click(d, CVesperDlg::kTest37Id);
    // "\c\d" stays, a leaf once the move took its children.
    EXPECT_EQ(d.commonDialogs,
              (std::vector<std::u16string>{u"\\a\\b\n\\a\\c\n\\a\\f\n\\c\\d\n\\d\n\\e\n", u"테스트 통과"}));
  });
}

TEST_F(FeatureTesterTest, AccountButtonsWithoutAnAccountDoNothing) {
  MessageBoxTexts();
  Open([](Tester& d) {
    // Test 38 is among these too; with an account it shows a progress count, as the last test here
    // checks.
    for (UINT id : {CVesperDlg::kTest01Id, CVesperDlg::kTest06Id, CVesperDlg::kTest07Id, CVesperDlg::kTest08Id,
                    CVesperDlg::kTest18Id, CVesperDlg::kTest19Id, CVesperDlg::kTest20Id, CVesperDlg::kTest38Id})
      Click(d, id);
    EXPECT_TRUE(d.commonDialogs.empty());
    EXPECT_TRUE(d.posted.empty());
  });
  EXPECT_TRUE(MessageBoxTexts().empty());
}

// Lays out an older settings database with two sync settings, whose local folders exist on a D:
// drive mapped into the test's own folder.
class MigrationButtonsTest : public FeatureTesterTest {
 protected:
  void SetUp() override {
    FeatureTesterTest::SetUp();
    fs::create_directories(Drive() / "One");
    fs::create_directories(Drive() / "Two");
    Platform::SetDriveMountFolder(u'D', Platform::Utf8ToUtf16(Drive().string()));
    const fs::path folder = m_root / "data" / "Tavvo" / "DOVavoViz";
    fs::create_directories(folder);
    // The database object is local to SetUp, so it is gone before a test clicks a button or
    // removes the file.
    RawDatabase old((folder / "synclog.db").string());
    old.Exec(
        "CREATE TABLE tb_sync_conf_info (syncType INTEGER, localpath TEXT, server_path TEXT, update_base_time TEXT, "
        "tb_file_info TEXT, syncno INTEGER)");
    for (const char* name : {"One", "Two"}) {
      // The fifth column names the table that holds the setting's files, here files_One or
      // files_Two, which the next statement creates and leaves empty. Both settings share the sync
      // number 7.
      old.Exec(std::string("INSERT INTO tb_sync_conf_info VALUES (0, 'D:\\") + name + "', '\\. personal_folder\\" +
               name + "', NULL, 'files_" + name + "', 7)");
      old.Exec(std::string("CREATE TABLE files_") + name +
               " (file_name TEXT, dir_flag INTEGER, file_size INTEGER, file_time TEXT)");
    }
  }
  fs::path Drive() const { return m_root / "D"; }
  // Opens the new database afresh on each call, because a test may delete and rebuild it between
  // clicks. ROWID order makes the expected list depend on the order of insertion.
  std::vector<std::string> Pairs() {
    return RawDatabase((Drive() / "Test" / "folder_sync.db").string())
        .Rows("SELECT local_base_path FROM sync_info_table ORDER BY ROWID");
  }
};

TEST_F(MigrationButtonsTest, OneSettingThenAllAreTakenIntoTheSyncDatabases) {
  Open([](Tester& d) { Click(d, CVesperDlg::kTest34Id); });
  EXPECT_EQ(Pairs(), std::vector<std::string>{"D:\\One"});
  EXPECT_TRUE(fs::exists(Drive() / "Test" / "vesperdev01" / "sync_info.db"));
  // Clears the first button's result, so that the second list can only come from the second
  // button.
  fs::remove_all(Drive() / "Test");
  Open([](Tester& d) { Click(d, CVesperDlg::kTest35Id); });
  EXPECT_EQ(Pairs(), (std::vector<std::string>{"D:\\One", "D:\\Two"}));
}

// Only the database file is removed; its folder stays. SQLite by default creates a missing file
// when it opens one, and the last check would catch that.
TEST_F(MigrationButtonsTest, WithoutTheOlderDatabaseNothingIsMadeAndNothingEnds) {
  const fs::path database = m_root / "data" / "Tavvo" / "DOVavoViz" / "synclog.db";
  fs::remove(database);
  Open([](Tester& d) {
    Click(d, CVesperDlg::kTest34Id);
    Click(d, CVesperDlg::kTest35Id);
  });
  EXPECT_FALSE(fs::exists(database));
}

}  // namespace


namespace {

// A signed-in account whose drive has a mount point and no server.
class DriveOnlyAccount : public MainWindowTestAccount {
 public:
  DriveOnlyAccount() : MainWindowTestAccount(u"key-1", u"ann") {
    m_pDrive = new CDrive(nullptr);
    m_pDrive->m_strDriveLetter = u"M:";
  }
};

TEST_F(FeatureTesterTest, WithAnAccountTheProgressCountShowsAndDisconnectGoesToTheMainWindow) {
  CAccountManager* manager = CAccountManager::GetInstance();
  auto* account = new DriveOnlyAccount;
  manager->AddAccount(account);
  manager->SetActiveAccount(account);
  MessageBoxTexts();
  Open([](Tester& d) {
    Click(d, CVesperDlg::kTest38Id);
    Click(d, CVesperDlg::kDisconnectId);
    // Two clicks but one disable and one posted message: the progress count goes through a message
    // box instead, checked below.
    EXPECT_EQ(d.disables, 1);
    EXPECT_EQ(d.posted, (std::vector<std::pair<UINT, WPARAM>>{{3159u, 0u}}));
  });
  EXPECT_EQ(MessageBoxTexts(), std::vector<std::u16string>{u"ProgressFileCount: 0"});
  // The manager is a singleton, so an account left in it would reach later tests, such as the one
  // that needs none. The checks above are EXPECTs, so this line is reached even when they fail.
  manager->ClearAccounts();
}

}  // namespace
