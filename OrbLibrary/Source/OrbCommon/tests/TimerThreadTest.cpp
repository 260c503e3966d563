#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "OrbCommon/TimerThread.h"
#include "Platform/Sync/ThreadId.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Thread/FakeClock.h"
#include "Platform/Win32/Tick.h"
#include "testsupport/Flag.h"

namespace {

using namespace std::chrono_literals;
using OrbCommon::CTimerThread;

// Firings as (timer id, tick number counted by the test).
struct Firings {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<UINT32, int>> seen;
  std::vector<DWORD> threads;
  std::atomic<int> tick{0};
  std::function<void(UINT32)> during;

  static void Callback(UINT32 id, void* raw) {
    auto* f = static_cast<Firings*>(raw);
    {
      std::lock_guard lock(f->mutex);
      f->seen.emplace_back(id, f->tick.load());
      f->threads.push_back(GetCurrentThreadId());
    }
    f->changed.notify_all();
    if (f->during) f->during(id);
  }
  bool WaitFor(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return seen.size() >= n; });
  }
  std::size_t Count() {
    std::lock_guard lock(mutex);
    return seen.size();
  }
};

class TimerThreadTest : public ::testing::Test {
 protected:
  void SetUp() override { m_clock = &Platform::FakeClock::Install(); }
  void TearDown() override { Platform::FakeClock::Uninstall(); }

  // One tick period passes: the periodic thread posts a tick and sleeps
  // again. With firingsAfter, also waits until the timer thread has fired
  // that many in all, so the next tick does not find this one still queued.
  void Tick(Firings& f, int firingsAfter = -1) {
    ASSERT_TRUE(m_clock->WaitForSleepers(1));
    ASSERT_EQ(m_clock->NextDeadline(), m_clock->Now() + 1000);
    ++f.tick;
    m_clock->Advance(1000);
    ASSERT_TRUE(m_clock->WaitForSleepers(1));
    if (firingsAfter >= 0) {
      ASSERT_TRUE(f.WaitFor(static_cast<std::size_t>(firingsAfter)));
    }
  }
  // Until the timer thread has worked off every tick and request queued so far.
  static void Settle(CTimerThread& timers) { ASSERT_TRUE(timers.Flush(10000)); }

  Platform::FakeClock* m_clock = nullptr;
};

TEST_F(TimerThreadTest, TimersFireOnTheirTicksInIdOrderOnTheTimerThread) {
  Firings f;
  CTimerThread timers;
  timers.Start(&Firings::Callback, &f, 1000);
  timers.SetTimer(5, 2);
  timers.SetTimer(3, 1);
  Tick(f, 1);
  Tick(f, 3);
  Tick(f, 4);
  Tick(f, 6);
  timers.Stop();
  const std::vector<std::pair<UINT32, int>> expected = {{3, 1}, {3, 2}, {5, 2}, {3, 3}, {3, 4}, {5, 4}};
  EXPECT_EQ(f.seen, expected);
  for (DWORD id : f.threads) {
    EXPECT_EQ(id, f.threads[0]);
    EXPECT_NE(id, GetCurrentThreadId());
  }
}

TEST_F(TimerThreadTest, KillingTheLastTimerStopsTicksAndANewTimerStartsThemAgain) {
  Firings f;
  CTimerThread timers;
  timers.Start(&Firings::Callback, &f, 1000);
  timers.SetTimer(7, 1);
  Tick(f, 1);
  timers.KillTimer(7);
  // The periodic thread ends: no timed sleeper is left.
  EXPECT_TRUE(m_clock->WaitForNoSleepers());

  m_clock->Advance(500);
  timers.SetTimer(8, 1);
  ASSERT_TRUE(m_clock->WaitForSleepers(1));
  EXPECT_EQ(m_clock->NextDeadline(), m_clock->Now() + 1000);  // first tick one period later
  Tick(f, 2);
  EXPECT_EQ(f.seen[1], (std::pair<UINT32, int>{8, 2}));
}

TEST_F(TimerThreadTest, KillTimerOfAllOrOfAnUnknownId) {
  Firings f;
  CTimerThread timers;
  timers.Start(&Firings::Callback, &f, 1000);
  timers.SetTimer(1, 1);
  timers.SetTimer(2, 1);
  timers.KillTimer(99);  // not in the table: changes nothing
  Tick(f, 2);
  timers.KillTimer(0);
  ASSERT_TRUE(m_clock->WaitForNoSleepers());
  m_clock->Advance(5000);
  Settle(timers);
  EXPECT_EQ(f.Count(), 2u);
}

TEST_F(TimerThreadTest, SetTimerWithAnExistingIdRestartsItsCount) {
  Firings f;
  CTimerThread timers;
  timers.Start(&Firings::Callback, &f, 1000);
  timers.SetTimer(4, 2);
  Tick(f);              // tick 1: count 1 of 2
  timers.SetTimer(4, 3);  // restarts at 0, now every 3 ticks
  Tick(f);
  Tick(f);
  Settle(timers);
  EXPECT_EQ(f.Count(), 0u);
  Tick(f);
  ASSERT_TRUE(f.WaitFor(1));
  EXPECT_EQ(f.seen[0], (std::pair<UINT32, int>{4, 4}));
}

