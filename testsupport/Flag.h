// A flag that one thread raises and others wait for, each wait bounded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace testsupport {

class Flag {
 public:
  // Told under the lock: a waiter let through may destroy the flag at once.
  void Raise() {
    std::lock_guard lock(m_mutex);
    m_raised = true;
    m_changed.notify_all();
  }
  bool IsRaised() const {
    std::lock_guard lock(m_mutex);
    return m_raised;
  }
  // False when the flag was still down after timeout.
  bool Wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_raised; });
  }

 private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  bool m_raised = false;
};

}  // namespace testsupport
