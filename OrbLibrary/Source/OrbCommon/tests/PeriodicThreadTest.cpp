#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "OrbCommon/PeriodicThread.h"
#include "Platform/Sync/ThreadId.h"
#include "Platform/Thread/FakeClock.h"
#include "Platform/Thread/Thread.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Win32/Tick.h"
#include "testsupport/Flag.h"

namespace {

using OrbCommon::CPeriodicThread;

// Calls seen by a callback: count and fake time of each, on which thread.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> counts;
  std::vector<ULONGLONG> times;
  std::vector<DWORD> threads;
  // Optional work inside the call.
  std::function<void(int)> during;

  static void Callback(int count, void* raw) {
    auto* r = static_cast<Recorder*>(raw);
    {
      std::lock_guard lock(r->mutex);
      r->counts.push_back(count);
      r->times.push_back(GetTickCount64());
      r->threads.push_back(GetCurrentThreadId());
    }
    r->changed.notify_all();
    if (r->during) r->during(count);
  }
  bool WaitForCalls(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return counts.size() >= n; });
  }
  std::size_t Calls() {
    std::lock_guard lock(mutex);
    return counts.size();
  }
};

class PeriodicThreadTest : public ::testing::Test {
 protected:
  static constexpr ULONGLONG kStart = 1000000;
  void SetUp() override { m_clock = &Platform::FakeClock::Install(kStart); }
  void TearDown() override { Platform::FakeClock::Uninstall(); }

  // Moves the clock to the thread's next deadline and waits until it sleeps
  // again (after the call that came due).
  void RunToNextSleep() {
    ASSERT_TRUE(m_clock->WaitForSleepers(1));
    m_clock->Advance(m_clock->NextDeadline() - m_clock->Now());
    ASSERT_TRUE(m_clock->WaitForSleepers(1));
  }
  ULONGLONG At(ULONGLONG offset) const { return kStart + offset; }

  Platform::FakeClock* m_clock = nullptr;
};

TEST_F(PeriodicThreadTest, FirstDelayDefaultsToTheIntervalAndCallsComeAtAFixedRate) {
  Recorder r;
  CPeriodicThread thread;
  thread.Start(&Recorder::Callback, &r, 500, -1);
  ASSERT_TRUE(m_clock->WaitForSleepers(1));
  EXPECT_EQ(m_clock->NextDeadline(), At(500));
  m_clock->Advance(499);
  EXPECT_EQ(r.Calls(), 0u);
  for (int i = 0; i < 3; ++i) RunToNextSleep();
  thread.Stop();
  EXPECT_EQ(r.counts, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(r.times, (std::vector<ULONGLONG>{At(500), At(1000), At(1500)}));
  EXPECT_NE(r.threads[0], GetCurrentThreadId());
}

TEST_F(PeriodicThreadTest, ZeroFirstDelayCallsAtOnce) {
  Recorder r;
  CPeriodicThread thread;
  thread.Start(&Recorder::Callback, &r, 500, 0);
  ASSERT_TRUE(r.WaitForCalls(1));
  EXPECT_EQ(r.times[0], At(0));
  ASSERT_TRUE(m_clock->WaitForSleepers(1));
  EXPECT_EQ(m_clock->NextDeadline(), At(500));
}

TEST_F(PeriodicThreadTest, OverrunCallIsFollowedAtOnceWithoutCatchingUp) {
  Recorder r;
  // The second call lasts 1700 ms: more than three periods.
  r.during = [&](int count) {
    if (count == 1) m_clock->Advance(1700);
  };
  CPeriodicThread thread;
  thread.Start(&Recorder::Callback, &r, 500, -1);
  RunToNextSleep();  // call 0 at 500
  ASSERT_TRUE(m_clock->WaitForSleepers(1));
  m_clock->Advance(500);  // call 1 at 1000, which ends at 2700; call 2 at once
  ASSERT_TRUE(r.WaitForCalls(3));
  ASSERT_TRUE(m_clock->WaitForSleepers(1));
  EXPECT_EQ(m_clock->NextDeadline(), At(3200));  // one period after call 2, no backlog
  RunToNextSleep();
  thread.Stop();
  EXPECT_EQ(r.counts, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(r.times, (std::vector<ULONGLONG>{At(500), At(1000), At(2700), At(3200)}));
}

TEST_F(PeriodicThreadTest, StopWhileTheCallbackRunsWaitsForIt) {
  Recorder r;
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  std::shared_ptr<Platform::ThreadObject> periodic;
  std::atomic<bool> entered{false};
  r.during = [&](int) {
    periodic = Platform::CurrentThreadObject();
    entered = true;
    entered.notify_all();
    release.wait(false);
    finished = true;
  };
  CPeriodicThread thread;
  thread.Start(&Recorder::Callback, &r, 500, 0);
  ASSERT_TRUE(r.WaitForCalls(1));
  entered.wait(false);
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    thread.Stop();
    stopped = true;
  });
  // The stop blocks in its wait for the thread to end.
  EXPECT_TRUE(Platform::WaitForBlockedWaiters(*periodic, 1, 10000));
  EXPECT_FALSE(stopped.load());
  release = true;
  release.notify_all();
  stopper.join();
  EXPECT_TRUE(finished.load());
  // The thread has ended: nothing can call any more.
  EXPECT_TRUE(periodic->IsSignaled());
  EXPECT_EQ(r.Calls(), 1u);
}