TEST_F(TimerThreadTest, BacklogOfTicksFiresOnlyTheTimersDueOnTheLastOne) {
  Firings f;
  testsupport::Flag release;
  std::atomic<bool> first{true};
  f.during = [&](UINT32 id) {
    if (id == 1 && first.exchange(false)) release.Wait();
  };
  CTimerThread timers;
  timers.Start(&Firings::Callback, &f, 1000);
  timers.SetTimer(1, 1);
  timers.SetTimer(2, 3);
  Tick(f, 1);  // tick 1: timer 1 fires and blocks
  Tick(f);  // ticks 2 to 4 queue up behind it
  Tick(f);
  Tick(f);
  release.Raise();
  ASSERT_TRUE(f.WaitFor(2));
  Settle(timers);
  // Ticks 2 and 3 fired nothing (timer 2's firing on tick 3 is missed);
  // tick 4 fired timer 1 only.
  const std::vector<std::pair<UINT32, int>> expected = {{1, 1}, {1, 4}};
  EXPECT_EQ(f.seen, expected);
  Tick(f, 3);
  Tick(f, 5);  // tick 6: both are due
  EXPECT_EQ(f.seen[4], (std::pair<UINT32, int>{2, 6}));
}

TEST_F(TimerThreadTest, StopWaitsForACallbackThatRunsLongerThanTheBoundedWait) {
  Firings f;
  testsupport::Flag inCallback, release;
  std::atomic<bool> finished{false};
  f.during = [&](UINT32) {
    inCallback.Raise();
    release.Wait(60s);
    finished = true;
  };
  CTimerThread timers;
  timers.Start(&Firings::Callback, &f, 1000);
  timers.SetTimer(1, 1);
  Tick(f, 1);
  ASSERT_TRUE(inCallback.Wait());
  m_clock->Advance(500);  // the periodic thread's deadline is now 500 ahead

  std::atomic<bool> stopped{false};
  HANDLE thread = timers.ThreadHandle();
  ASSERT_NE(thread, nullptr);
  std::thread owner([&] {
    timers.Stop();
    stopped = true;
  });
  // Stop's first, bounded wait blocks on the thread; it then runs out on the
  // clock and a second wait, without end, blocks on it anew.
  const ULONGLONG boundedEnd = m_clock->Now() + 1000;
  ASSERT_TRUE(m_clock->WaitForOnlySleeper(boundedEnd));
  ASSERT_TRUE(Platform::WaitForBlockedWaiters(thread, 1, 10000));
  const unsigned blockings = Platform::BlockingsSoFar(thread);
  m_clock->Advance(1000);
  ASSERT_TRUE(Platform::WaitForBlockings(thread, blockings + 1, 10000));
  EXPECT_FALSE(stopped.load());
  EXPECT_FALSE(finished.load());
  release.Raise();
  owner.join();
  EXPECT_TRUE(finished.load());
  EXPECT_EQ(f.Count(), 1u);
  // Stopped: requests are ignored.
  timers.SetTimer(2, 1);
  m_clock->Advance(5000);
  Settle(timers);
  EXPECT_EQ(f.Count(), 1u);
}

TEST_F(TimerThreadTest, CallbackCanStopItsOwnTimerObject) {
  Firings f;
  CTimerThread timers;
  testsupport::Flag stopReturned;
  f.during = [&](UINT32 id) {
    if (id == 1) {
      timers.Stop();
      stopReturned.Raise();
    }
  };
  timers.Start(&Firings::Callback, &f, 1000);
  timers.SetTimer(1, 1);
  timers.SetTimer(2, 1);
  // Tick 1 by hand: the callback stops the periodic thread, which may then
  // never sleep again.
  ASSERT_TRUE(m_clock->WaitForSleepers(1));
  ++f.tick;
  m_clock->Advance(1000);
  ASSERT_TRUE(f.WaitFor(1));
  EXPECT_TRUE(stopReturned.Wait());
  // Timer 2, due on the same tick, is not called after the stop, and no tick
  // is posted any more.
  Settle(timers);
  EXPECT_EQ(m_clock->Sleepers(), 0u);
  m_clock->Advance(5000);
  Settle(timers);
  EXPECT_EQ(f.Count(), 1u);
  timers.SetTimer(3, 1);  // ignored while stopping

  // The owner can start it again; the old thread is joined first.
  f.during = nullptr;
  timers.Start(&Firings::Callback, &f, 1000);
  timers.SetTimer(3, 1);
  Tick(f, 2);
  EXPECT_EQ(f.seen[1].first, 3u);
}

TEST_F(TimerThreadTest, RequestsBeforeStartAreIgnoredAndTheDestructorStops) {
  Firings f;
  {
    CTimerThread timers;
    timers.SetTimer(1, 1);
    timers.KillTimer(1);
    timers.Stop();
    timers.Start(&Firings::Callback, &f, 1000);
    timers.SetTimer(1, 0);  // interval 0 counts as 1
    Tick(f, 1);
  }
  EXPECT_EQ(m_clock->Sleepers(), 0u);
  m_clock->Advance(5000);
  EXPECT_EQ(f.Count(), 1u);
}

}  // namespace
