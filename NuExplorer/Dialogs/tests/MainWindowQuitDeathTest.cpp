// The quit's watchdog: when the main window's close blocks, the process
// still ends 10 s after the watchdog started, with exit code 0.
#include <gtest/gtest.h>

#include <thread>

#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "Platform/MFC/MessageMap.h"
#include "Platform/Thread/FakeClock.h"
#include "Platform/Window/MessageQueue.h"
#include "testsupport/Flag.h"
#include "testsupport/TempDir.h"

namespace {

using namespace std::chrono_literals;

class BlockingCloseDlg : public CDevAvizeMainDlg {
 public:
  BOOL OnInitDialog() override {
    const BOOL result = CDevAvizeMainDlg::OnInitDialog();
    ready.Raise();
    return result;
  }
  // Without the home window, whose list's timers keep the window's thread
  // in timed waits of the fake clock.
  void CreateClientHomeDlg() override {}
  // A close that never ends.
  void OnClose() {
    closing.Raise();
    never.Wait(std::chrono::hours(1));
  }
  testsupport::Flag ready;
  testsupport::Flag closing;
  testsupport::Flag never;

 protected:
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(BlockingCloseDlg, CDevAvizeMainDlg)
ON_WM_CLOSE()
END_MESSAGE_MAP()

[[noreturn]] void QuitWithABlockedClose() {
  testsupport::TempDir folders("kd-quit-watchdog");
  ::setenv("XDG_DATA_HOME", folders.Path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", folders.Path().c_str(), 1);
  Platform::FakeClock& clock = Platform::FakeClock::Install();
  auto* dialog = new BlockingCloseDlg;
  std::thread([dialog] { dialog->DoModal(); }).detach();
  if (!dialog->ready.Wait(20s)) std::_Exit(3);
  // The window's own timer thread ticks on the fake clock too; the quit
  // kills its tasks in the close, which blocks here.
  dialog->KillAllTimer();
  if (!dialog->m_timerThread.Flush(20000) || !clock.WaitForNoSleepers(20000)) std::_Exit(8);
  ::PostMessageW(dialog->m_hWnd, WM_ENDSESSION, TRUE, static_cast<LPARAM>(ENDSESSION_LOGOFF));
  if (!dialog->closing.Wait(20s)) std::_Exit(4);
  // The watchdog sleeps on the fake clock; nothing else ends the process.
  if (!clock.WaitForSleepers(1, 20000)) std::_Exit(5);
  clock.Advance(9999);
  if (clock.Sleepers() != 1) std::_Exit(6);
  clock.Advance(1);
  // The watchdog ends the process from here; this thread only parks.
  testsupport::Flag parked;
  parked.Wait(std::chrono::hours(1));
  std::_Exit(7);
}

TEST(MainWindowQuitDeathTest, ABlockedCloseStillEndsTheProcessTenSecondsLater) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(QuitWithABlockedClose(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
