/*
 * Holds all the shared pool's threads to show that one more item stays queued until a thread
 * frees. The items and the test share counters under one mutex and one condition variable.
 */
#include "NuExplorer/ThreadPool/SharedThreadPool.h"

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

namespace {

TEST(SharedThreadPool, TheSeventeenthItemWaitsForAFreeThread) {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int released = 0;
  bool seventeenthRan = false;

  ThreadPool& pool = GetSharedThreadPool();
  EXPECT_EQ(&pool, &GetSharedThreadPool());
  for (int i = 0; i < 16; ++i) {
    pool.Submit([&] {
      std::unique_lock lock(mutex);
      ++running;
      changed.notify_all();
      changed.wait(lock, [&] { return released > 0; });
      --released;
      --running;
      changed.notify_all();
    });
  }
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return running == 16; });
  }
  pool.Submit([&] {
    std::lock_guard lock(mutex);
    seventeenthRan = true;
    changed.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    // With all 16 threads held, the item cannot have started.
    EXPECT_FALSE(seventeenthRan);
    // One permit lets a single holder leave, since it takes released back to 0 before the others
    // can look.
    released = 1;
    changed.notify_all();
    changed.wait(lock, [&] { return seventeenthRan; });
    released = 15;
    changed.notify_all();
    // The items use this frame's locals by reference, so the test stays until the holders have
    // counted out.
    changed.wait(lock, [&] { return running == 0; });
  }
}

}  // namespace
