/*
 * Checks how many items the pool runs at once, in which order a single thread runs them, and what
 * a drain does to queued and running items. The tests park items inside Hold::Run to fill the
 * threads, then wait for a known queue length before they check anything, so that no result
 * depends on timing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "NuExplorer/ThreadPool.h"

namespace {

// Counts running items and holds them until opened.
struct Hold {
  std::mutex mutex;
  std::condition_variable cv;
  int running = 0;
  int peak = 0;
  int started = 0;
  int finished = 0;
  bool open = false;

  void Run() {
    std::unique_lock lock(mutex);
    ++started;
    // The running item counts itself before the peak is taken, so sixteen parked items give a peak
    // of 16.
    peak = std::max(peak, ++running);
    cv.notify_all();
    cv.wait(lock, [this] { return open; });
    --running;
    ++finished;
    cv.notify_all();
  }
  template <class P>
  void WaitUntil(P p) {
    std::unique_lock lock(mutex);
    // Has no time limit: a condition that never comes true hangs the test.
    cv.wait(lock, p);
  }
  void Open() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
};

TEST(ThreadPool, TheSeventeenthItemWaitsWhileSixteenRun) {
  ThreadPool pool(16);
  Hold hold;
  for (int i = 0; i < 16; ++i) pool.Submit([&] { hold.Run(); });
  hold.WaitUntil([&] { return hold.started == 16; });
  pool.Submit([&] { hold.Run(); });
  // Once the queue length is 1, the seventeenth item is known to be waiting and not merely late.
  Platform::WaitForThreadpoolQueueLength(pool.m_pool, 1);
  {
    std::lock_guard lock(hold.mutex);
    EXPECT_EQ(hold.started, 16);
  }
  hold.Open();
  hold.WaitUntil([&] { return hold.finished == 17; });
  EXPECT_EQ(hold.peak, 16);
}

TEST(ThreadPool, OneThreadRunsItemsOneAfterAnother) {
  ThreadPool pool(1);
  std::mutex mutex;
  std::condition_variable done;
  std::vector<int> order;
  std::atomic<int> inside{0};
  bool overlapped = false;
  for (int i = 0; i < 50; ++i) {
    pool.Submit([&, i] {
      // Anything but 0 means that another item is still between its own add and subtract.
      if (inside.fetch_add(1) != 0) overlapped = true;
      std::lock_guard lock(mutex);
      order.push_back(i);
      inside.fetch_sub(1);
      done.notify_all();
    });
  }
  std::unique_lock lock(mutex);
  done.wait(lock, [&] { return order.size() == 50; });
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
  EXPECT_FALSE(overlapped);
}

TEST(ThreadPool, DrainCancelsQueuedItemsAndWaitsForRunningOnes) {
  // Declared outside the pool's scope, because the pool's items refer to both objects and must not
  // outlive them.
  Hold hold;
  std::atomic<int> queuedRuns{0};
  {
    ThreadPool pool(2);
    for (int i = 0; i < 2; ++i) pool.Submit([&] { hold.Run(); });
    hold.WaitUntil([&] { return hold.started == 2; });
    for (int i = 0; i < 5; ++i) pool.Submit([&] { ++queuedRuns; });
    Platform::WaitForThreadpoolQueueLength(pool.m_pool, 5);
    // Drain blocks until the two parked items end, and these wait for the hold, so another thread
    // has to open it.
    std::thread opener([&] {
      // Opens the hold once the drain has taken the queued items away.
      Platform::WaitForThreadpoolQueueLength(pool.m_pool, 0);
      hold.Open();
    });
    pool.Drain();
    opener.join();
    {
      std::lock_guard lock(hold.mutex);
      EXPECT_EQ(hold.finished, 2) << "the running items finished before the drain returned";
    }
    // The pool still takes new work after a drain.
    Hold after;
    after.Open();
    pool.Submit([&] { after.Run(); });
    after.WaitUntil([&] { return after.finished == 1; });
  }
  // Read after the pool is gone, so that a cancelled item run late by its destructor would show as
  // well.
  EXPECT_EQ(queuedRuns.load(), 0);
}

}  // namespace
