#include <gtest/gtest.h>

#include "FakeHttpClock.h"
#include "upgrader/httpclient/SpeedLimiter.h"

namespace {

using Sleeps = std::vector<std::int64_t>;

class SpeedLimiterTest : public ::testing::Test {
 protected:
  void TearDown() override { SpeedLimiter::Instance().SetLimitKBps(0); }
  FakeHttpClock m_clock;
  SpeedLimiter& m_limiter = SpeedLimiter::Instance();
};

TEST_F(SpeedLimiterTest, AFullBucketPassesThenTheRateDecidesTheWait) {
  m_limiter.SetLimitKBps(1024);
  EXPECT_EQ(m_limiter.Consume(1048576), 1048576u);
  EXPECT_EQ(m_clock.TakeSleeps(), Sleeps{});
  EXPECT_EQ(m_limiter.Consume(16384), 16384u);
  EXPECT_EQ(m_clock.TakeSleeps(), Sleeps{15625});
  // Time that passes refills the bucket, up to one second's worth.
  m_clock.AdvanceSeconds(10);
  EXPECT_EQ(m_limiter.Consume(1048576), 1048576u);
  EXPECT_EQ(m_clock.TakeSleeps(), Sleeps{});
}

TEST_F(SpeedLimiterTest, ABlockLargerThanTheBucketLeavesADebtTheNextBlockWaitsFor) {
  m_limiter.SetLimitKBps(1);
  m_limiter.Consume(16384);
  EXPECT_EQ(m_clock.TakeSleeps(), Sleeps{15000000});  // 15,360 missing bytes at 1024 B/s
  // The bucket stands at -15,360: one more KB waits for the debt and itself.
  m_limiter.Consume(1024);
  EXPECT_EQ(m_clock.TakeSleeps(), Sleeps{16000000});
  // Refill forgives the debt.
  m_limiter.Refill();
  m_limiter.Consume(1024);
  EXPECT_EQ(m_clock.TakeSleeps(), Sleeps{});
}

TEST_F(SpeedLimiterTest, NoLimitOrNothingToPassNeverWaits) {
  EXPECT_EQ(m_limiter.Consume(100000000), 100000000u);
  m_limiter.SetLimitKBps(1);
  EXPECT_EQ(m_limiter.Consume(0), 0u);
  m_limiter.Consume(1024);
  m_limiter.SetLimitKBps(0);
  EXPECT_EQ(m_limiter.Consume(1 << 30), static_cast<std::uint64_t>(1 << 30));
  m_limiter.SetLimitKBps(-5);
  EXPECT_EQ(m_limiter.Consume(1 << 30), static_cast<std::uint64_t>(1 << 30));
  EXPECT_EQ(m_clock.TakeSleeps(), Sleeps{});
}

}  // namespace
