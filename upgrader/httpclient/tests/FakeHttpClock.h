// A hand-moved clock for the HTTP client's tests: sleeping advances it at
// once and is recorded, so a 15-second wait takes no real time.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "upgrader/httpclient/HttpClock.h"

class FakeHttpClock : public HttpClock::Source {
 public:
  FakeHttpClock() { HttpClock::SetSource(this); }
  ~FakeHttpClock() override { HttpClock::SetSource(nullptr); }

  std::int64_t UnixSeconds() override {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_unixSeconds + m_nanos / 1000000000;
  }
  std::int64_t MonotonicNanos() override {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_nanos;
  }
  void SleepMicroseconds(std::int64_t microseconds) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_sleeps.push_back(microseconds);
    if (microseconds > 0) m_nanos += microseconds * 1000;
  }

  void AdvanceSeconds(std::int64_t seconds) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_nanos += seconds * 1000000000;
  }
  // The sleeps asked for since the last call, in microseconds.
  std::vector<std::int64_t> TakeSleeps() {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::int64_t> sleeps;
    sleeps.swap(m_sleeps);
    return sleeps;
  }

 private:
  std::mutex m_lock;
  std::int64_t m_unixSeconds = 1700000000;
  std::int64_t m_nanos = 5000000000;
  std::vector<std::int64_t> m_sleeps;
};
