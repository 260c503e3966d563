// The loading circle and its modal wait, on the fake clock: quick work
// shows nothing, slow work a topmost circle without owner that is gone
// when DoModal returns, an end during the circle's creation, the token,
// and an error from the task.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "controls/LoadingCircleDlg.h"
#include "controls/OrbTheme.h"
#include "ControlHost.h"
#include "Platform/Sync/Event.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Thread/FakeClock.h"
#include "Platform/Win32/Handle.h"
#include "Platform/Window.h"
#include "Platform/Window/Layered.h"
#include "testsupport/Flag.h"

namespace {

// Raised by the dialog's thread; awaited in real time.
using Signal = testsupport::Flag;

class TestCircle : public CLoadingCircleDlg {
 public:
  // Atomic because the dialog's thread writes it and the test's thread reads it. It keeps its
  // value after the window is gone, so a test can still ask IsWindow about it.
  std::atomic<HWND> window{nullptr};
  std::atomic<int> created{0};
  Signal creating, exists, shown;
  // Held before the window's initialisation, when set.
  HANDLE gate = nullptr;

  BOOL OnInitDialog() override {
    // Raised before the gate, so a test can learn that the creation has begun while it is still
    // held up.
    creating.Raise();
    if (gate) WaitForSingleObject(gate, INFINITE);
    ++created;
    const BOOL ok = CLoadingCircleDlg::OnInitDialog();
    // Stored before exists is raised: whoever waited for that signal finds the handle set.
    window = m_hWnd;
    exists.Raise();
    return ok;
  }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    const LRESULT result = CLoadingCircleDlg::WindowProc(message, wParam, lParam);
    // Raised after the base class has handled the message, and only for showing, where wParam is
    // not zero.
    if (message == WM_SHOWWINDOW && wParam) shown.Raise();
    return result;
  }
};

class LoadingCircle : public ::testing::Test {
 protected:
  // Installed before a test builds its circle, so the watcher's wait runs on this clock from the
  // start.
  void SetUp() override { clock = &Platform::FakeClock::Install(); }
  void TearDown() override { Platform::FakeClock::Uninstall(); }

  // The watcher waits for its second; the clock moves on by ms.
  void Pass(ULONGLONG ms) {
    // The watcher must be asleep before the clock moves. An advance made too early would pass it
    // by, and its second would only begin afterwards.
    ASSERT_TRUE(clock->WaitForSleepers(1));
    clock->Advance(ms);
  }

  Platform::FakeClock* clock = nullptr;
};

TEST_F(LoadingCircle, QuickTaskShowsNoWindow) {
  TestCircle circle;
  bool ran = false;
  circle.BindTask([&](CLoadingCircleDlg::CancellationToken&) {
    // One millisecond short of the 1000 with which the other tests bring up the circle.
    Pass(999);
    ran = true;
  });
  EXPECT_EQ(circle.DoModal(), 1);
  EXPECT_TRUE(ran);
  // The initialisation was never reached, so the window was not made at all, rather than made and
  // kept hidden.
  EXPECT_EQ(circle.created.load(), 0);
  EXPECT_FALSE(circle.m_Wait.WatcherRunning());
}

