#include "NuExplorer/UnitTest/OrbLruCache.h"

#include <vector>

#include <gtest/gtest.h>

#include "NuExplorer/ThreadPool/ThreadPool.h"
#include "NuExplorer/UnitTest/tests/PoolQuiesce.h"
#include "testsupport/Gate.h"

namespace {

std::vector<int> Order(const OrbLruCache& cache) { return {cache.m_order.begin(), cache.m_order.end()}; }

class OrbLruCacheTest : public ::testing::Test {
 protected:
  void TearDown() override { unittest_tests::Quiesce(m_pool, 4); }

  // A task that answers value once the gate opens.
  OrbThread::AsyncTask Blocked(int value) {
    return OrbThread::AsyncCall(m_pool.m_environment, [this, value] {
      m_gate.Pass();
      return value;
    });
  }

  ThreadPool m_pool{4};
  testsupport::Gate m_gate;
};

TEST_F(OrbLruCacheTest, TheThirtyThirdPutEvictsTheFirstKey) {
  OrbLruCache cache;
  for (int key = 1; key <= 33; ++key) cache.Put(key, key * 10);
  EXPECT_EQ(cache.m_main.size(), 32u);
  EXPECT_EQ(cache.m_main.count(1), 0u);
  std::vector<int> expected;
  for (int key = 33; key >= 2; --key) expected.push_back(key);
  EXPECT_EQ(Order(cache), expected);
  for (auto& [key, entry] : cache.m_main) EXPECT_EQ(*entry.position, key);
  EXPECT_EQ(cache.Take(2), 20);
  EXPECT_EQ(cache.Take(1), std::nullopt);
}

TEST_F(OrbLruCacheTest, APutOfAPresentKeyParksTheOldValueWithoutAWake) {
  OrbLruCache cache;
  cache.Put(5, 1);
  cache.Put(5, 2);
  EXPECT_EQ(cache.m_main.size(), 1u);
  EXPECT_EQ(Order(cache), std::vector<int>{5});
  EXPECT_EQ(cache.m_wake.load(), 0);
  {
    std::lock_guard guard(cache.m_lock);
    ASSERT_EQ(cache.m_disposal.size(), 1u);
    EXPECT_EQ(std::get<std::int32_t>(cache.m_disposal.at(5).value), 1);
  }
  EXPECT_EQ(cache.Take(5), 2);
}

// The second value cannot join the first in the disposal map, so the third
// Put destroys it at once; its pending task still runs and frees its cell.
TEST_F(OrbLruCacheTest, AThirdPutDestroysTheSecondValueOnTheCallingThread) {
  OrbLruCache cache;
  cache.Put(5, 1);
  cache.Put(5, Blocked(2));
  ASSERT_TRUE(m_gate.WaitArrived(1));
  cache.Put(5, 3);
  {
    std::lock_guard guard(cache.m_lock);
    ASSERT_EQ(cache.m_disposal.size(), 1u);
    EXPECT_EQ(std::get<std::int32_t>(cache.m_disposal.at(5).value), 1);
  }
  EXPECT_EQ(cache.m_wake.load(), 0);
  EXPECT_EQ(cache.Take(5), 3);
  m_gate.Open();
  ASSERT_TRUE(m_gate.WaitPassed(1));
}

TEST_F(OrbLruCacheTest, TakeWaitsForAPendingTaskAndASecondTakeIsEmpty) {
  OrbLruCache cache;
  cache.Put(1, Blocked(7));
  cache.Put(2, 9);
  ASSERT_TRUE(m_gate.WaitArrived(1));
  std::optional<std::int32_t> taken;
  std::thread taker([&] { taken = cache.Take(1); });
  // The task cannot finish, so neither can the Take, until the gate opens.
  EXPECT_EQ(m_gate.Passed(), 0);
  m_gate.Open();
  taker.join();
  EXPECT_EQ(taken, 7);
  EXPECT_EQ(cache.Take(1), std::nullopt);
  EXPECT_EQ(Order(cache), std::vector<int>{2});
}

// The cache goes while its tasks still wait at the gate: its destruction does
// not wait, and each cell is freed once, by the work item (AddressSanitizer
// reports a double free or a leak).
TEST_F(OrbLruCacheTest, DestructionDoesNotWaitForPendingTasks) {
  {
    OrbLruCache cache;
    for (int key = 1; key <= 3; ++key) cache.Put(key, Blocked(key));
    for (int key = 4; key <= 40; ++key) cache.Put(key, key);
    ASSERT_TRUE(m_gate.WaitArrived(3));
  }
  EXPECT_EQ(m_gate.Passed(), 0);
  m_gate.Open();
  ASSERT_TRUE(m_gate.WaitPassed(3));
}

}  // namespace
