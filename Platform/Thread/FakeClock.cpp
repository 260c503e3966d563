/*
 * Keeps a millisecond count that moves only when told to, and a table of blocked waits keyed by
 * descriptor. Install points the tick source and the wait timer at them; a timed wait then arms
 * its descriptor with a deadline, and Advance raises the event of those it reaches. One mutex
 * guards the table and the writes to the count. Changes to the table signal a condition variable,
 * so a test can block until the expected waits are in place before it moves the clock.
 */
#include "Platform/Thread/FakeClock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "Platform/Sync/EventFd.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Win32/Tick.h"

namespace Platform {
namespace {

class Timer : public WaitTimer {
 public:
  void Arm(int fd, ULONGLONG deadline) override {
    std::lock_guard lock(mutex);
    // A deadline already reached is raised here and not stored, since Advance looks only at stored
    // entries. The mutex keeps the clock from moving between this test and the insert.
    if (deadline <= now.load()) {
      Detail::RaiseEventFd(fd);
      return;
    }
    armed[fd] = deadline;
    changed.notify_all();
  }
  void Disarm(int fd) override {
    std::lock_guard lock(mutex);
    armed.erase(fd);
    changed.notify_all();
  }

  void Advance(ULONGLONG milliseconds) {
    std::lock_guard lock(mutex);
    const ULONGLONG to = now.load() + milliseconds;
    now.store(to);
    for (auto it = armed.begin(); it != armed.end();) {
      // With the clock at 1000000, Advance(500) raises a deadline of 1000500 and keeps one of
      // 1000501. A raised entry leaves the table, so a later Disarm finds nothing to erase.
      if (it->second <= to) {
        Detail::RaiseEventFd(it->first);
        it = armed.erase(it);
      } else {
        ++it;
      }
    }
    changed.notify_all();
  }

  void WakeAll() {
    std::lock_guard lock(mutex);
    for (auto& [fd, deadline] : armed) Detail::RaiseEventFd(fd);
    armed.clear();
    changed.notify_all();
  }

  // Atomic so that FakeTicks and Now can read it without the mutex.
  std::atomic<ULONGLONG> now{0};
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  // Descriptor of a blocked wait -> its deadline (always ahead of now).
  std::map<int, ULONGLONG> armed;
};

// Never destroyed: waits started under the fake clock may outlive a test.
Timer& TheTimer() {
  static Timer* timer = new Timer;
  return *timer;
}

ULONGLONG FakeTicks() { return TheTimer().now.load(); }

}  // namespace

FakeClock& FakeClock::Install(ULONGLONG start) {
  static FakeClock clock;
  Timer& timer = TheTimer();
  {
    std::lock_guard lock(timer.mutex);
    timer.now.store(start);
  }
  SetTickSource(&FakeTicks);
  SetWaitTimer(&timer);
  return clock;
}

void FakeClock::Uninstall() {
  // A wait that starts after this line no longer gets the fake timer, where it could be armed
  // after WakeAll has emptied the table.
  SetWaitTimer(nullptr);
  SetTickSource(nullptr);
  TheTimer().WakeAll();
}

ULONGLONG FakeClock::Now() const { return TheTimer().now.load(); }

void FakeClock::Advance(ULONGLONG milliseconds) { TheTimer().Advance(milliseconds); }

std::size_t FakeClock::Sleepers() const {
  Timer& timer = TheTimer();
  std::lock_guard lock(timer.mutex);
  return timer.armed.size();
}

bool FakeClock::WaitForSleepers(std::size_t count, DWORD timeoutMs) const {
  Timer& timer = TheTimer();
  std::unique_lock lock(timer.mutex);
  // The mutex is given up while blocked, so Arm can get in. A count of 0 is met at once.
  return timer.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [&] { return timer.armed.size() >= count; });
}

bool FakeClock::WaitForNoSleepers(DWORD timeoutMs) const {
  Timer& timer = TheTimer();
  std::unique_lock lock(timer.mutex);
  return timer.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return timer.armed.empty(); });
}

bool FakeClock::WaitForOnlySleeper(ULONGLONG deadline, DWORD timeoutMs) const {
  Timer& timer = TheTimer();
  std::unique_lock lock(timer.mutex);
  return timer.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    return timer.armed.size() == 1 && timer.armed.begin()->second == deadline;
  });
}

bool FakeClock::WaitForDeadline(ULONGLONG deadline, DWORD timeoutMs) const {
  Timer& timer = TheTimer();
  std::unique_lock lock(timer.mutex);
  return timer.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    for (auto& [fd, end] : timer.armed)
      if (end == deadline) return true;
    return false;
  });
}

ULONGLONG FakeClock::NextDeadline() const {
  Timer& timer = TheTimer();
  std::lock_guard lock(timer.mutex);
  ULONGLONG next = ~0ull;
  for (auto& [fd, deadline] : timer.armed) next = deadline < next ? deadline : next;
  return next;
}

}  // namespace Platform
