// The progress dialogs: the delay, reports before and during the window's
// creation, marquee mode, the hidden sub-message, the caption's close as a
// cancel request, and a hosted dialog closed while it is being made.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "controls/GlobalPopupController.h"
#include "controls/ProgressDlg.h"
#include "controls/ThreadedDlg.h"
#include "Platform/Sync/Event.h"
#include "Platform/Thread/FakeClock.h"
#include "Platform/Window.h"
#include "Platform/Window/tests/PumpUntil.h"
#include "TestDialogs.h"
#include "testsupport/Flag.h"

namespace {

// Raised by the dialog's thread; awaited in real time.
using Signal = testsupport::Flag;

// Lets a task follow the dialog's creation from its own thread: creating is raised once the handle
// exists, ready once the base initialisation is done, and shown once the window is visible.
class TestProgress : public CProgressDlg2 {
 public:
  using CProgressDlg2::CProgressDlg2;
  Signal creating, ready;
  HANDLE gate = nullptr;  // held at the start of the initialisation
  // Kept apart from m_hWnd so that the handle can still be tested after the dialog is gone; atomic
  // because the task's thread reads it too.
  std::atomic<HWND> window{nullptr};
  BOOL OnInitDialog() override {
    window = m_hWnd;
    creating.Raise();
    // The gate comes after creating and before the base initialisation. A task can thus act while
    // the window exists but is not yet initialised, and then let it go on.
    if (gate) WaitForSingleObject(gate, INFINITE);
    const BOOL ok = CProgressDlg2::OnInitDialog();
    ready.Raise();
    return ok;
  }
  Signal shown;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    const LRESULT result = CProgressDlg2::WindowProc(message, wParam, lParam);
    // The base handles the message first, so a waiting task finds the show already processed.
    // Ready does not promise this, since initialisation can end with the window still hidden.
    if (message == WM_WINDOWPOSCHANGED && (reinterpret_cast<const WINDOWPOS*>(lParam)->flags & SWP_SHOWWINDOW))
      shown.Raise();
    return result;
  }
};

class ProgressDlg : public ::testing::Test {
 protected:
  // The clock is installed before a test makes its dialog, so the show delay runs on fake time
  // that moves when Pass advances it.
  void SetUp() override { clock = &Platform::FakeClock::Install(); }
  void TearDown() override { Platform::FakeClock::Uninstall(); }
  void Pass(ULONGLONG ms) {
    // Without a sleeper the advance could come before the dialog starts its wait, and that wait
    // would then see none of the time pass.
    ASSERT_TRUE(clock->WaitForSleepers(1));
    clock->Advance(ms);
  }
  Platform::FakeClock* clock = nullptr;
};

// Reads the control's own style bit. IsWindowVisible would also depend on the parent, which may
// not be shown yet.
bool Visible(CWnd& control) { return (control.GetStyle() & WS_VISIBLE) != 0; }

TEST_F(ProgressDlg, DelayZeroShowsAtTheFirstLook) {
  TestProgress dialog;
  dialog.m_nShowDelay = 0;
  // The task never advances the clock, so the window can become ready only if a zero delay needs
  // no fake time.
  dialog.BindTask([&](CProgressDlg2::CancellationToken&) { EXPECT_TRUE(dialog.ready.Wait(std::chrono::seconds(20))); });
  EXPECT_EQ(dialog.DoModal(), 1);
  EXPECT_NE(dialog.window.load(), nullptr);
  // The handle was recorded, so a window did exist, and it is destroyed by the time DoModal
  // returns.
  EXPECT_FALSE(IsWindow(dialog.window.load()));
}

