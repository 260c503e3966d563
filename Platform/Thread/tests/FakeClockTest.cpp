/*
 * Checks that timed sleeps and waits run on an installed fake clock, which moves only when a test
 * advances it. The blocking tests put other threads into timed calls and wait until the clock
 * counts them as sleepers; then they advance the clock, signal the object, queue an APC or take
 * the clock away. WaitForSleepers has to come before the advance, because a deadline is reckoned
 * from the clock's time when the call begins: advancing too early would push the deadline back and
 * leave the thread blocked.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "Platform/Sync/Event.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Thread/FakeClock.h"
#include "Platform/Thread/Thread.h"
#include "Platform/Win32/Tick.h"

namespace {

class FakeClockTest : public ::testing::Test {
 protected:
  // Starting at a fixed 5000 makes deadlines plain sums: a 500 ms sleep is due at 5500.
  void SetUp() override { m_clock = &Platform::FakeClock::Install(5000); }
  // This also runs after a test that has already uninstalled its clock, so Uninstall has to accept
  // a call with no clock in place.
  void TearDown() override { Platform::FakeClock::Uninstall(); }
  Platform::FakeClock* m_clock = nullptr;
};

TEST_F(FakeClockTest, TickCountsFollowTheClock) {
  EXPECT_EQ(GetTickCount64(), 5000u);
  m_clock->Advance(250);
  EXPECT_EQ(GetTickCount64(), 5250u);
  EXPECT_EQ(GetTickCount(), 5250u);
}

TEST_F(FakeClockTest, TimedSleepEndsWhenTheClockReachesItsDeadline) {
  std::atomic<bool> done{false};
  std::atomic<ULONGLONG> endedAt{0};
  std::thread sleeper([&] {
    SleepEx(500, FALSE);
    endedAt = GetTickCount64();
    done = true;
  });
  ASSERT_TRUE(m_clock->WaitForSleepers(1));
  EXPECT_EQ(m_clock->NextDeadline(), 5500u);
  // The clock now reads 5499, one short of the deadline, so the thread must still sleep. One more
  // millisecond reaches 5500 exactly, and that already counts as due.
  m_clock->Advance(499);
  EXPECT_EQ(m_clock->Sleepers(), 1u);
  EXPECT_FALSE(done.load());
  m_clock->Advance(1);
  sleeper.join();
  EXPECT_EQ(endedAt.load(), 5500u);
  EXPECT_EQ(m_clock->Sleepers(), 0u);
}

TEST_F(FakeClockTest, TimedObjectWaitTimesOutOnTheClockAndStillSeesSignals) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::atomic<DWORD> result{0};
  std::thread waiter([&] { result = WaitForSingleObjectEx(event, 1000, TRUE); });
  ASSERT_TRUE(m_clock->WaitForSleepers(1));
  m_clock->Advance(1000);
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_TIMEOUT);

  // The clock stays at 6000 during this wait, so its deadline of 7000 cannot end it and only the
  // signal can. The event resets itself when the wait takes it, which leaves it unsignalled for
  // the plain wait further down.
  std::thread signalled([&] { result = WaitForMultipleObjectsEx(1, &event, FALSE, 1000, TRUE); });
  ASSERT_TRUE(m_clock->WaitForSleepers(1));
  SetEvent(event);
  signalled.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
  EXPECT_EQ(GetTickCount64(), 6000u);

  // A plain wait on the event alone also runs on the clock.
  std::thread alone([&] { result = WaitForSingleObject(event, 300); });
  ASSERT_TRUE(m_clock->WaitForSleepers(1));
  m_clock->Advance(300);
  alone.join();
  EXPECT_EQ(result.load(), WAIT_TIMEOUT);
  CloseHandle(event);
}

void NoOp(ULONG_PTR) {}

// A thread of the layer (APCs reach it) in SleepEx(ms, TRUE), which stores
// what the call returned.
struct AlertableSleep {
  explicit AlertableSleep(DWORD ms) : ms(ms) {
    // The thread works through this object's address, which is why copying is deleted.
    thread = CreateThread(
        nullptr, 0,
        [](LPVOID raw) -> DWORD {
          auto* self = static_cast<AlertableSleep*>(raw);
          self->result = SleepEx(self->ms, TRUE);
          return 0;
        },
        this, 0, nullptr);
  }
  // Closing the handle does not wait for the thread. A test has to see the thread end before this
  // object goes.
  ~AlertableSleep() { CloseHandle(thread); }
  AlertableSleep(const AlertableSleep&) = delete;
  AlertableSleep& operator=(const AlertableSleep&) = delete;

  const DWORD ms;
  std::atomic<DWORD> result{0};
  HANDLE thread = nullptr;
};

TEST_F(FakeClockTest, ApcEndsAnAlertableSleepBeforeItsDeadline) {
  AlertableSleep sleep(60000);
  ASSERT_TRUE(m_clock->WaitForSleepers(1));
  // The clock is never advanced here, so the deadline of 65000 cannot be what ends the sleep.
  EXPECT_EQ(QueueUserAPC(&NoOp, sleep.thread, 0), 1u);
  EXPECT_EQ(WaitForSingleObject(sleep.thread, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(sleep.result.load(), WAIT_IO_COMPLETION);
  EXPECT_EQ(m_clock->Sleepers(), 0u);
}

std::atomic<ULONGLONG> g_innerEnd{0};
void SleepingApc(ULONG_PTR) {
  SleepEx(100, FALSE);
  g_innerEnd = GetTickCount64();
}

TEST_F(FakeClockTest, TimedWaitInsideAnApcOfATimedWaitHasItsOwnDeadline) {
  g_innerEnd = 0;
  AlertableSleep sleep(1000);
  ASSERT_TRUE(m_clock->WaitForSleepers(1));
  EXPECT_EQ(QueueUserAPC(&SleepingApc, sleep.thread, 0), 1u);
  ASSERT_TRUE(m_clock->WaitForSleepers(2));  // the outer sleep and the APC's
  // The outer sleep is due at 6000 and the one inside the APC at 5100; the earlier one is next.
  EXPECT_EQ(m_clock->NextDeadline(), 5100u);
  m_clock->Advance(100);
  EXPECT_EQ(WaitForSingleObject(sleep.thread, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(g_innerEnd.load(), 5100u);
  // The outer sleep returns because an APC ran, although its own deadline of 6000 was never
  // reached.
  EXPECT_EQ(sleep.result.load(), WAIT_IO_COMPLETION);
  EXPECT_EQ(m_clock->Sleepers(), 0u);
}

// The fake clock may stand far ahead of the system's ticks: once it is
// taken away, the waits it held end at once instead of waiting for the
// system to reach their deadlines.
TEST_F(FakeClockTest, UninstallEndsTheBlockedWaitsWhenTheSystemClockIsBehind) {
  Platform::FakeClock::Uninstall();
  // The new clock stands a billion milliseconds, more than eleven days, ahead of the system. A
  // wait that compared its deadline with the system's ticks after the uninstall would block for
  // that long.
  m_clock = &Platform::FakeClock::Install(GetTickCount64() + 1'000'000'000);
  struct Case {
    const char* name;
    DWORD (*wait)(HANDLE);
    DWORD expected;
  };
  // Losing the clock counts as the timeout having passed: sleeps return 0, even the alertable one
  // since no APC ran, and object waits return WAIT_TIMEOUT.
  static constexpr Case kCases[] = {
      {"Sleep", [](HANDLE) { return SleepEx(1000, FALSE); }, 0},
      {"alertable Sleep", [](HANDLE) { return SleepEx(1000, TRUE); }, 0},
      {"one object", [](HANDLE e) { return WaitForSingleObject(e, 1000); }, WAIT_TIMEOUT},
      {"several objects", [](HANDLE e) { return WaitForMultipleObjectsEx(1, &e, FALSE, 1000, TRUE); }, WAIT_TIMEOUT},
  };
  // Shared with the waiters, so that one left blocked never outlives it.
  struct Waiter {
    std::atomic<DWORD> result{~0u};
    HANDLE ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  };
  const HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::vector<std::shared_ptr<Waiter>> waiters;
  std::vector<std::thread> threads;
  for (const Case& c : kCases) {
    auto waiter = waiters.emplace_back(std::make_shared<Waiter>());
    threads.emplace_back([waiter, never, wait = c.wait] {
      waiter->result = wait(never);
      // Set after the result is stored, so whoever sees the event may read the result.
      SetEvent(waiter->ended);
    });
  }
  ASSERT_TRUE(m_clock->WaitForSleepers(std::size(kCases)));
  Platform::FakeClock::Uninstall();
  bool allEnded = true;
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    if (WaitForSingleObject(waiters[i]->ended, 10000) != WAIT_OBJECT_0) {
      ADD_FAILURE() << kCases[i].name << " still waits";
      threads[i].detach();  // blocked for good; the process ends with it
      allEnded = false;
      continue;
    }
    threads[i].join();
    EXPECT_EQ(waiters[i]->result.load(), kCases[i].expected) << kCases[i].name;
    CloseHandle(waiters[i]->ended);
  }
  // A detached thread may still be waiting on this handle, so it is closed only when all of them
  // ended.
  if (allEnded) CloseHandle(never);
}

// Nobody advances the clock in this test, so a zero timeout that blocked would hang it.
TEST_F(FakeClockTest, ZeroTimeoutNeverBlocks) {
  EXPECT_EQ(SleepEx(0, TRUE), 0u);
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(WaitForSingleObjectEx(event, 0, TRUE), WAIT_TIMEOUT);
  CloseHandle(event);
}

}  // namespace
