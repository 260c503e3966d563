// The process-wide download speed limit: a token bucket in bytes shared by
// every download, so the limit applies to their sum. A worker asks it before
// it writes each received block and sleeps as long as the bucket demands.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

class SpeedLimiter {
 public:
  static SpeedLimiter& Instance();

  // Above 0: the limit in KB per second, with the bucket full (one second's
  // worth). 0 or less: no limit.
  void SetLimitKBps(int kbps);
  // Waits as long as the limit requires, then answers bytes. The bucket may
  // go into debt: a block larger than it holds passes after one wait.
  std::uint64_t Consume(std::uint64_t bytes);
  // Fills the bucket at once.
  void Refill();

 private:
  SpeedLimiter() = default;
  void RefillLocked();  // adds the tokens earned since the last refill

  std::mutex m_mutex;                  // guards the fields below except m_rate
  std::atomic<std::int64_t> m_rate{0};  // bytes per second; 0 or less: no limit
  std::int64_t m_lastRefill = 0;       // monotonic nanoseconds
  double m_tokens = 0;                 // bytes that may pass now; negative is a debt
  double m_capacity = 0;
};
