#include "Platform/Sync/Wait.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "Platform/Sync/EventFd.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/Tick.h"

namespace Platform {
namespace {

using Clock = std::chrono::steady_clock;

// Objects without a descriptor are polled at this interval.
constexpr int kPollSliceMs = 5;

using Detail::DrainEventFd;
using Detail::NewEventFd;
using Detail::RaiseEventFd;

std::atomic<WaitTimer*> g_waitTimer{nullptr};
// Counts the changes of g_waitTimer, so that a wait can tell that its timer
// was taken away even when the same one has been installed again since.
std::atomic<unsigned> g_waitTimerChanges{0};
thread_local BlockingHook t_blockingHook = nullptr;

// Descriptors that a wait timer raises, one per nesting level of timed waits
// on a thread (an APC run inside a wait may wait itself).
struct TimerFds {
  std::vector<int> fds;
  std::size_t depth = 0;
  ~TimerFds() {
    for (int fd : fds) close(fd);
  }
};

// The end of one wait: on the steady clock, or on the tick clock when a wait
// timer is installed. The timer is armed only once the wait blocks, so that
// a wait which ends at once (its object already signalled) never counts as
// a sleeper of the timer.
class Deadline {
 public:
  Deadline(DWORD milliseconds, std::vector<pollfd>& fds) : m_infinite(milliseconds == INFINITE) {
    if (m_infinite) return;
    // The count first: a change between the two loads then shows as one.
    m_timerChanges = g_waitTimerChanges.load(std::memory_order_acquire);
    m_timer = g_waitTimer.load(std::memory_order_acquire);
    if (!m_timer) {
      m_deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
      return;
    }
    thread_local TimerFds pool;
    m_pool = &pool;
    if (pool.depth == pool.fds.size()) pool.fds.push_back(NewEventFd());
    m_fd = pool.fds[pool.depth++];
    DrainEventFd(m_fd);
    m_tickDeadline = GetTickCount64() + milliseconds;
    fds.push_back({m_fd, POLLIN, 0});
  }
  ~Deadline() {
    if (!m_timer) return;
    if (m_armed) m_timer->Disarm(m_fd);
    DrainEventFd(m_fd);
    --m_pool->depth;
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  // A wait begun on a timer that has since been taken away ends at once:
  // its deadline was on that timer's clock, which the ticks no longer follow.
  bool Passed() const {
    if (m_infinite) return false;
    if (m_timer) return TimerGone() || GetTickCount64() >= m_tickDeadline;
    return Clock::now() >= m_deadline;
  }

  // Waits for any descriptor to become readable, up to the deadline.
  void Poll(std::vector<pollfd>& fds, bool pollOnly) {
    if (m_timer && !m_armed) {
      m_timer->Arm(m_fd, m_tickDeadline);
      m_armed = true;
      // Taken away before it was armed: nothing will raise the descriptor.
      if (TimerGone()) return;
    }
    int timeout = -1;
    if (!m_infinite && !m_timer) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now()).count();
      timeout = left < 0 ? 0 : static_cast<int>(std::min<long long>(left + 1, 1 << 30));
    }
    if (pollOnly && (timeout < 0 || timeout > kPollSliceMs)) timeout = kPollSliceMs;
    for (pollfd& p : fds) p.revents = 0;
    poll(fds.data(), fds.size(), timeout);
  }

 private:
  bool TimerGone() const { return g_waitTimerChanges.load(std::memory_order_acquire) != m_timerChanges; }

  bool m_infinite;
  WaitTimer* m_timer = nullptr;
  unsigned m_timerChanges = 0;
  Clock::time_point m_deadline{};
  ULONGLONG m_tickDeadline = 0;
  TimerFds* m_pool = nullptr;
  int m_fd = -1;
  bool m_armed = false;
};

}  // namespace

struct ApcQueue::State {
  std::mutex mutex;
  std::deque<std::pair<PAPCFUNC, ULONG_PTR>> calls;
  bool closed = false;
};

ApcQueue::ApcQueue() : m_state(std::make_unique<State>()), m_fd(NewEventFd()) {}

ApcQueue::~ApcQueue() {
  if (m_fd >= 0) close(m_fd);
}

bool ApcQueue::Queue(PAPCFUNC function, ULONG_PTR parameter) {
  std::lock_guard lock(m_state->mutex);
  if (m_state->closed || !function) return false;
  if (m_state->calls.empty() && m_fd >= 0) RaiseEventFd(m_fd);
  m_state->calls.emplace_back(function, parameter);
  return true;
}

bool ApcQueue::RunPending() {
  std::deque<std::pair<PAPCFUNC, ULONG_PTR>> calls;
  {
    std::lock_guard lock(m_state->mutex);
    calls.swap(m_state->calls);
    if (!calls.empty() && m_fd >= 0) DrainEventFd(m_fd);
  }
  for (auto& [function, parameter] : calls) function(parameter);
  return !calls.empty();
}

void ApcQueue::Close() {
  std::lock_guard lock(m_state->mutex);
  m_state->closed = true;
}

std::shared_ptr<ApcQueue> CurrentThreadApcQueue() {
  thread_local std::shared_ptr<ApcQueue> queue = std::make_shared<ApcQueue>();
  return queue;
}

}  // namespace Platform

using Platform::WaitableObject;

