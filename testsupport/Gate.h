// A gate that the threads under test pass only once the test opens it,
// counting them. Every wait of the test is bounded.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace testsupport {

class Gate {
 public:
  // Arrives, waits until the gate is open and goes through.
  void Pass() {
    std::unique_lock lock(m_mutex);
    ++m_arrived;
    m_peak = std::max(m_peak, ++m_waiting);
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_open; });
    --m_waiting;
    ++m_passed;
    m_changed.notify_all();
  }
  void Open() {
    {
      std::lock_guard lock(m_mutex);
      m_open = true;
    }
    m_changed.notify_all();
  }
  // False when fewer than n had arrived, or gone through, after timeout.
  bool WaitArrived(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_arrived >= n; });
  }
  bool WaitPassed(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_passed >= n; });
  }
  int Arrived() const {
    std::lock_guard lock(m_mutex);
    return m_arrived;
  }
  int Passed() const {
    std::lock_guard lock(m_mutex);
    return m_passed;
  }
  // The most threads that were at the gate at one time.
  int Peak() const {
    std::lock_guard lock(m_mutex);
    return m_peak;
  }

 private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  bool m_open = false;
  int m_arrived = 0;
  int m_waiting = 0;
  int m_peak = 0;
  int m_passed = 0;
};

}  // namespace testsupport
