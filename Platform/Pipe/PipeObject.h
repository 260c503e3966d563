// Internal: one end of a pipe, a server instance or a client, with its
// pending overlapped operations.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Pipe/Pipe.h"
#include "Platform/Pipe/PipePeer.h"
#include "Platform/Win32/Handle.h"

namespace Platform::PipeDetail {

struct Listener;
class WaitSet;

// One end of a pipe: a server instance or a client.
class PipeObject : public StreamObject, public std::enable_shared_from_this<PipeObject> {
 public:
  enum State { kListening, kConnected, kDisconnected, kClosed };

  PipeObject(bool server, bool overlapped) : server_(server), overlapped_(overlapped) {}
  ~PipeObject() override;

  BOOL Read(void* buffer, DWORD toRead, DWORD* read, OVERLAPPED* overlapped) override;
  BOOL Write(const void* buffer, DWORD toWrite, DWORD* written, OVERLAPPED* overlapped) override;
  BOOL Close() override;

  struct Op {
    OVERLAPPED* overlapped = nullptr;
    char* buffer = nullptr;
    DWORD size = 0;
    DWORD done = 0;
  };
  struct Completion {
    OVERLAPPED* overlapped;
    DWORD bytes;
    DWORD error;
  };

  // The descriptor and poll events the I/O thread should wait for, or -1.
  int WatchedFd(short& events);
  // Hands the pending operations to whoever waits for them: the wait set
  // for those that report to the target, else the I/O thread.
  void WatchPending();
  // Whether a pending operation is the wait set's to carry forward.
  bool InWaitSetLocked(const OVERLAPPED* o) const;
  // Carries pending operations forward after poll said the descriptor is ready.
  void Drive();
  // Takes a client from the listener and tells it so; false when not free.
  bool TakeClient(int fd, PeerPin& peer);
  bool IsFree();
  bool HasPendingConnect();

  BOOL Connect(OVERLAPPED* overlapped);
  BOOL Disconnect();
  BOOL Cancel();
  BOOL Flush();

  // The target of operations taken off the pipe: read under the lock that
  // took them, so that a close right after (which clears the target) cannot
  // keep their completions from the port.
  PipeCompletion TargetForLocked(const std::vector<Completion>& done) const;
  void Fire(const std::vector<Completion>& done, const PipeCompletion& target);
  // An operation that completed inside its call: releases the lock and
  // completes it, to the target unless the pipe skips it on success.
  void FireAtOnce(std::unique_lock<std::mutex>& lock, const Completion& done);
  void CancelLocked(DWORD error, std::vector<Completion>& done);
  DWORD NotConnectedErrorLocked() const;
  // Raised while the end has no descriptor, so that a blocking call waiting
  // on the old one returns; made when one first waits.
  int EndedFdLocked();
  // Releases the lock until the descriptor is ready for `events` or the end
  // loses it, and takes the lock again.
  void WaitReadyLocked(std::unique_lock<std::mutex>& lock, short events);
  // Leaves op pending in slot, hands it to its waiter after releasing the
  // lock, and fails with ERROR_IO_PENDING.
  BOOL PendLocked(std::unique_lock<std::mutex>& lock, Op& slot, const Op& op);
  // Closes the descriptor and raises the ended event.
  void EndFdLocked();

  std::mutex m_;
  std::mutex arming_;  // taken before m_: one WatchPending at a time
  std::condition_variable changed_;
  const bool server_;
  const bool overlapped_;
  State state_ = kListening;
  int fd_ = -1;
  int ended_ = -1;
  std::shared_ptr<Listener> listener_;
  DWORD outBuffer_ = 0;
  DWORD inBuffer_ = 0;
  bool hasPeer_ = false;
  PeerPin peer_;
  Op read_;
  Op write_;
  OVERLAPPED* connect_ = nullptr;
  PipeCompletion target_;
  bool skipTargetOnSuccess_ = false;
  std::shared_ptr<WaitSet> waitSet_;
  UINT64 waitId_ = 0;
};

// The pipe of a handle; null with ERROR_INVALID_HANDLE.
std::shared_ptr<PipeObject> PipeFromHandle(HANDLE handle);

}  // namespace Platform::PipeDetail