namespace Platform {
namespace {

// The wait loop over objects the caller keeps alive.
DWORD WaitOnObjects(WaitableObject* const* objects, DWORD count, bool waitAll, DWORD milliseconds,
                    bool alertable) {
  std::shared_ptr<ApcQueue> apcs = alertable ? CurrentThreadApcQueue() : nullptr;
  std::vector<pollfd> fds;
  bool pollOnly = false;
  for (DWORD i = 0; i < count; ++i) {
    int fd = objects[i]->WaitFd();
    if (fd < 0) pollOnly = true;
    else fds.push_back({fd, POLLIN, 0});
  }
  if (apcs && apcs->Fd() >= 0) fds.push_back({apcs->Fd(), POLLIN, 0});
  Deadline deadline(milliseconds, fds);

  for (;;) {
    if (apcs && apcs->RunPending()) return WAIT_IO_COMPLETION;
    if (!waitAll) {
      for (DWORD i = 0; i < count; ++i) {
        DWORD r = objects[i]->TryAcquire();
        if (r != WAIT_TIMEOUT) return r + i;
      }
    } else {
      bool all = true;
      for (DWORD i = 0; i < count && all; ++i) all = objects[i]->IsSignaled();
      if (all) {
        DWORD result = WAIT_OBJECT_0;
        for (DWORD i = 0; i < count; ++i) {
          if (objects[i]->TryAcquire() == WAIT_ABANDONED) result = WAIT_ABANDONED_0;
        }
        return result;
      }
    }
    if (deadline.Passed()) return WAIT_TIMEOUT;
    BeforeBlocking();
    const BlockedMark blocked(objects, count);
    // With wait-all a readable descriptor says little: keep to short slices.
    deadline.Poll(fds, pollOnly || waitAll);
  }
}

std::mutex g_blockedLock;
std::condition_variable g_blockedChanged;

}  // namespace

BlockedMark::BlockedMark(WaitableObject* const* objects, DWORD count) : m_objects(objects), m_count(count) {
  std::lock_guard<std::mutex> guard(g_blockedLock);
  for (DWORD i = 0; i < m_count; ++i) {
    ++m_objects[i]->m_blocked;
    ++m_objects[i]->m_blockings;
  }
  g_blockedChanged.notify_all();
}

BlockedMark::~BlockedMark() {
  std::lock_guard<std::mutex> guard(g_blockedLock);
  for (DWORD i = 0; i < m_count; ++i) --m_objects[i]->m_blocked;
}

bool WaitForBlockedWaiters(HANDLE handle, int count, DWORD milliseconds) {
  auto object = LookupHandleAs<WaitableObject>(handle);
  return object && WaitForBlockedWaiters(*object, count, milliseconds);
}

bool WaitForBlockedWaiters(WaitableObject& object, int count, DWORD milliseconds) {
  std::unique_lock<std::mutex> guard(g_blockedLock);
  return g_blockedChanged.wait_for(guard, std::chrono::milliseconds(milliseconds),
                                   [&] { return object.m_blocked >= count; });
}

unsigned BlockingsSoFar(HANDLE handle) {
  auto object = LookupHandleAs<WaitableObject>(handle);
  return object ? object->m_blockings.load() : 0;
}

bool WaitForBlockings(HANDLE handle, unsigned total, DWORD milliseconds) {
  auto object = LookupHandleAs<WaitableObject>(handle);
  if (!object) return false;
  std::unique_lock<std::mutex> guard(g_blockedLock);
  return g_blockedChanged.wait_for(guard, std::chrono::milliseconds(milliseconds),
                                   [&] { return object->m_blockings >= total; });
}

DWORD WaitableObject::WaitAlone(DWORD milliseconds) {
  WaitableObject* self = this;
  return WaitOnObjects(&self, 1, false, milliseconds, false);
}

}  // namespace Platform

DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                               BOOL alertable) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<WaitableObject>> objects;
  std::vector<WaitableObject*> raw;
  for (DWORD i = 0; i < count; ++i) {
    auto object = Platform::LookupHandleAs<WaitableObject>(handles[i]);
    if (!object) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    raw.push_back(object.get());
    objects.push_back(std::move(object));
  }
  return Platform::WaitOnObjects(raw.data(), count, waitAll, milliseconds, alertable);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  return WaitForMultipleObjectsEx(count, handles, waitAll, milliseconds, FALSE);
}

DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable) {
  if (!alertable) return WaitForSingleObject(handle, milliseconds);
  return WaitForMultipleObjectsEx(1, &handle, FALSE, milliseconds, alertable);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  auto object = Platform::LookupHandleAs<WaitableObject>(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return object->WaitAlone(milliseconds);
}

void Sleep(DWORD milliseconds) { SleepEx(milliseconds, FALSE); }

DWORD SleepEx(DWORD milliseconds, BOOL alertable) {
  std::shared_ptr<Platform::ApcQueue> apcs = alertable ? Platform::CurrentThreadApcQueue() : nullptr;
  std::vector<pollfd> fds;
  if (apcs && apcs->Fd() >= 0) fds.push_back({apcs->Fd(), POLLIN, 0});
  Platform::Deadline deadline(milliseconds, fds);
  for (;;) {
    if (apcs && apcs->RunPending()) return WAIT_IO_COMPLETION;
    if (deadline.Passed()) return 0;
    Platform::BeforeBlocking();
    deadline.Poll(fds, false);
  }
}

namespace Platform {
void SetWaitTimer(WaitTimer* timer) {
  if (g_waitTimer.exchange(timer, std::memory_order_acq_rel) != timer)
    g_waitTimerChanges.fetch_add(1, std::memory_order_acq_rel);
}
bool WaitTimerInstalled() { return g_waitTimer.load(std::memory_order_acquire) != nullptr; }
void SetBlockingHook(BlockingHook hook) { t_blockingHook = hook; }
void BeforeBlocking() {
  if (t_blockingHook) t_blockingHook();
}
}  // namespace Platform