TEST_F(PeriodicThreadTest, StopFromTheCallbackReturnsAtOnceAndEndsTheThread) {
  Recorder r;
  CPeriodicThread thread;
  testsupport::Flag stopReturned;
  std::shared_ptr<Platform::ThreadObject> periodic;
  r.during = [&](int count) {
    if (count == 1) {
      periodic = Platform::CurrentThreadObject();
      thread.Stop();
      stopReturned.Raise();
    }
  };
  thread.Start(&Recorder::Callback, &r, 500, -1);
  RunToNextSleep();
  m_clock->Advance(500);
  ASSERT_TRUE(r.WaitForCalls(2));
  ASSERT_TRUE(stopReturned.Wait());
  // The stopper ends the thread at its next sleep, without the clock moving.
  EXPECT_EQ(periodic->WaitAlone(INFINITE), WAIT_OBJECT_0);
  // Ended: nothing can call any more.
  EXPECT_TRUE(periodic->IsSignaled());
  EXPECT_EQ(r.Calls(), 2u);

  // It can be started again, counting from 0.
  Recorder again;
  thread.Start(&Recorder::Callback, &again, 100, 0);
  ASSERT_TRUE(again.WaitForCalls(1));
  EXPECT_EQ(again.counts[0], 0);
  thread.Stop();
}

TEST_F(PeriodicThreadTest, ObjectDestroyedRightAfterAStopFromItsCallbackOutlivesTheStopper) {
  // The stopper thread of a stop from the callback works on the object; the
  // destructor must not return before it is done. The object lives on the
  // heap, so that AddressSanitizer reports a late stopper's touch of it.
  for (int round = 0; round < 20; ++round) {
    auto* thread = new CPeriodicThread;
    std::atomic<bool> stopped{false};
    struct Context {
      CPeriodicThread* thread;
      std::atomic<bool>* stopped;
    } context{thread, &stopped};
    thread->Start(
        [](int, void* raw) {
          auto* c = static_cast<Context*>(raw);
          c->thread->Stop();
          c->stopped->store(true);
          c->stopped->notify_all();
        },
        &context, 500, 0);
    stopped.wait(false);
    delete thread;
  }
}

TEST_F(PeriodicThreadTest, StartOnARunningThreadChangesNothingAndStopOnAnIdleOneDoesNothing) {
  CPeriodicThread idle;
  idle.Stop();
  idle.Stop();

  Recorder r, other;
  CPeriodicThread thread;
  thread.Start(&Recorder::Callback, &r, 500, -1);
  thread.Start(&Recorder::Callback, &other, 100, 0);
  ASSERT_TRUE(m_clock->WaitForSleepers(1));
  EXPECT_EQ(m_clock->NextDeadline(), At(500));
  RunToNextSleep();
  thread.Stop();
  EXPECT_EQ(r.Calls(), 1u);
  EXPECT_EQ(other.Calls(), 0u);
}

TEST(PeriodicThreadRealClockTest, CallbackThatAlwaysOverrunsCanStillBeStopped) {
  struct Overrun {
    std::atomic<int> calls{0};
    std::shared_ptr<Platform::ThreadObject> thread;
  } overrun;
  CPeriodicThread thread;
  thread.Start(
      [](int, void* raw) {
        auto* o = static_cast<Overrun*>(raw);
        if (o->calls == 0) o->thread = Platform::CurrentThreadObject();
        ++o->calls;
        o->calls.notify_all();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the work that overruns the period
      },
      &overrun, 1, 0);
  for (int seen = overrun.calls.load(); seen < 3; seen = overrun.calls.load()) overrun.calls.wait(seen);
  thread.Stop();
  // The thread has ended: no call comes after the stop.
  EXPECT_TRUE(overrun.thread->IsSignaled());
}

}  // namespace
