// Internal: the wait set of Pipe.h (PipeWaitSet) over epoll.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "Platform/Pipe/Pipe.h"
#include "Platform/Sync/EventFd.h"

namespace Platform::PipeDetail {

class PipeObject;

// Pipes whose pending operations wait for readiness on the threads that
// wait on the set: an epoll instance, each pipe's descriptor armed one-shot
// for what its pending operations need.
class WaitSet : public PipeWaitSet {
 public:
  WaitSet();
  ~WaitSet() override;

  // Arms the descriptor for exactly these events (replacing what it was
  // armed for) and returns the hook to run once the caller's own locks are
  // released.
  std::function<void()> Arm(const std::shared_ptr<PipeObject>& pipe, UINT64 id, int fd, uint32_t events);

  // The pipe's descriptor is gone, or the pipe itself.
  void Disarm(UINT64 id, bool forget);

  bool HasArmed() override;

  void SetArmedHook(std::function<void()> hook) override;

  void Wait(DWORD milliseconds) override;

  void Wake() override { Detail::RaiseEventFd(wake_); }

 private:
  struct Entry {
    std::weak_ptr<PipeObject> pipe;
    bool armed = false;  // its descriptor waits in the epoll set
  };
  const int epoll_;
  const int wake_;
  std::mutex m_;
  std::unordered_map<UINT64, Entry> pipes_;
  int armed_ = 0;
  std::function<void()> hook_;
};

// A pipe's key in the wait sets it joins; never 0 (the wake-up's).
UINT64 NextWaitId();

}  // namespace Platform::PipeDetail
