// Timers on the fake clock.
#include <gtest/gtest.h>

#include "Platform/Thread/FakeClock.h"
#include "WindowTestSupport.h"

using namespace WindowTest;

namespace {

// Gives each test a fake clock of its own, so that ticks come due only when the test advances it.
class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override { clock = &Platform::FakeClock::Install(); }
  void TearDown() override { Platform::FakeClock::Uninstall(); }

  // Empties the queue and returns how many WM_TIMER messages came out. They are dispatched too,
  // which is what runs the procedures of timers that have one.
  static std::size_t DrainTimers() {
    std::size_t count = 0;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_TIMER) ++count;
      DispatchMessageW(&msg);
    }
    return count;
  }

  Platform::FakeClock* clock = nullptr;
  Recorder recorder;
};

TEST_F(TimerTest, AThreadBusyForTenPeriodsGetsOneTick) {
  HWND window = MakeWindow();
  ASSERT_EQ(SetTimer(window, 7, 100, nullptr), 7u);
  clock->Advance(1000);
  // Ten periods of 100 have passed, but a timer has at most one tick pending. The schedule then
  // goes on from 1000: nothing at 1099, the next tick at 1100.
  EXPECT_EQ(DrainTimers(), 1u);
  clock->Advance(99);
  EXPECT_EQ(DrainTimers(), 0u);
  clock->Advance(1);
  EXPECT_EQ(DrainTimers(), 1u);
  DestroyWindow(window);
}

// Interval 0 is the 10 ms minimum; the loop runs on its own thread, which
// waits on the fake clock between ticks.
TEST_F(TimerTest, IntervalZeroTicksEveryTenMilliseconds) {
  UiThread ui;
  HWND window = nullptr;
  UINT_PTR id = 0;
  ui.Run([&] {
    window = MakeWindow();
    id = SetTimer(window, 0, 0, nullptr);
  });
  // For a window's timer with id 0 the call answers 1, as 0 would mean failure. The timer keeps id
  // 0, which its ticks carry in wParam.
  EXPECT_EQ(id, 1u);
  for (std::size_t tick = 1; tick <= 5; ++tick) {
    // The loop must be asleep on the clock before each step. The steps of 9 and 1 end on the tenth
    // millisecond, and the exact count below rules out extra ticks.
    ASSERT_TRUE(clock->WaitForSleepers(1));
    clock->Advance(9);
    ASSERT_TRUE(clock->WaitForSleepers(1));
    clock->Advance(1);
    ASSERT_TRUE(recorder.WaitForCount(WM_TIMER, tick));
    EXPECT_EQ(recorder.Messages(WM_TIMER, WM_TIMER).size(), tick);
    EXPECT_EQ(recorder.Messages(WM_TIMER, WM_TIMER).back().wParam, 0u);
  }
  ui.Run([&] { DestroyWindow(window); });
}

TEST_F(TimerTest, KillTimerOfAnUnknownIdIsFalseAndAKilledTimerIsSilent) {
  HWND window = MakeWindow();
  EXPECT_FALSE(KillTimer(window, 99));
  SetTimer(window, 3, 50, nullptr);
  clock->Advance(50);
  EXPECT_TRUE(KillTimer(window, 3));  // also takes its pending tick
  EXPECT_EQ(DrainTimers(), 0u);
  EXPECT_FALSE(KillTimer(window, 3));
  DestroyWindow(window);
}

// A timer procedure gets no context pointer, so the count is a global that the test resets.
int g_procTicks = 0;
void CountTick(HWND, UINT message, UINT_PTR, DWORD) {
  if (message == WM_TIMER) ++g_procTicks;
}

TEST_F(TimerTest, ThreadTimersCallTheirProcedureAndSettingAgainRestarts) {
  g_procTicks = 0;
  const UINT_PTR id = SetTimer(nullptr, 0, 20, &CountTick);
  ASSERT_NE(id, 0u);
  clock->Advance(20);
  DrainTimers();
  EXPECT_EQ(g_procTicks, 1);
  clock->Advance(15);
  // Set again at 35, the timer is due at 55 and no longer at 40. Hence no tick at 50 and the
  // second one at 55.
  EXPECT_EQ(SetTimer(nullptr, id, 20, &CountTick), id);  // restarts from now
  clock->Advance(15);
  DrainTimers();
  EXPECT_EQ(g_procTicks, 1);
  clock->Advance(5);
  DrainTimers();
  EXPECT_EQ(g_procTicks, 2);
  EXPECT_TRUE(KillTimer(nullptr, id));
}

TEST_F(TimerTest, AWindowOfAnotherThreadTakesNoTimer) {
  HWND window = MakeWindow();
  // Only the thread that owns a window may set timers on it; elsewhere the answer is 0.
  std::thread([&] { EXPECT_EQ(SetTimer(window, 1, 10, nullptr), 0u); }).join();
  DestroyWindow(window);
}

}  // namespace