TEST_F(ProgressDlg, ReportsBeforeAndDuringCreationOpenTheBarThere) {
  struct Case {
    const char* name;
    bool beforeTheWindow;
  } cases[] = {{"before the window", true}, {"while it is made", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProgress dialog;
    HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    dialog.gate = gate;
    int atOpen = -1;
    CString textAtOpen;
    dialog.BindTask([&](CProgressDlg2::CancellationToken&) {
      if (c.beforeTheWindow) dialog.SetProgress(40);
      Pass(1000);
      ASSERT_TRUE(dialog.creating.Wait(std::chrono::seconds(20)));
      // The dialog's thread is blocked at the gate here, and the gate opens on the next line. A
      // SetProgress that sent the window a message and waited for the answer would hang.
      if (!c.beforeTheWindow) dialog.SetProgress(40);  // its handle exists, its controls do not
      SetEvent(gate);
      ASSERT_TRUE(dialog.ready.Wait(std::chrono::seconds(20)));
      // Read after ready and before the next report, so this is the position the initialisation
      // gave the bar.
      atOpen = static_cast<int>(dialog.m_Progress.SendMessage(PBM_GETPOS));
      dialog.SetProgress(75);
    });
    EXPECT_EQ(dialog.DoModal(), 1);
    EXPECT_EQ(atOpen, 40);
    // The windows are gone now, but the controls' members still hold the last report, 75.
    EXPECT_EQ(dialog.m_Progress.m_nPos, 75);
    EXPECT_EQ(dialog.m_Animation.m_strText, CString(_T("75%")));
    CloseHandle(gate);
  }
}

TEST_F(ProgressDlg, MarqueeModeShowsNeitherImageNorPercentage) {
  TestProgress dialog(1);
  // Starts as true so that a task which stops early at an assertion fails the check below instead
  // of passing it.
  bool image = true;
  dialog.BindTask([&](CProgressDlg2::CancellationToken&) {
    Pass(1000);
    ASSERT_TRUE(dialog.ready.Wait(std::chrono::seconds(20)));
    dialog.SetProgress(30);
    // Sampled inside the task because the control has no window left to ask once DoModal has
    // returned.
    image = Visible(dialog.m_Animation);
    EXPECT_TRUE(dialog.m_Progress.GetStyle() & PBS_MARQUEE);
    EXPECT_TRUE(dialog.m_Progress.m_bTimerRunning);
  });
  EXPECT_EQ(dialog.DoModal(), 1);
  EXPECT_FALSE(image);
  EXPECT_TRUE(dialog.m_Animation.m_strText.IsEmpty());
}

TEST_F(ProgressDlg, EmptySubMessageStaysHiddenAfterSetMessageText) {
  TestProgress dialog;
  bool visible = true;
  CString text;
  dialog.BindTask([&](CProgressDlg2::CancellationToken&) {
    Pass(1000);
    ASSERT_TRUE(dialog.ready.Wait(std::chrono::seconds(20)));
    dialog.SetMessageText(_T("파일을 올리는 중"));
    // No sub-message was given before the window was made. The later text must be stored in the
    // control without making it visible.
    visible = Visible(dialog.m_stMessage);
    dialog.m_stMessage.GetWindowText(text);
  });
  EXPECT_EQ(dialog.DoModal(), 1);
  EXPECT_FALSE(visible);
  EXPECT_EQ(text, CString(_T("파일을 올리는 중")));
}

TEST_F(ProgressDlg, CaptionCloseAsksTheTaskToStopAndDoModalGivesTwo) {
  TestProgress dialog;
  bool stillOpen = false;
  dialog.BindTask([&](CProgressDlg2::CancellationToken& token) {
    Pass(1000);
    ASSERT_TRUE(dialog.shown.Wait(std::chrono::seconds(20)));
    CRect close;
    dialog.m_btnClose.GetWindowRect(&close);
    Platform::Input::MoveMouse(close.CenterPoint());
    // SendMessage returns after the dialog has handled the command, so the window and the token
    // can be checked straight away.
    dialog.SendMessage(WM_COMMAND, MAKEWPARAM(COrbDialog::kCloseId, BN_CLICKED), 0);
    stillOpen = IsWindow(dialog.window.load()) && IsWindowVisible(dialog.window.load());
    EXPECT_TRUE(token.IsSet()) << "the task sees the request";
  });
  // The task ends by itself in this test too; the request it received makes the result 2 instead
  // of 1.
  EXPECT_EQ(dialog.DoModal(), 2);
  EXPECT_TRUE(stillOpen) << "the request alone closes nothing";
}

class GatedProgressDlg : public CProgressDlg {
 public:
  HANDLE gate = nullptr;
  HANDLE shown = nullptr;
  BOOL Create(UINT templateId, CWnd* parent) override {
    // Holds the hosted dialog before any window exists, so that a close request can reach the host
    // first.
    WaitForSingleObject(gate, INFINITE);
    return CProgressDlg::Create(templateId, parent);
  }
  using CDialog::Create;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    const LRESULT result = CProgressDlg::WindowProc(message, wParam, lParam);
    // Signalled after the base has handled the message, and for showing only: wParam is zero when
    // a window is being hidden.
    if (message == WM_SHOWWINDOW && wParam) SetEvent(shown);
    return result;
  }
};

