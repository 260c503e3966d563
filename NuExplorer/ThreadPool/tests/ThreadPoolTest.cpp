/*
 * Checks the pool's thread limit, its order with a single thread, and what a drain does to queued
 * and running items. Gates or a condition variable coordinate the items with the test, and the
 * queue-length wait tells it when submitted items are really queued.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "NuExplorer/ThreadPool/ThreadPool.h"
#include "testsupport/Gate.h"

namespace {

using testsupport::Gate;

TEST(ThreadPool, TheSeventeenthItemWaitsWhileSixteenRun) {
  ThreadPool pool(16);
  Gate gate;
  for (int i = 0; i < 16; ++i) pool.Submit([&] { gate.Pass(); });
  EXPECT_TRUE(gate.WaitArrived(16));
  pool.Submit([&] { gate.Pass(); });
  // A queue length of 1 shows that the seventeenth item was submitted but not picked up, so the 16
  // arrivals checked next are a settled reading.
  Platform::WaitForThreadpoolQueueLength(pool.m_pool, 1);
  EXPECT_EQ(gate.Arrived(), 16);
  gate.Open();
  EXPECT_TRUE(gate.WaitPassed(17));
  EXPECT_EQ(gate.Peak(), 16);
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
      // A nonzero earlier count means another item is still between this add and the subtract
      // below.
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
  Gate gate;
  std::atomic<int> queuedRuns{0};
  {
    ThreadPool pool(2);
    for (int i = 0; i < 2; ++i) pool.Submit([&] { gate.Pass(); });
    EXPECT_TRUE(gate.WaitArrived(2));
    for (int i = 0; i < 5; ++i) pool.Submit([&] { ++queuedRuns; });
    Platform::WaitForThreadpoolQueueLength(pool.m_pool, 5);
    // Drain blocks this thread until both held items finish, so a second thread has to open the
    // gate.
    std::thread opener([&] {
      // Opens the hold once the drain has taken the queued items away.
      Platform::WaitForThreadpoolQueueLength(pool.m_pool, 0);
      gate.Open();
    });
    pool.Drain();
    opener.join();
    EXPECT_EQ(gate.Passed(), 2) << "the running items finished before the drain returned";
    // The pool still takes new work after a drain.
    Gate after;
    after.Open();
    pool.Submit([&] { after.Pass(); });
    EXPECT_TRUE(after.WaitPassed(1));
  }
  EXPECT_EQ(queuedRuns.load(), 0);
}

}  // namespace
