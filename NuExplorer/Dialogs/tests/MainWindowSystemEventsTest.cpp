// The main window's clock and system events on a UI thread of its own: the
// sync-progress task sends only changed counters, the watchdog re-posts a
// tray refresh whose message was lost, and suspend and resume drop and
// make again the signed-in account's push session.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/UIProgramBridge.h"
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "NuExplorer/Dialogs/MainWindowMessages.h"
#include "NuExplorer/Notify/NotifyInterface.h"
#include "NuExplorer/Sync/SyncStatusPublisher.h"
#include "OrbLibrary/Source/OrbLog/tests/Capture.h"
#include "Platform/MFC/MessageMap.h"
#include "testsupport/Flag.h"
#include "NuExplorer/Dialogs/tests/MainWindowTestAccount.h"
#include "NuExplorer/Dialogs/tests/MainWindowTestBridge.h"

namespace {

using namespace std::chrono_literals;

// Keeps the reported pairs in the order they came, so a test can compare the whole sequence. The
// lock is held for both the append and the test's read, since reports may come from another
// thread.
class ProgressBridge : public IgnoringBridge {
 public:
  void UpdateSyncProgress(int total, int completed) override {
    std::lock_guard lock(mutex);
    progress.emplace_back(total, completed);
  }
  std::mutex mutex;
  std::vector<std::pair<int, int>> progress;
};

// Stands in for the account's push session and only counts the calls. The counters are atomic
// because the window's thread raises them while the test's thread reads them.
class RecordingPush : public NotifyManagerForTest {
 public:
  RecordingPush() : NotifyManagerForTest(u"push-1") {}
  void Suspend() override { ++suspends; }
  void Resume() override { ++resumes; }
  std::atomic<int> suspends{0};
  std::atomic<int> resumes{0};
};

class PushAccount : public MainWindowTestAccount {
 public:
  PushAccount() : MainWindowTestAccount(u"push-1", u"push-user") {}
};

class EventsMainDlg : public CDevAvizeMainDlg {
 public:
  BOOL OnInitDialog() override {
    const BOOL result = CDevAvizeMainDlg::OnInitDialog();
    // Raised after the base has finished, so the test's thread does not use the window before it
    // is fully set up.
    ready.Raise();
    return result;
  }
  // Takes the tray refresh message in place of the base's map entry, counts it and then hands it
  // on, so the real refresh still happens. `refreshed` goes up before OnRefreshTray runs: a test
  // that checks what the refresh leaves behind must still wait for the handler to end.
  LRESULT CountRefresh(WPARAM wParam, LPARAM lParam) {
    if (++refreshes >= awaited.load()) refreshed.Raise();
    return OnRefreshTray(wParam, lParam);
  }
  testsupport::Flag ready;
  testsupport::Flag refreshed;
  std::atomic<int> refreshes{0};
  // Set high so that refreshes during start-up do not raise `refreshed`; a test lowers it to the
  // count it waits for.
  std::atomic<int> awaited{1000};

