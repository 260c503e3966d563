// The main window on a UI thread of its own, driven by its messages: never
// visible, Enter and Escape kept from ending it, ignored messages, one tray
// refresh for a burst of status changes, and the end-of-session messages
// that do not quit.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <ctime>
#include <fstream>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "NuExplorer/Dialogs/MainWindowMessages.h"
#include "OrbCommon/SystemFolders.h"
#include "OrbLibrary/Source/OrbLog/tests/Capture.h"
#include "Platform/MFC/MessageMap.h"
#include "Platform/Sync/ThreadId.h"
#include "Platform/Thread/FakeClock.h"
#include "Platform/Window/Input.h"
#include "Platform/Window/WindowPos.h"
#include "testsupport/Flag.h"
#include "testsupport/Gate.h"
#include "testsupport/TempDir.h"

namespace {

using namespace std::chrono_literals;

// An account that records its logouts.
class RecordingAccount : public CAccount {
 public:
  RecordingAccount() : CAccount(Data()) {}
  static CAccountData Data() {
    CAccountData data;
    data.m_strUniqueKey = u"rec-1";
    data.m_nType = 50;
    data.m_strLoginId = u"ann@example.test";
    return data;
  }
  ACCOUNT_LOGIN_RESULT Login(CString) override { return static_cast<ACCOUNT_LOGIN_RESULT>(0); }
  ACCOUNT_LOGIN_RESULT RefreshToken() override { return static_cast<ACCOUNT_LOGIN_RESULT>(0); }
  int Logout(int deleteLoginId, int disconnectedLogout, LogoutParameter*) override {
    logouts.push_back({deleteLoginId, disconnectedLogout});
    return 1;
  }
  bool HasClient() override { return true; }
  CServerManager* CreateServerManager() override { return nullptr; }
  std::vector<std::pair<int, int>> logouts;  // (delete login id, disconnected), UI thread only
};

class TestMainDlg : public CDevAvizeMainDlg {
 public:
  BOOL OnInitDialog() override {
    const BOOL result = CDevAvizeMainDlg::OnInitDialog();
    ready.Raise();
    return result;
  }
  LRESULT CountRefresh(WPARAM wParam, LPARAM lParam) {
    ++refreshes;
    return OnRefreshTray(wParam, lParam);
  }
  LRESULT CountTrayClick(WPARAM, LPARAM) {
    ++trayClicks;
    return 1;
  }
  std::atomic<int> trayClicks{0};
  testsupport::Flag ready;
  std::atomic<int> refreshes{0};

 protected:
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(TestMainDlg, CDevAvizeMainDlg)
ON_MESSAGE(WM_NCM_REFRESH_TRAY, CountRefresh)
ON_MESSAGE(WM_NCM_TRAY_CLICK, CountTrayClick)
END_MESSAGE_MAP()

// Private data and configuration folders for the process: the account
// manager's store and Application.ini live there.
class PrivateFolders : public ::testing::Environment {
 public:
  void SetUp() override {
    for (const char* sub : {"data", "config"}) ::mkdir(m_root.File(sub).c_str(), 0700);
    ::setenv("XDG_DATA_HOME", m_root.File("data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", m_root.File("config").c_str(), 1);
    OrbCommon::Details::ResetSpecialFolderCaches();
    ::mkdir((m_root.File("data") + "/Tavvo Kelmo Drive").c_str(), 0700);
  }
  static void WriteApplicationIni(const std::string& text) {
    std::ofstream(std::string(::getenv("XDG_DATA_HOME")) + "/Tavvo Kelmo Drive/Application.ini") << text;
  }

 private:
  testsupport::TempDir m_root{"kd-main-window"};
};
const auto* const g_folders = ::testing::AddGlobalTestEnvironment(new PrivateFolders);

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_thread = std::thread([this] { m_result = m_dialog.DoModal(); });
    ASSERT_TRUE(m_dialog.ready.Wait(20s));
    RunOnUiThread([] {});  // the first tray refresh, posted by the initialisation, is behind us
  }
  void TearDown() override {
    if (m_dialog.m_hWnd) ::PostMessageW(m_dialog.m_hWnd, WM_CLOSE, 0, 0);
    m_thread.join();
  }

  // Runs `body` on the UI thread after every message posted before it.
  void RunOnUiThread(std::function<void()> body) {
    testsupport::Flag done;
    ASSERT_TRUE(m_dialog.RunOnUiThread(
        [&] {
          body();
          done.Raise();
          return 0;
        },
        true));
    ASSERT_TRUE(done.Wait(20s));
  }

