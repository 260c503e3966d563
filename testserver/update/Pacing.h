// Waits of the update service's replies: a stop signal that ends them when the
// service stops, and the pacing of a throttled reply body.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace ts::update {

class StopSignal {
 public:
  using Clock = std::chrono::steady_clock;
  // False when the service stopped before the deadline.
  bool WaitUntil(Clock::time_point deadline);
  void Stop();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

// Hands out a body in pieces at bytesPerSecond on average.
class Pacer {
 public:
  // A throttled reply is cut once its pacing has taken this long.
  static constexpr std::chrono::seconds kLongest{300};

  Pacer(int64_t bytesPerSecond, StopSignal& stop);
  // The size of the next piece (at most `most`) once it is due, after `sent`
  // bytes; 0 when the reply is to end (the service stops, or kLongest passed).
  size_t Next(int64_t sent, size_t most);

 private:
  int64_t rate_;
  size_t piece_;
  StopSignal& stop_;
  StopSignal::Clock::time_point start_;
};

}  // namespace ts::update