 protected:
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(EventsMainDlg, CDevAvizeMainDlg)
ON_MESSAGE(WM_NCM_REFRESH_TRAY, CountRefresh)
END_MESSAGE_MAP()

class MainWindowSystemEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log sink is added before the window's threads log.
    ProgramLogLines::Get();
    // Set before the thread starts, so the window finds the bridge from its first call on.
    UIProgram::SetBridge(&m_bridge);
    m_thread = std::thread([this] { m_dialog.DoModal(); });
    ASSERT_TRUE(m_dialog.ready.Wait(20s));
    // An empty call queued behind the messages that initialisation posted: once it has run, they
    // have been handled.
    Ui([] {});
  }
  void TearDown() override {
    // The active account goes first, so that closing the window does not work on a test's account.
    // The thread is joined before the bridge is taken away and before the dialog is destroyed, as
    // both are in use until DoModal returns.
    CAccountManager::GetInstance()->SetActiveAccount(nullptr);
    if (m_dialog.m_hWnd) ::PostMessageW(m_dialog.m_hWnd, WM_CLOSE, 0, 0);
    m_thread.join();
    UIProgram::SetBridge(nullptr);
  }
  // Posts `body` to the window's thread and waits until it has run. The lambda captures locals by
  // reference, hence the wait before returning. Messages posted earlier are handled first, so an
  // empty body serves as a barrier.
  void Ui(std::function<void()> body) {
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

  ProgressBridge m_bridge;
  EventsMainDlg m_dialog;
  std::thread m_thread;
};

TEST_F(MainWindowSystemEventsTest, TheProgressTaskSendsOnlyChangedCounters) {
  SyncJobCounters& counters = GetSyncJobCounters();
  // The second and fourth ticks repeat the pair before them and send nothing. The last changes
  // only the total, 3 to 4, which is enough to send. Five ticks therefore give three reports.
  const std::pair<int, int> ticks[] = {{3, 1}, {3, 1}, {3, 2}, {3, 2}, {4, 2}};
  for (const auto& [queued, finished] : ticks) {
    counters.queued.store(queued);
    counters.finished.store(finished);
    CDevAvizeMainDlg::CloudTimerCallback(CDevAvizeMainDlg::kSyncProgressTimer, &m_dialog);
  }
  std::lock_guard lock(m_bridge.mutex);
  EXPECT_EQ(m_bridge.progress, (std::vector<std::pair<int, int>>{{3, 1}, {3, 2}, {4, 2}}));
  // The counters do not belong to the fixture, so they go back to zero for the tests that follow.
  counters.queued.store(0);
  counters.finished.store(0);
}

TEST_F(MainWindowSystemEventsTest, ALostTrayRefreshIsPostedAgainByTheWatchdog) {
  // The test runs the task itself.
  m_dialog.m_timerThread.KillTimer(CDevAvizeMainDlg::kTrayRefreshWatchdogTimer);
  // With the timer still running, its own watchdog pass could post a refresh and upset the exact
  // counts below.
  ASSERT_TRUE(m_dialog.m_timerThread.Flush(20000));
  Ui([] {});
  // Nothing pending: the watchdog posts nothing.
  const int before = m_dialog.refreshes.load();
  CDevAvizeMainDlg::CloudTimerCallback(CDevAvizeMainDlg::kTrayRefreshWatchdogTimer, &m_dialog);
  Ui([] {});
  EXPECT_EQ(m_dialog.refreshes.load(), before);
  // A refresh asked for whose message never came.
  m_dialog.m_bTrayRefreshPending.store(1);
  // Set before the watchdog runs, because the window's thread may handle the refresh before the
  // callback returns. If `before` is 1, the target is 2 and the very next refresh raises the flag.
  m_dialog.awaited.store(before + 1);
  CDevAvizeMainDlg::CloudTimerCallback(CDevAvizeMainDlg::kTrayRefreshWatchdogTimer, &m_dialog);
  ASSERT_TRUE(m_dialog.refreshed.Wait(20s));
  // The flag went up at the handler's start; this waits for its end, when the pending mark has
  // been cleared.
  Ui([] {});
  EXPECT_EQ(m_dialog.refreshes.load(), before + 1);
  EXPECT_EQ(m_dialog.m_bTrayRefreshPending.load(), 0);
}

TEST_F(MainWindowSystemEventsTest, SuspendAndResumeDropAndMakeAgainThePushSession) {
  ProgramLogLines& log = ProgramLogLines::Get();
  log.Clear();
  // Without an account only the log tells.
  EXPECT_EQ(m_dialog.SendMessage(WM_POWERBROADCAST, 4, 0), TRUE);
  EXPECT_EQ(log.Count("WM_POWERBROADCAST[PBT_APMSUSPEND(0x4), 0]"), 1);
  EXPECT_EQ(m_dialog.SendMessage(WM_POWERBROADCAST, 7, 0), TRUE);

  PushAccount account;
  auto push = std::make_shared<RecordingPush>();
  account.m_pNotify = push;
  CAccountManager::GetInstance()->SetActiveAccount(&account);
  // SendMessage returns only after the window's thread has handled the message, so the counts can
  // be read at once.
  EXPECT_EQ(m_dialog.SendMessage(WM_POWERBROADCAST, 4, 0), TRUE);
  EXPECT_EQ(push->suspends.load(), 1);
  EXPECT_EQ(push->resumes.load(), 0);
  int suspended = 0;
  // Read on the window's thread, where the power messages are handled, so the plain field needs no
  // lock.
  Ui([&] { suspended = m_dialog.m_bSuspended; });
  EXPECT_EQ(suspended, 1);
  EXPECT_EQ(m_dialog.SendMessage(WM_POWERBROADCAST, 7, 0), TRUE);
  EXPECT_EQ(push->resumes.load(), 1);
  Ui([&] { suspended = m_dialog.m_bSuspended; });
  EXPECT_EQ(suspended, 0);
  // Power status changes are not even logged.
  EXPECT_EQ(m_dialog.SendMessage(WM_POWERBROADCAST, 10, 0), TRUE);
  EXPECT_EQ(log.Count("PBT_APMPOWERSTATUSCHANGE"), 0);
  EXPECT_EQ(push->suspends.load(), 1);
  // The account is a local of this test: the manager must let go of it before it is destroyed.
  CAccountManager::GetInstance()->SetActiveAccount(nullptr);
  account.m_pNotify.reset();

  m_dialog.SendMessage(WM_WTSSESSION_CHANGE, 7, 3);
  EXPECT_EQ(log.Count("WM_WTSSESSION_CHANGE[WTS_SESSION_LOCK(0x7), 3]"), 1);
}

}  // namespace
