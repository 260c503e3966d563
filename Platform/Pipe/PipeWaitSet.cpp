/*
 * Lets the threads that call Wait carry pipe operations forward over epoll. Arm registers a
 * descriptor one-shot under the pipe's id; Wait takes the event, drops the armed mark and runs
 * Drive, then WatchPending, so that the pipe can be armed anew. The mutex guards the map, the
 * count and the hook, and is released before a pipe is called.
 */
#include "Platform/Pipe/PipeWaitSet.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>

#include "Platform/Pipe/PipeObject.h"
#include "Platform/Sync/EventFd.h"

namespace Platform::PipeDetail {

WaitSet::WaitSet() : epoll_(::epoll_create1(EPOLL_CLOEXEC)), wake_(Detail::NewEventFd()) {
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.u64 = 0;
  ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &e);
}

WaitSet::~WaitSet() {
  ::close(epoll_);
  ::close(wake_);
}

std::function<void()> WaitSet::Arm(const std::shared_ptr<PipeObject>& pipe, UINT64 id, int fd, uint32_t events) {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> guard(m_);
    Entry& entry = pipes_[id];
    entry.pipe = pipe;
    if (!entry.armed) ++armed_;
    entry.armed = true;
    hook = hook_;
  }
  epoll_event e{};
  e.events = events | EPOLLONESHOT;
  e.data.u64 = id;
  // A descriptor already in the set is changed; ENOENT means it is new there and has to be added.
  if (::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &e) != 0 && errno == ENOENT) ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e);
  return hook;
}

void WaitSet::Disarm(UINT64 id, bool forget) {
  std::lock_guard<std::mutex> guard(m_);
  auto it = pipes_.find(id);
  if (it == pipes_.end()) return;
  if (it->second.armed) --armed_;
  it->second.armed = false;
  if (forget) pipes_.erase(it);
}

bool WaitSet::HasArmed() {
  std::lock_guard<std::mutex> guard(m_);
  return armed_ > 0;
}

void WaitSet::SetArmedHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> guard(m_);
  hook_ = std::move(hook);
}

void WaitSet::Wait(DWORD milliseconds) {
  epoll_event events[16];
  // epoll takes an int: a longer finite wait is cut to INT_MAX, as a negative one would mean
  // forever.
  const int timeout = milliseconds == INFINITE ? -1 : static_cast<int>(std::min<DWORD>(milliseconds, INT_MAX));
  const int n = ::epoll_wait(epoll_, events, 16, timeout);
  for (int i = 0; i < n; ++i) {
    if (events[i].data.u64 == 0) {
      Detail::DrainEventFd(wake_);
      continue;
    }
    std::shared_ptr<PipeObject> pipe;
    {
      std::lock_guard<std::mutex> guard(m_);
      auto it = pipes_.find(events[i].data.u64);
      if (it != pipes_.end()) {
        // The one-shot event has disabled the descriptor in epoll, so its mark and count go too.
        if (it->second.armed) --armed_;
        it->second.armed = false;
        pipe = it->second.pipe.lock();
      }
    }
    if (!pipe) continue;
    pipe->Drive();
    pipe->WatchPending();
  }
}

UINT64 NextWaitId() {
  static std::atomic<UINT64> next{1};
  return next++;
}

}  // namespace Platform::PipeDetail
