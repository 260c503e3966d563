// What a click, a dismissal and a failure of a toast do: the tray dialog
// asked of the main window, the item's page opened in the browser (through
// the company-drive manager and the test server), a logged failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "NuCommon/MainWindow.h"
#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/DriveService/tests/OpsFixture.h"
#include "NuExplorer/Notify/DefaultToastNotificationHandler.h"
#include "NuExplorer/Notify/tests/NotifyTestAccount.h"
#include "OrbLibrary/Source/OrbLog/tests/Capture.h"
#include "Platform/Shell/ShellExecute.h"
#include "Platform/Window.h"

namespace {

using tstest::json;
namespace fs = std::filesystem;
using Reason = WinToastLib::IWinToastHandler::WinToastDismissalReason;

using Account = NotifyTestAccount;

LRESULT Quiet(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

// The active account's company drive, a message-only main window and the
// browser's starts recorded.
class ToastClicks : public DriveOps {
 protected:
  // The setup makes three outside effects visible: the active account's drive gives the item's
  // page, a recorded spawner stands in for the browser's start, and a message-only window collects
  // what is posted to the main window.
  void SetUp() override {
    Start(json::parse(R"({"myDrive":[{"name":"a.txt","content":"a"}]})"));
    account.m_pDrive = m_drive.release();
    CAccountManager::GetInstance()->SetActiveAccount(&account);
    const fs::path config = std::getenv("XDG_CONFIG_HOME");
    const fs::path data = std::getenv("XDG_DATA_HOME");
    // The stream is a temporary and closes at the end of the statement, so the file exists when
    // its permissions are set on the next line.
    std::ofstream(data / "kd-browser") << "#!/bin/sh\n";
    fs::permissions(data / "kd-browser", fs::perms::owner_all);
    fs::create_directories(data / "applications");
    // The %u in Exec is where the address goes. It is the last argument, which is why ClicksByKind
    // looks for the page in started.back().back().
    std::ofstream(data / "applications" / "kd-browser.desktop")
        << "[Desktop Entry]\nName=Browser\nExec=" << (data / "kd-browser").string() << " %u\n";
    std::ofstream(config / "mimeapps.list") << "[Default Applications]\nx-scheme-handler/http=kd-browser.desktop;\n";
    // Nothing is started: the command line is kept and true reports success. The lambda holds
    // `this`, so TearDown has to take it out before the fixture goes.
    Platform::SetShellSpawner([this](const std::vector<std::string>& argv) {
      std::lock_guard<std::mutex> lock(m_lock);
      started.push_back(argv);
      return true;
    });
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Quiet;
    wc.lpszClassName = u"KdToastMain";
    // The result is not checked, because the class may still be registered from an earlier test
    // and then serves again. A real failure shows in the window's ASSERT_NE.
    RegisterClassExW(&wc);
    main = CreateWindowExW(0, u"KdToastMain", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(main, nullptr);
    NuUtility::SetMainWindow(main);
  }
  void TearDown() override {
    // The main window is unset before it is destroyed, so that no later post goes to a dead
    // handle.
    NuUtility::SetMainWindow(nullptr);
    DestroyWindow(main);
    Platform::SetShellSpawner(nullptr);
    CAccountManager::GetInstance()->SetActiveAccount(nullptr);
    DriveOps::TearDown();
  }
  // Counting also removes the messages, so each call tells what came since the last one. The
  // filter has the same first and last message, so other messages stay in the queue.
  int TrayDialogRequests() {
    int n = 0;
    MSG msg{};
    while (PeekMessageW(&msg, main, kShowTrayDialogMessage, kShowTrayDialogMessage, PM_REMOVE)) ++n;
    return n;
  }
  // The lock is the spawner's, so the count is right even if a start is recorded on another
  // thread.
  size_t Opened() {
    std::lock_guard<std::mutex> lock(m_lock);
    return started.size();
  }

  Account account;
  HWND main = nullptr;
  std::mutex m_lock;
  std::vector<std::vector<std::string>> started;
};

TEST_F(ToastClicks, ClicksByKind) {
  const CString key = W(Id("/my/a.txt"));
  struct Case {
    int kind;
    // A null key stands for the real key of a.txt, which is known only at run time; "K" is a key
    // of no seeded item.
    const char16_t* itemKey;
    const char16_t* folder;
    int trayDialogs;
    size_t pages;
  } cases[] = {
      {0, u"K", u"F", 0, 0}, {7, u"K", u"F", 0, 0},                     // no click of their own
      {1, u"", u"", 1, 0},   {5, u"", u"", 1, 0},   {6, u"", u"", 1, 0},  // the tray dialog
      {2, u"", u"F", 0, 0},  {4, u"", u"F", 0, 0},                      // no item
      {3, u"K", u"", 0, 0},                                             // no folder, even with an item
      {2, nullptr, u"", 0, 1}, {4, nullptr, u"", 0, 1}, {3, nullptr, u"F", 0, 1},
  };
  for (const Case& c : cases) {
    // `started` grows over the whole test, so each row compares with the count before its click.
    // In the row {2, nullptr, u""} the difference has to be 1.
    const size_t before = Opened();
    DefaultToastNotificationHandler(c.kind, c.itemKey ? CString(c.itemKey) : key, c.folder).toastActivated();
    EXPECT_EQ(TrayDialogRequests(), c.trayDialogs) << c.kind;
    EXPECT_EQ(Opened() - before, c.pages) << c.kind;
  }
  // back() on an empty vector is undefined, so the test stops here if no page was opened.
  ASSERT_FALSE(started.empty());
  EXPECT_NE(started.back().back().find("https://"), std::string::npos) << started.back().back();
  // This is the overload for an action button. The total stays 3, one for each of the three rows
  // with a null key, although the same key and folder opened a page when the toast itself was
  // clicked.
  DefaultToastNotificationHandler(2, key, u"").toastActivated(0);
  EXPECT_EQ(Opened(), 3u) << "an action button does nothing";
}

// The first count empties the queue. The one zero at the end then covers three toasts: kind 1
// timed out, kind 1 hidden by the application, and kind 5 dismissed by the user.
TEST_F(ToastClicks, OnlyTheUsersDismissalOfTheLoginToastShowsTheTrayDialog) {
  DefaultToastNotificationHandler(1, u"", u"").toastDismissed(Reason::UserCanceled);
  EXPECT_EQ(TrayDialogRequests(), 1);
  DefaultToastNotificationHandler(1, u"", u"").toastDismissed(Reason::TimedOut);
  DefaultToastNotificationHandler(1, u"", u"").toastDismissed(Reason::ApplicationHidden);
  DefaultToastNotificationHandler(5, u"", u"").toastDismissed(Reason::UserCanceled);
  EXPECT_EQ(TrayDialogRequests(), 0);
}

TEST_F(ToastClicks, AFailureIsLoggedWithItsCodeAndText) {
  ProgramLogCapture log;
  // The code 5 is the system's "access denied". It has to appear in the log both as eight hex
  // digits and as the system's text for it.
  DefaultToastNotificationHandler(2, u"K", u"").toastFailed(5);
  ASSERT_EQ(log.records.size(), 1u);
  EXPECT_EQ(log.records[0].tag, u"Toast");
  EXPECT_EQ(log.records[0].level, 4);
  EXPECT_EQ(U8(log.records[0].message), "Failed to show Toast Notification, error: 0x00000005, msg: Access is denied.");
}

}  // namespace