TEST_F(LoadingCircle, SlowTaskShowsATopmostCircleWithoutOwnerGoneAfterTheTask) {
  ctest::ControlHost caller(200, 100);  // the busy thread's own window
  TestCircle circle;
  HWND shown = nullptr;
  circle.BindTask([&](CLoadingCircleDlg::CancellationToken&) {
    Pass(1000);
    // The window is examined inside the task, since it is there only while the task runs.
    ASSERT_TRUE(circle.shown.Wait(std::chrono::seconds(20)));
    shown = circle.window;
    EXPECT_TRUE(GetWindowLongPtrW(shown, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_EQ(GetWindow(shown, GW_OWNER), nullptr);
    EXPECT_TRUE(caller.IsWindowEnabled()) << "nothing on this thread is disabled";
    COLORREF key = 0;
    DWORD flags = 0;
    ASSERT_TRUE(GetLayeredWindowAttributes(shown, &key, nullptr, &flags));
    EXPECT_EQ(key, GetThemeInfo().GetColor(2));
    // Exactly this one flag: the window is keyed by colour and has no alpha set.
    EXPECT_EQ(flags, LWA_COLORKEY);
    CRect rect;
    ::GetWindowRect(shown, &rect);
    // The cast drops the fraction: a scale of 1.25 gives 37.5 and so 37 pixels.
    const int side = static_cast<int>(30 * GetThemeInfo().m_fDpiScale);
    EXPECT_EQ(rect.Size(), CSize(side, side));
  });
  EXPECT_EQ(circle.DoModal(), 1);
  // A failed ASSERT inside the task leaves only the lambda. This check catches that, as IsWindow
  // on a null handle would be false and let the next line pass.
  ASSERT_NE(shown, nullptr);
  EXPECT_FALSE(IsWindow(shown)) << "closed before DoModal returned";
  EXPECT_FALSE(circle.m_Wait.WatcherRunning());
}

TEST_F(LoadingCircle, TaskEndingWhileTheCircleIsMadeReturnsOnlyAfterItIsGone) {
  TestCircle circle;
  // Manual reset, so the gate stays open once it is set.
  HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  circle.gate = gate;
  // Opens the gate once DoModal waits for the window.
  std::thread opener([&] {
    // A waiter blocked on the window event shows that the task has ended and DoModal is waiting
    // for a window still held at the gate. Opening it earlier could let the window be finished
    // first.
    EXPECT_TRUE(Platform::WaitForBlockedWaiters(circle.m_Wait.WindowEvent(), 1, 20000));
    SetEvent(gate);
  });
  circle.BindTask([&](CLoadingCircleDlg::CancellationToken&) {
    Pass(1000);
    // Returns as soon as the creation has begun, while the dialog's thread stands at the gate.
    ASSERT_TRUE(circle.creating.Wait(std::chrono::seconds(20)));
  });
  EXPECT_EQ(circle.DoModal(), 1);
  opener.join();
  EXPECT_EQ(circle.created.load(), 1);
  ASSERT_NE(circle.window.load(), nullptr);
  EXPECT_FALSE(IsWindow(circle.window.load()));
  EXPECT_FALSE(circle.m_Wait.WatcherRunning());
  // Closed only after DoModal has returned and the opener is joined, when neither thread uses the
  // gate any more.
  CloseHandle(gate);
}

TEST_F(LoadingCircle, SetTokenGivesTwoShownOrNot) {
  // The token gives 2 in both rounds, where a task that simply ends gives 1. Only the second round
  // lets the circle appear before setting it.
  for (bool show : {false, true}) {
    SCOPED_TRACE(show);
    TestCircle circle;
    circle.BindTask([&](CLoadingCircleDlg::CancellationToken& token) {
      if (show) {
        Pass(1000);
        ASSERT_TRUE(circle.exists.Wait(std::chrono::seconds(20)));
      }
      EXPECT_FALSE(token.Set());
    });
    EXPECT_EQ(circle.DoModal(), 2);
    EXPECT_EQ(circle.created.load(), show ? 1 : 0);
  }
}

TEST_F(LoadingCircle, ErrorFromTheTaskReachesTheCallerAfterTheWatcherEnded) {
  for (bool show : {false, true}) {
    SCOPED_TRACE(show);
    TestCircle circle;
    circle.BindTask([&](CLoadingCircleDlg::CancellationToken&) {
      if (show) {
        Pass(1000);
        ASSERT_TRUE(circle.exists.Wait(std::chrono::seconds(20)));
      }
      throw std::runtime_error("listing failed");
    });
    try {
      circle.DoModal();
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "listing failed");
      // Checked in the handler, so this is the state at the moment the error reaches the caller.
      EXPECT_FALSE(circle.m_Wait.WatcherRunning());
      if (show) EXPECT_FALSE(IsWindow(circle.window.load()));
    }
  }
}

// Seconds become thousandths, 2 giving 2000. Negative values give 0, and a product too large for
// 64 bits gives the largest value instead of wrapping round to a short delay.
TEST(ModalWaitDelay, SecondsSaturate) {
  EXPECT_EQ(CModalWait::SecondsToDelay(-3), 0u);
  EXPECT_EQ(CModalWait::SecondsToDelay(0), 0u);
  EXPECT_EQ(CModalWait::SecondsToDelay(2), 2000u);
  EXPECT_EQ(CModalWait::SecondsToDelay(0x7FFFFFFFFFFFFFFFLL), ~0ull);
}

}  // namespace