  TestMainDlg m_dialog;
  std::thread m_thread;
  INT_PTR m_result = 0;
};

TEST_F(MainWindowTest, NeverVisibleAndKeepsRunningOnEnterEscapeAndIgnoredMessages) {
  HWND window = m_dialog.m_hWnd;
  bool visible = true;
  RunOnUiThread([&] {
    ::ShowWindow(window, SW_SHOW);
    ::SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    visible = ::IsWindowVisible(window);
  });
  EXPECT_FALSE(visible);

  for (WPARAM key : {WPARAM{VK_RETURN}, WPARAM{VK_ESCAPE}}) {
    ::PostMessageW(window, WM_KEYDOWN, key, 0);
    ::PostMessageW(window, WM_CHAR, key, 0);
    // A private message with that wParam is dropped before dispatch: were
    // it dispatched, the handler would take 13 for a callable.
    ::PostMessageW(window, WM_NCM_RUN_ON_UI_THREAD, key, 0);
  }
  RunOnUiThread([] {});
  EXPECT_TRUE(::IsWindow(window));

  for (UINT message : {kIgnoredMessage3165, kIgnoredMessage3524, kIgnoredMessage3926}) {
    EXPECT_EQ(::SendMessageW(window, message, 7, 9), 1) << message;
  }
  EXPECT_EQ(::SendMessageW(window, WM_NCM_UPDATE_NOTICE_EVENT, 0, 0), 1);
  EXPECT_TRUE(::IsWindow(window));
  // A launcher that did not start leaves the program running.
  ProgramLogLines::Get().Clear();
  int starts = 0;
  auto* start = new std::function<bool()>([&] { return ++starts, false; });
  EXPECT_EQ(::SendMessageW(window, WM_NCM_UPDATE_NOTICE_EVENT, reinterpret_cast<WPARAM>(start), 0), 1);
  EXPECT_EQ(starts, 1);
  EXPECT_TRUE(::IsWindow(window));
  EXPECT_EQ(ProgramLogLines::Get().Matching("ERROR Notice: The launcher did not start").size(), 1u);
  EXPECT_TRUE(ProgramLogLines::Get().Matching("Quit app because updating app").empty());
}

TEST_F(MainWindowTest, ABurstOfStatusChangesGivesOneTrayRefresh) {
  testsupport::Gate gate;
  ASSERT_TRUE(m_dialog.RunOnUiThread(
      [&] {
        gate.Pass();
        return 0;
      },
      true));
  ASSERT_TRUE(gate.WaitArrived(1, 20s));
  const int before = m_dialog.refreshes.load();
  std::thread others[4];
  for (auto& other : others) other = std::thread([&] {
      for (int i = 0; i < 50; ++i) m_dialog.OnSyncStatusChanged();
    });
  for (auto& other : others) other.join();
  gate.Open();
  RunOnUiThread([] {});
  EXPECT_EQ(m_dialog.refreshes.load() - before, 1);
  // A change after the refresh asks for the next one.
  m_dialog.OnSyncStatusChanged();
  RunOnUiThread([] {});
  EXPECT_EQ(m_dialog.refreshes.load() - before, 2);
}

TEST_F(MainWindowTest, RunOnUiThreadAnswersTheCallablesResult) {
  const DWORD uiThread = GetWindowThreadProcessId(m_dialog.m_hWnd, nullptr);
  DWORD ranOn = 0;
  EXPECT_EQ(m_dialog.RunOnUiThread(
                [&] {
                  ranOn = GetCurrentThreadId();
                  return 42;
                },
                false),
            42);
  EXPECT_EQ(ranOn, uiThread);
  EXPECT_EQ(::SendMessageW(m_dialog.m_hWnd, WM_NCM_RUN_ON_UI_THREAD, 0, 0), 0);
  EXPECT_EQ(m_dialog.RunOnUiThread(CDevAvizeMainDlg::UiThreadCall(), false), 0);
}

TEST_F(MainWindowTest, EndSessionMessagesThatDoNotQuit) {
  HWND window = m_dialog.m_hWnd;
  EXPECT_EQ(::SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
  EXPECT_EQ(::SendMessageW(window, WM_ENDSESSION, TRUE, 0), 1);                   // shut-down: Windows ends it
  EXPECT_EQ(::SendMessageW(window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF), 1);  // the end was called off
  RunOnUiThread([] {});
  EXPECT_TRUE(::IsWindow(window));
}

TEST_F(MainWindowTest, AccountEventsForAnAccountNoLongerListedAreDropped) {
  // A quit or a removal may have deleted the account after the post: the
  // handlers must not touch it.
  auto* gone = reinterpret_cast<CAccount*>(static_cast<uintptr_t>(0x10));
  EXPECT_EQ(::SendMessageW(m_dialog.m_hWnd, WM_NCM_DISK_LOGIN_COMPLETE, 0, reinterpret_cast<LPARAM>(gone)), 1);
  EXPECT_EQ(::SendMessageW(m_dialog.m_hWnd, WM_NCM_NOTIFY_RECONNECT, reinterpret_cast<WPARAM>(gone), 0), 1);
  EXPECT_EQ(::SendMessageW(m_dialog.m_hWnd, WM_NCM_NOTIFY_DISCONNECT, 0, 0), 1);
  EXPECT_EQ(::SendMessageW(m_dialog.m_hWnd, WM_NCM_DISK_LOGOUT_COMPLETE, 0, 0), 1);
  EXPECT_TRUE(::IsWindow(m_dialog.m_hWnd));
}

TEST_F(MainWindowTest, LogoutRequestDrainsTheJobQueueAndKeepsItRunning) {
  testsupport::Gate gate;
  std::atomic<bool> laterRan{false};
  ASSERT_TRUE(m_dialog.m_jobQueue.Add([&] { gate.Pass(); }));
  ASSERT_TRUE(gate.WaitArrived(1, 20s));
  ASSERT_TRUE(m_dialog.m_jobQueue.Add([&] { laterRan = true; }));
  ASSERT_TRUE(::PostMessageW(m_dialog.m_hWnd, WM_NCM_LOGOUT, 2, 0));
  // The handler has dropped the queued job and waits for the running one.
  ASSERT_TRUE(m_dialog.m_jobQueue.WaitForIdleWaiters(1, 20s));
  gate.Open();
  RunOnUiThread([] {});
  EXPECT_FALSE(laterRan.load());
  testsupport::Flag ranAfter;
  EXPECT_TRUE(m_dialog.m_jobQueue.Add([&] { ranAfter.Raise(); }));
  EXPECT_TRUE(ranAfter.Wait(20s));
}

TEST_F(MainWindowTest, TrayStateWithoutNetworkOrAccount) {
  struct Case {
    int network;
    BYTE paused;
    int state;
  };
  const Case cases[] = {{0, 0, 9}, {0, 1, 9}, {1, 0, 3}, {1, 1, 3}};
  for (const Case& c : cases) {
    int state = -1;
    RunOnUiThread([&] {
      m_dialog.m_bNetworkAvailable = c.network;
      m_dialog.m_bSyncPaused = c.paused;
      m_dialog.RefreshTrayState();
      state = m_dialog.m_nTrayState;
    });
    EXPECT_EQ(state, c.state) << c.network << " " << int(c.paused);
  }
}

TEST_F(MainWindowTest, SignedInAccountEvents) {
  auto* account = new RecordingAccount;
  CAccountManager* accounts = CAccountManager::GetInstance();
  accounts->AddAccount(account);
  accounts->SetActiveAccount(account);

  // Only reason 1 (the push session was lost) is a disconnected logout.
  for (WPARAM reason = 0; reason <= 5; ++reason) {
    EXPECT_EQ(::SendMessageW(m_dialog.m_hWnd, WM_NCM_LOGOUT, reason, 0), 0);
  }
  std::vector<std::pair<int, int>> logouts;
  int state = -1;
  RunOnUiThread([&] {
    logouts = account->logouts;
    m_dialog.m_bSyncPaused = 1;
    m_dialog.RefreshTrayState();
    state = m_dialog.m_nTrayState;
    m_dialog.m_bSyncPaused = 0;
  });
  EXPECT_EQ(logouts, (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}));
  EXPECT_EQ(state, 6);
  RunOnUiThread([&] {
    m_dialog.RefreshTrayState();
    state = m_dialog.m_nTrayState;
  });
  EXPECT_EQ(state, 0);

  // A drive login of a listed account without a drive opens the tray window
  // and keeps the server time's base.
  const int clicks = m_dialog.trayClicks.load();
  EXPECT_EQ(::SendMessageW(m_dialog.m_hWnd, WM_NCM_DISK_LOGIN_COMPLETE, 0, reinterpret_cast<LPARAM>(account)), 1);
  RunOnUiThread([] {});
  EXPECT_EQ(m_dialog.trayClicks.load(), clicks + 1);
  EXPECT_EQ(m_dialog.m_nBaseServerTime, 0);

  accounts->SetActiveAccount(nullptr);
  EXPECT_EQ(accounts->RemoveAccount(account), 1);
}

TEST_F(MainWindowTest, TestFunctionsRunOnlyWithTheDeveloperSwitch) {
  struct Case {
    const char* ini;
    LRESULT result;
  };
  const Case cases[] = {{"[DEV]\nTEST_MENU=Y\n", 1}, {"[DEV]\nTEST_MENU=y\n", 0}, {"", 0}};
  for (const Case& c : cases) {
    PrivateFolders::WriteApplicationIni(c.ini);
    bool ran = false;
    auto* call = new CDevAvizeMainDlg::UiThreadCall([&] {
      ran = true;
      return 0;
    });
    EXPECT_EQ(::SendMessageW(m_dialog.m_hWnd, WM_NCM_TEST_EVENT, reinterpret_cast<WPARAM>(call), 0), c.result) << c.ini;
    EXPECT_EQ(ran, c.result == 1) << c.ini;
  }
  PrivateFolders::WriteApplicationIni("");
}

TEST(ServerTimeTest, BaseAndElapsedSecondsAndTheFixedOffset) {
  Platform::FakeClock& clock = Platform::FakeClock::Install();
  CDevAvizeMainDlg dialog;
  const INT64 before = static_cast<INT64>(std::time(nullptr));
  EXPECT_GE(dialog.GetServerTime(), before);  // no base: the clock's time
  dialog.SetBaseServerTime(1000, clock.Now());
  clock.Advance(1500);
  EXPECT_EQ(dialog.GetServerTime(), 1001);
  clock.Advance(499);
  EXPECT_EQ(dialog.GetServerTime(), 1001);
  clock.Advance(1);
  EXPECT_EQ(dialog.GetServerTime(), 1002);
  Platform::FakeClock::Uninstall();
  EXPECT_EQ(CDevAvizeMainDlg::FormatServerTimeText(0), u"1970-01-01T09:00:00.000+0900");
  EXPECT_EQ(CDevAvizeMainDlg::FormatServerTimeText(1700000000), u"2023-11-15T07:13:20.000+0900");
}

// A drive login sets the base while the sync jobs read the server time on
// their threads: a reader sees an old base or the new one, never half of each
// (and the sanitizer build sees no race).
TEST(ServerTimeTest, ReadersOnOtherThreadsSeeOneBaseOrTheOther) {
  // Two bases 9 s apart, read at the second's moment: the first gives 1009,
  // the second 5000; a reader that paired one's time with the other's tick
  // would see 1000 or 5009.
  Platform::FakeClock& clock = Platform::FakeClock::Install();
  CDevAvizeMainDlg dialog;
  const ULONGLONG first = clock.Now();
  clock.Advance(9000);
  const ULONGLONG second = clock.Now();
  dialog.SetBaseServerTime(1000, first);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const INT64 seen = dialog.GetServerTime();
        if (seen != 1009 && seen != 5000) torn.fetch_add(1);
      }
    });
  }
  for (int round = 0; round < 2000; ++round) {
    if (round % 2) {
      dialog.SetBaseServerTime(1000, first);
    } else {
      dialog.SetBaseServerTime(5000, second);
    }
  }
  done = true;
  for (std::thread& reader : readers) reader.join();
  Platform::FakeClock::Uninstall();
  EXPECT_EQ(torn.load(), 0);
}

TEST(EndSessionFlagsTest, Names) {
  struct Case {
    LPARAM flags;
    const char* name;
  };
  const Case cases[] = {{0, "Shutdown or restart the system."},
                        {ENDSESSION_CLOSEAPP, "ENDSESSION_CLOSEAPP"},
                        {ENDSESSION_CRITICAL, "ENDSESSION_CRITICAL"},
                        {static_cast<LPARAM>(ENDSESSION_LOGOFF), "ENDSESSION_LOGOFF"},
                        {static_cast<LPARAM>(ENDSESSION_LOGOFF | ENDSESSION_CLOSEAPP), "-"}};
  for (const Case& c : cases) EXPECT_STREQ(EndSessionFlagsName(c.flags), c.name) << c.flags;
}

}  // namespace
