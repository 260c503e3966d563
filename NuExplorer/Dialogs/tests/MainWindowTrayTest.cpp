// The tray icon of the main window on a UI thread of its own: the icon,
// animation and sync status of each tray state, and a single click told
// apart from a double click by the 300 ms wait (on the fake clock).
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "NuExplorer/Accounts/UIProgramBridge.h"
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "NuExplorer/Dialogs/MainWindowMessages.h"
#include "Platform/Thread/FakeClock.h"
#include "Platform/Tray/TrayIcon.h"
#include "testsupport/Flag.h"
#include "NuExplorer/Dialogs/tests/MainWindowTestBridge.h"

namespace {

using namespace std::chrono_literals;

class TrayBridge : public IgnoringBridge {
 public:
  void ShowTrayDialog() override {
    ++trayDialogs;
    shown.Raise();
  }
  void UpdateSyncStatus(int status) override {
    std::lock_guard lock(mutex);
    statuses.push_back(status);
  }
  std::atomic<int> trayDialogs{0};
  testsupport::Flag shown;
  std::mutex mutex;
  std::vector<int> statuses;
};

class TrayMainDlg : public CDevAvizeMainDlg {
 public:
  // Without the home window, whose list's timers would keep this thread in
  // a timed wait: the click tests count the click wait's sleepers only.
  void CreateClientHomeDlg() override {}
  BOOL OnInitDialog() override {
    const BOOL result = CDevAvizeMainDlg::OnInitDialog();
    ready.Raise();
    return result;
  }
  testsupport::Flag ready;
};

class MainWindowTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UIProgram::SetBridge(&m_bridge);
    m_thread = std::thread([this] { m_dialog.DoModal(); });
    ASSERT_TRUE(m_dialog.ready.Wait(20s));
    Ui([] {});  // the first tray refresh is behind us
  }
  void TearDown() override {
    if (m_dialog.m_hWnd) ::PostMessageW(m_dialog.m_hWnd, WM_CLOSE, 0, 0);
    m_thread.join();
    UIProgram::SetBridge(nullptr);
  }
  // Runs body on the UI thread after every message posted before it.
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
  std::vector<int> TakeStatuses() {
    std::lock_guard lock(m_bridge.mutex);
    return std::exchange(m_bridge.statuses, {});
  }

  TrayBridge m_bridge;
  TrayMainDlg m_dialog;
  std::thread m_thread;
};

TEST_F(MainWindowTrayTest, EachStateShowsItsIconAndTellsItsSyncStatus) {
  struct Step {
    int state;
    UINT icon;  // 0: animated
    std::vector<int> told;
  };
  const Step steps[] = {
      {3, 194, {}}, {0, 202, {0}}, {4, 201, {0}}, {5, 0, {1}}, {5, 0, {}},
      {4, 201, {0}}, {6, 198, {2}}, {7, 197, {0}}, {9, 193, {}}, {3, 194, {}},
  };
  TakeStatuses();
  for (const Step& step : steps) {
    UINT icon = 1;
    bool animating = false;
    int state = -1;
    Ui([&] {
      m_dialog.SetTrayIconState(step.state, false);
      icon = m_dialog.m_nTrayIconShown;
      animating = m_dialog.m_trayIcon.IsAnimating();
      state = m_dialog.m_nTrayState;
    });
    EXPECT_EQ(state, step.state);
    EXPECT_EQ(icon, step.icon) << "state " << step.state;
    EXPECT_EQ(animating, step.icon == 0) << "state " << step.state;
    EXPECT_EQ(TakeStatuses(), step.told) << "state " << step.state;
  }
}

TEST_F(MainWindowTrayTest, ASingleClickTogglesAfterTheWaitAndADoubleClickCancelsIt) {
  Platform::FakeClock& clock = Platform::FakeClock::Install();
  // A press alone: the tray view opens once the 300 ms are up.
  m_dialog.SendMessage(kTrayNotifyMessage, 0, 513);
  ASSERT_TRUE(clock.WaitForSleepers(1));
  Ui([] {});
  EXPECT_EQ(m_bridge.trayDialogs.load(), 0) << "not before the wait ends";
  clock.Advance(300);
  ASSERT_TRUE(m_bridge.shown.Wait(20s));
  Ui([] {});
  EXPECT_EQ(m_dialog.m_bTrayHidden, 0);

  // A press and a double click within the wait: one toggle (no drive to
  // show), by the double click, none by the wait.
  m_dialog.SendMessage(kTrayNotifyMessage, 0, 513);
  ASSERT_TRUE(clock.WaitForSleepers(1));
  m_dialog.SendMessage(kTrayNotifyMessage, 0, 515);
  ASSERT_TRUE(clock.WaitForNoSleepers());
  Ui([] {});
  EXPECT_EQ(m_bridge.trayDialogs.load(), 1);
  EXPECT_EQ(m_dialog.m_bTrayHidden, 1) << "the open view was hidden";

  // While the program's modal windows are up, clicks are ignored.
  m_dialog.m_bBlockAllWindows.store(true);
  EXPECT_EQ(m_dialog.SendMessage(kTrayNotifyMessage, 0, 513), 1);
  EXPECT_EQ(clock.Sleepers(), 0u);
  m_dialog.m_bBlockAllWindows.store(false);
  Ui([] {});
  Platform::FakeClock::Uninstall();
}

}  // namespace
