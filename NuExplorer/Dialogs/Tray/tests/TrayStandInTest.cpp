// The tray with the real user-interface program: the menu's texts, the home
// window's sign-in and the main window's sync-status relay, through the UI
// manager, to KelmoDrive_UI recording them on a private pipe.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "NuExplorer/Dialogs/SyncStatusObserver.h"
#include "NuExplorer/Dialogs/Tray/TrayPopupMenu.h"
#include "NuExplorer/Dialogs/Tray/tests/TrayHomeFixture.h"
#include "NuExplorer/UIManager/UIManager.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/Child.h"
#include "testsupport/FileWait.h"
#include "testsupport/TempDir.h"

namespace {

// Runs the home window against a real KelmoDrive_UI process and checks what that process wrote
// down. The program is started first with a record file and a strings file, then the base fixture
// finishes its set-up, and last a UI manager pointed at the programs folder becomes the bridge.
// Each test acts on the window or the observer and then waits for the expected JSON line to appear
// in the record. Because the program is a separate process, nothing may be checked before such a
// wait.
class TrayStandInTest : public traytest::TrayHomeTest {
 protected:
  // The runtime folder is narrowed to its owner (0700) and put in the environment before the
  // program starts, since a child process takes its environment at the start.
  void BeforeMainWindow() override {
    ::chmod(m_runtime.Path().c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", m_runtime.Path().c_str(), 1);
    // The manager is given this folder in SetUp, so the program has to be there under this name.
    std::filesystem::create_symlink(KD_UI_PROGRAM, m_programs.File("KelmoDrive_UI"));
    m_record = m_runtime.File("record.jsonl");
    const std::string strings = m_runtime.File("strings.json");
    // Only two keys have a text. The menu test relies on this: any other key comes back as the key
    // itself.
    ASSERT_TRUE(testsupport::WriteFile(strings, R"({"IDS_PAUSE_SYNC":"Pause sync","systray_menu_quitexp":"Quit"})"));
    ASSERT_TRUE(m_program.Start(
        {.argv = {KD_UI_PROGRAM, "--record", m_record, "--strings", strings}, .readyText = "serving\n"}))
        << m_program.Describe();
  }
  void SetUp() override {
    TrayHomeTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so it has to be looked
    // for here before going on.
    if (HasFatalFailure()) return;
    m_manager = std::make_unique<CUIManager>(CString(Platform::FromNativePath(m_programs.Path()).c_str()));
    UIProgram::SetBridge(m_manager.get());
  }
  void TearDown() override {
    // The base tear-down goes first, while the program is still serving, and the program stops
    // after it.
    TrayHomeTest::TearDown();
    m_program.Stop();
  }
  // Waits until the record holds the line; the record otherwise.
  std::string RecordWith(const std::string& line) {
    // Reads the whole record each time and, when the line is missing, waits for the numbered file
    // beside it: record.jsonl.1, then .2 and so on. The number lives in m_seen, so a second call
    // goes on from where the first stopped.
    for (;;) {
      const std::string all = testsupport::ReadFile(m_record);
      if (all.find(line + "\n") != std::string::npos) return all;
      // The next line.
      if (!testsupport::WaitForFile(m_record + "." + std::to_string(++m_seen))) return "(not found) " + all;
    }
  }
  static bool Holds(const std::string& record, const std::string& line) {
    // rfind with position 0 tests only the start of the text, so this is a "begins with" check. It
    // is needed because a failed wait returns the record behind that marker.
    return record.rfind("(not found) ", 0) != 0 && record.find(line + "\n") != std::string::npos;
  }

  testsupport::TempDir m_runtime{"kd-tray-run"};
  testsupport::TempDir m_programs{"kd-tray-programs"};
  std::string m_record;
  int m_seen = 0;
  testsupport::Child m_program;
  std::unique_ptr<CUIManager> m_manager;
};

TEST_F(TrayStandInTest, TheSignInsLogInListAndTheRelayedSyncItemReachTheProgram) {
  Ui([&] { m_home->SendMessage(UM_ACCOUNT_LOGIN, 0, 0); });
  // Without a drive behind the account the list is empty: null.
  const std::string list = R"({"action":"getLogInList","detail":null})";
  const std::string login = R"({"action":"notifyLoginStatus","detail":{"IsLogin":true}})";
  EXPECT_TRUE(Holds(RecordWith(list), list));
  EXPECT_TRUE(Holds(RecordWith(login), login));

  // The main window's observer: a "~" name stays back, the other goes out
  // through the home window's relay.
  const std::shared_ptr<SyncStatusObserver> observer = CDevAvizeMainDlg::MakeSyncStatusObserver();
  SyncStatusInformation status;
  status.state = SyncStatus::Uploading;
  status.fileSize = 4096;
  // The program gets milliseconds: 17,673,230,450,000,000 ticks divided by 10,000 is the
  // 1767323045000 in the expected line.
  status.occurrenceTime = 17'673'230'450'000'000;  // 100-ns ticks
  // The held-back name goes first on purpose. Once the line for a.txt has arrived, a line for the
  // earlier item would be expected in the record too, so its absence means something.
  observer->Update(OrbDataStructure::Modified, {{"ann", OrbFileSystem::WinPath(u"C:\\Sync\\~lock.txt")}, status});
  observer->Update(OrbDataStructure::Modified, {{"ann", OrbFileSystem::WinPath(u"C:\\Sync\\a.txt")}, status});
  const std::string item = R"({"action":"updateSyncItem","detail":{"Action":"Modified","FileSize":4096,)"
                           R"("FullPath":"C:\\Sync\\a.txt","Id":"ann","IsDirectory":false,"OccurrenceTime":1767323045000,)"
                           R"("OldPath":"","SyncStatus":)" +
                           std::to_string(static_cast<int>(SyncStatus::Uploading)) + R"(,"UpdateOnly":false}})";
  const std::string record = RecordWith(item);
  EXPECT_TRUE(Holds(record, item)) << record;
  EXPECT_EQ(record.find("~lock"), std::string::npos) << record;
}

TEST_F(TrayStandInTest, TheMenusTextsComeFromTheProgramEachAskedOnce) {
  std::vector<std::pair<UINT, CString>> entries;
  // The entries are copied out because the menu ends with the lambda. A failed ASSERT in it leaves
  // only the lambda, and the size check after it then stops the test before entries are indexed.
  Ui([&] {
    SignIn();
    CTrayPopupMenu menu(m_home, nullptr);
    ASSERT_TRUE(menu.Build());
    for (const auto& entry : menu.m_entries) entries.emplace_back(entry.second, entry.first);
  });
  ASSERT_EQ(entries.size(), 8u);
  EXPECT_EQ(entries[0], std::make_pair(UINT(216), CString(u"ID_TRAY_CONFIGURATION_ORBDRIVE")));
  EXPECT_EQ(entries[2], std::make_pair(UINT(211), CString(u"Pause sync")));
  EXPECT_EQ(entries[7], std::make_pair(UINT(227), CString(u"Quit")));
  // Each text asked once.
  const std::string record =
      RecordWith(R"({"action":"getLocalString","detail":{"StringKey":"systray_menu_quitexp"}})");
  for (const char* key : {"ID_TRAY_CONFIGURATION_ORBDRIVE", "IDS_SYNC_TAB_MENU_SYNCSETTING", "IDS_PAUSE_SYNC",
                          "IDS_TITLE_NOTICE", "hybrid_helpcenter", "ID_TRAY_VERSIONINFO_ORBDRIVE",
                          "ID_TRAY_LOGOUT_ORBDRIVE", "systray_menu_quitexp"}) {
    const std::string line =
        R"({"action":"getLocalString","detail":{"StringKey":")" + std::string(key) + "\"}}\n";
    // The second search starts one character past the first hit, so it finds only a repeated
    // request.
    const std::size_t at = record.find(line);
    EXPECT_NE(at, std::string::npos) << key << "\n" << record;
    EXPECT_EQ(record.find(line, at + 1), std::string::npos) << key;
  }
}

}  // namespace
