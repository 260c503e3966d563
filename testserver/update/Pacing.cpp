/*
 * Spreads a body over time at a given rate, in waits that a stop signal can cut short. Next
 * returns the size of the next piece, or 0 when sending should end.
 */
#include "testserver/update/Pacing.h"

#include <algorithm>

namespace ts::update {

bool StopSignal::WaitUntil(Clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_until(lock, deadline, [&] { return stopped_; });
  return !stopped_;
}

void StopSignal::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
  }
  cv_.notify_all();
}

// Pieces of about 20 ms each keep the pace even over short bodies.
Pacer::Pacer(int64_t bytesPerSecond, StopSignal& stop)
    : rate_(std::max<int64_t>(1, bytesPerSecond)),
      piece_(size_t(std::clamp<int64_t>(rate_ / 50, 1, 1 << 16))),
      stop_(stop),
      start_(StopSignal::Clock::now()) {}

size_t Pacer::Next(int64_t sent, size_t most) {
  // Reckoned from the start, so delays do not add up: at 1000 bytes per second, 500 sent bytes are
  // due after half a second.
  auto due = start_ + std::chrono::duration_cast<StopSignal::Clock::duration>(
                          std::chrono::duration<double>(double(sent) / double(rate_)));
  if (due - start_ > kLongest) return 0;
  if (!stop_.WaitUntil(due)) return 0;
  return std::min(piece_, most);
}

}  // namespace ts::update
