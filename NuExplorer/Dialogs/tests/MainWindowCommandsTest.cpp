// The tray's commands on the main window (on a UI thread of its own): a
// folder opens in the file manager through xdg-open (recorded by the
// spawner), a file opens its folder and is never started itself, a missing
// path opens nothing, the drive's exact root also has the drive refreshed;
// the consumer-storage pages.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "NuExplorer/Dialogs/MainWindowMessages.h"
#include "NuExplorer/FileManager/Drive.h"
#include "Platform/Shell/ShellExecute.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/Flag.h"
#include "testsupport/TempDir.h"
#include "NuExplorer/Dialogs/tests/MainWindowTestAccount.h"

namespace {

using namespace std::chrono_literals;

// Runs a real main window on its own thread with the shell's process starter replaced by a
// recorder, so an open command is judged by the argument list it would have started. The tests
// call OpenExplorer directly or post the balloon's messages, then take the recorded starts with
// Started(), which empties the record for the next step. For the drive's root, an active account
// has the drive Q:, mapped to a temporary folder. The page test needs no window, since
// StoragePageUrl is static.
class RootAccount : public MainWindowTestAccount {
 public:
  RootAccount() : MainWindowTestAccount(u"root-1", u"root-user") {
    m_pDrive = new CDrive(nullptr);
    m_pDrive->m_strDriveLetter = u"Q:";
  }
};

class CommandsMainDlg : public CDevAvizeMainDlg {
 public:
  BOOL OnInitDialog() override {
    const BOOL result = CDevAvizeMainDlg::OnInitDialog();
    ready.Raise();
    return result;
  }
  testsupport::Flag ready;
};

class MainWindowCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the window's thread starts, so that no start escapes the record. Returning true
    // reports success though nothing runs. The lock is needed because starts come from direct
    // calls and from messages handled on the window's thread.
    Platform::SetShellSpawner([this](const std::vector<std::string>& argv) {
      std::lock_guard lock(m_mutex);
      m_started.push_back(argv);
      return true;
    });
    m_thread = std::thread([this] { m_dialog.DoModal(); });
    ASSERT_TRUE(m_dialog.ready.Wait(20s));
  }
  void TearDown() override {
    CAccountManager::GetInstance()->SetActiveAccount(nullptr);
    if (m_dialog.m_hWnd) ::PostMessageW(m_dialog.m_hWnd, WM_CLOSE, 0, 0);
    m_thread.join();
    // The spawner captures this fixture, so it is removed before the fixture goes, and only after
    // the join, when the window's thread can no longer use it.
    Platform::SetShellSpawner(nullptr);
    Platform::SetDriveMountFolder(u'Q', u"");
  }
  std::vector<std::vector<std::string>> Started() {
    std::lock_guard lock(m_mutex);
    // Takes the record and leaves it empty, so each check sees only the starts since the one
    // before.
    return std::exchange(m_started, {});
  }
  CString Win(const std::string& relative) const {
    return CString(Platform::FromNativePath(m_dir.File(relative)).c_str());
  }

  testsupport::TempDir m_dir{"kd-main-commands"};
  CommandsMainDlg m_dialog;
  std::thread m_thread;
  std::mutex m_mutex;
  std::vector<std::vector<std::string>> m_started;
};

TEST_F(MainWindowCommandsTest, OpenExplorerOpensFoldersOnly) {
  std::filesystem::create_directory(m_dir.File("docs"));
  std::ofstream(m_dir.File("docs/a.txt")) << "text";
  std::ofstream(m_dir.File("docs/run.sh")) << "#!/bin/sh\necho started\n";
  ::chmod(m_dir.File("docs/run.sh").c_str(), 0755);
  const std::vector<std::string> folder = {"xdg-open", m_dir.File("docs")};
  struct Case {
    std::string path;
    std::vector<std::vector<std::string>> started;
  };
  const Case cases[] = {
      {"docs", {folder}},
      {"docs/a.txt", {folder}},
      {"docs/run.sh", {folder}},  // never started itself
      {"docs/missing.txt", {}},
      {"nowhere/b.txt", {}},
  };
  for (const Case& c : cases) {
    m_dialog.OpenExplorer(Win(c.path));
    EXPECT_EQ(Started(), c.started) << c.path;
  }
  // A balloon's click hands the path over (and frees it, ASan): the same.
  ASSERT_TRUE(m_dialog.PostMessage(WM_NCM_POPUP_OPEN_FOLDER, 0, reinterpret_cast<LPARAM>(new CString(Win("docs/a.txt")))));
  ASSERT_TRUE(m_dialog.PostMessage(WM_NCM_POPUP_OPEN_FOLDER, 0, 0));
  ASSERT_TRUE(m_dialog.PostMessage(WM_NCM_POPUP_OPEN_WEB, 0, reinterpret_cast<LPARAM>(new CString(u"https://x.example/"))));
  // After every message posted before it.
  testsupport::Flag handled;
  // This call queues behind the three messages above; once the flag is up they have been handled,
  // and only the first may have left a start.
  ASSERT_TRUE(m_dialog.RunOnUiThread(
      [&] {
        handled.Raise();
        return 0;
      },
      true));
  ASSERT_TRUE(handled.Wait(20s));
  EXPECT_EQ(Started(), std::vector<std::vector<std::string>>{folder});
  // An empty path without an account opens nothing.
  m_dialog.OpenExplorer(CString());
  EXPECT_TRUE(Started().empty());
  EXPECT_EQ(m_dialog.m_nExplorerRefreshes.load(), 0);
}

TEST_F(MainWindowCommandsTest, TheDrivesExactRootAlsoRefreshesTheDrive) {
  std::filesystem::create_directory(m_dir.File("Q"));
  // Gives Q: a real folder, so that its root exists and can be opened.
  Platform::SetDriveMountFolder(u'Q', Platform::Utf8ToUtf16(m_dir.File("Q")));
  RootAccount account;
  CAccountManager::GetInstance()->SetActiveAccount(&account);
  m_dialog.OpenExplorer(u"q:\\");
  EXPECT_EQ(m_dialog.m_nExplorerRefreshes.load(), 0) << "another letter case is another path";
  m_dialog.OpenExplorer(CString());  // the drive's root
  EXPECT_EQ(m_dialog.m_nExplorerRefreshes.load(), 1);
  const auto started = Started();
  // Both calls open a folder, but only the second counts as a refresh.
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[1], (std::vector<std::string>{"xdg-open", m_dir.File("Q") + "/"}));
  // The account lives on this test's stack, so the manager must let go of it before the test
  // returns.
  CAccountManager::GetInstance()->SetActiveAccount(nullptr);
}

TEST(MainWindowPages, TheConsumerStoragePagesOfTheMenu) {
  // A null tail marks a command without a page, which must give an empty address.
  const std::pair<int, const char16_t*> pages[] = {
      {205, u"/#/share/shared"}, {207, u"/#/my"}, {208, u"/#/recycle-bin"}, {206, nullptr}, {209, nullptr}};
  for (const auto& [command, tail] : pages) {
    const CString address = CDevAvizeMainDlg::StoragePageUrl(command);
    if (!tail) {
      EXPECT_TRUE(address.IsEmpty()) << command;
      continue;
    }
    const std::u16string text(address.View());
    EXPECT_EQ(text.rfind(u"https://", 0), 0u) << command;
    // The length is compared first: with an address shorter than the tail the subtraction would
    // wrap round and compare would throw.
    EXPECT_TRUE(text.size() > std::u16string(tail).size() &&
                text.compare(text.size() - std::u16string(tail).size(), std::u16string::npos, tail) == 0)
        << command;
  }
}

}  // namespace