TEST(ProgressDlgHosted, ClosedByIdWhileBeingMadeClosesRightAfterItShows) {
  ctest::TestHost host;
  HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE shown = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  auto* dialog = new GatedProgressDlg;
  // Both events are in place before AppendModelessDlg, as the dialog's thread may enter Create at
  // once.
  dialog->gate = gate;
  dialog->shown = shown;
  const int id = host.AppendModelessDlg(nullptr, dialog, CProgressDlg::kTemplateId);
  host.CloseModelessDlg(id);  // its thread waits at the gate: no window yet
  SetEvent(gate);
  ASSERT_TRUE(WindowTest::PumpUntil([&] { return host.Destroyed() == std::vector<int>{id}; }));
  // The event is manual-reset and stays signalled, so a wait of zero tells whether the window was
  // ever shown before its end was reported.
  EXPECT_EQ(WaitForSingleObject(shown, 0), WAIT_OBJECT_0) << "shown first";
  // TestHost records the id before it calls OnHostedDlgDestroyed, so the id alone does not prove
  // that the list is empty.
  EXPECT_TRUE(WindowTest::PumpUntil([&] { return host.GetModelessDlgCount() == 0; }));
  CloseHandle(gate);
  CloseHandle(shown);
}

TEST(ProgressDlgHosted, CreateNewProgressDlgHostsAMarqueeDialogClosedById) {
  ctest::TestHost host;
  const int first = host.CreateNewProgressDlg(_T("휴지통"), _T("비우는 중"), _T("잠시 기다려 주세요."));
  const int second = host.CreateNewProgressDlg(_T("휴지통"), _T("복원 중"), CString());
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  {
    // The list is read under its lock, and the block releases the lock before the dialogs are
    // closed. The front entry is the first dialog, as its heading confirms.
    OrbCommon::CLockGuard guard(&host.m_modelessLock);
    ASSERT_EQ(host.m_modelessDlgs.size(), 2u);
    auto* dialog = static_cast<CProgressDlg*>(host.m_modelessDlgs.front()->m_pDlg);
    EXPECT_EQ(dialog->m_nMode, 1);
    EXPECT_EQ(dialog->m_bAppWindow, 1);
    EXPECT_EQ(dialog->m_strHeading, CString(_T("비우는 중")));
    EXPECT_EQ(host.m_modelessDlgs.front()->m_nTemplate, CProgressDlg::kTemplateId);
  }
  host.CloseModelessDlg(second);
  host.CloseModelessDlg(first);
  // Two dialogs are closing, so their number is awaited and not the order in which they end.
  ASSERT_TRUE(WindowTest::PumpUntil([&] { return host.Destroyed().size() == 2; }));
  EXPECT_TRUE(WindowTest::PumpUntil([&] { return host.GetModelessDlgCount() == 0; }));
}

}  // namespace
