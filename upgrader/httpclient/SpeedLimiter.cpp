/*
 * Holds downloads to a shared byte rate. Consume first credits the bytes earned since the last
 * refill, sleeps for what is lacking and then takes the whole block out.
 */
#include "upgrader/httpclient/SpeedLimiter.h"

#include <algorithm>

#include "upgrader/httpclient/HttpClock.h"

SpeedLimiter& SpeedLimiter::Instance() {
  static SpeedLimiter limiter;
  return limiter;
}

void SpeedLimiter::RefillLocked() {
  const std::int64_t now = HttpClock::MonotonicNanos();
  const std::int64_t elapsedMicros = (now - m_lastRefill) / 1000;
  // Leaves m_lastRefill alone, so a span under one microsecond counts towards the next refill.
  if (elapsedMicros <= 0) return;
  m_tokens = std::min(m_capacity, m_tokens + static_cast<double>(elapsedMicros) / 1e6 *
                                                 static_cast<double>(m_rate.load(std::memory_order_relaxed)));
  m_lastRefill = now;
}

void SpeedLimiter::SetLimitKBps(int kbps) {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (kbps > 0) {
    const std::int64_t rate = static_cast<std::int64_t>(kbps) * 1024;
    m_rate.store(rate);
    m_capacity = m_tokens = static_cast<double>(rate);
    m_lastRefill = HttpClock::MonotonicNanos();
  } else {
    m_rate.store(0);
  }
}

std::uint64_t SpeedLimiter::Consume(std::uint64_t bytes) {
  // Without a limit the mutex isn't touched.
  if (bytes == 0 || m_rate.load() <= 0) return bytes;
  std::unique_lock<std::mutex> lock(m_mutex);
  RefillLocked();
  const double wanted = static_cast<double>(bytes);
  const std::int64_t rate = m_rate.load();
  if (m_tokens < wanted && rate > 0) {
    // At 2048 KB/s the rate is 2097152 bytes; an empty bucket and a 16384-byte block give 7812
    // microseconds.
    const auto waitMicros = static_cast<std::int64_t>((wanted - m_tokens) / static_cast<double>(rate) * 1e6);
    // Sleeping without the lock lets other downloads and SetLimitKBps go on.
    lock.unlock();
    HttpClock::SleepMicroseconds(waitMicros);
    lock.lock();
    RefillLocked();
  }
  m_tokens -= wanted;
  return bytes;
}

void SpeedLimiter::Refill() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_tokens = m_capacity;
  m_lastRefill = HttpClock::MonotonicNanos();
}
