/*
 * Carries one end of a pipe over a non-blocking socket. Read and Write try the socket at once; if
 * it would block, an overlapped call is put in a slot that Drive finishes later, while a plain
 * call waits in WaitReadyLocked and tries again. TakeClient gives a listening instance its client;
 * Disconnect and Close cancel what is pending and end the descriptor. State changes under m_,
 * where finished operations are only collected; Fire reports them after the lock is released, so
 * that a completion handler may call the pipe again.
 */
#include "Platform/Pipe/PipeObject.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "Platform/Pipe/PipeEngine.h"
#include "Platform/Pipe/PipeHandshake.h"
#include "Platform/Pipe/PipeListener.h"
#include "Platform/Pipe/PipeOverlapped.h"
#include "Platform/Pipe/PipeWaitSet.h"
#include "Platform/Sync/Event.h"
#include "Platform/Sync/EventFd.h"
#include "Platform/Win32/Error.h"

namespace Platform::PipeDetail {

// FlushPipe gives a peer that stopped reading this long.
constexpr int kFlushLimitMs = 2000;

// ended_ lives until here, not just until the socket ends, since WaitReadyLocked polls it without
// the lock.
PipeObject::~PipeObject() {
  if (fd_ >= 0) ::close(fd_);
  if (ended_ >= 0) ::close(ended_);
}

int PipeObject::EndedFdLocked() {
  if (ended_ < 0) ended_ = Detail::NewEventFd();
  return ended_;
}

void PipeObject::WaitReadyLocked(std::unique_lock<std::mutex>& lock, short events) {
  // The descriptor may be closed by the time poll returns. Without an ended
  // event it looks again every 100 ms.
  const int fd = fd_;
  const int ended = EndedFdLocked();
  // Other threads can cancel, disconnect or close during the poll. Callers must look at fd_ again
  // afterwards: it may be -1 or belong to another client.
  lock.unlock();
  pollfd p[2] = {{fd, events, 0}, {ended, POLLIN, 0}};
  ::poll(p, ended >= 0 ? 2 : 1, ended >= 0 ? -1 : 100);
  lock.lock();
}

BOOL PipeObject::PendLocked(std::unique_lock<std::mutex>& lock, Op& slot, const Op& op) {
  // Marked and stored before the lock is released: from then on another thread may complete the
  // operation. WatchPending takes m_ itself and so has to come after the unlock.
  SetPending(op.overlapped);
  slot = op;
  lock.unlock();
  WatchPending();
  return Fail(ERROR_IO_PENDING);
}

void PipeObject::EndFdLocked() {
  if (fd_ < 0) return;
  ::shutdown(fd_, SHUT_RDWR);
  ::close(fd_);
  fd_ = -1;
  // Wakes the threads in WaitReadyLocked. The event stays raised until TakeClient drains it, so a
  // thread that is only about to poll sees it too.
  if (ended_ >= 0) Detail::RaiseEventFd(ended_);
}

// Only meaningful while fd_ is -1. After Disconnect a server end gets ERROR_PIPE_NOT_CONNECTED, a
// client end in the same place ERROR_BROKEN_PIPE.
DWORD PipeObject::NotConnectedErrorLocked() const {
  if (state_ == kClosed) return ERROR_INVALID_HANDLE;
  if (state_ == kListening) return ERROR_PIPE_LISTENING;
  return server_ ? ERROR_PIPE_NOT_CONNECTED : ERROR_BROKEN_PIPE;
}

// Copied under the lock, because Close takes target_ away.
PipeCompletion PipeObject::TargetForLocked(const std::vector<Completion>& done) const {
  return done.empty() ? nullptr : target_;
}

// Call without m_ held: events and the target run foreign code.
void PipeObject::Fire(const std::vector<Completion>& done, const PipeCompletion& target) {
  for (const Completion& c : done) {
    OVERLAPPED* o = c.overlapped;
    // Read before the status is stored: a caller polling Internal may reuse or free the OVERLAPPED
    // as soon as it changes.
    const bool skip = SkipsTarget(o);
    const HANDLE event = EventOf(o);
    o->InternalHigh = c.bytes;
    // The release store comes after InternalHigh, so whoever sees the final status with an acquire
    // load also sees the byte count.
    __atomic_store_n(&o->Internal, StatusOf(c.error), __ATOMIC_RELEASE);
    NoteDone();
    if (event) SetEvent(event);
    // `o` may be gone once its event is set; the target gets the pointer only.
    if (target && !skip) target(c.bytes, o, c.error);
  }
}

// For operations that finished within the call; the lock is released on both paths. With
// skipTargetOnSuccess_ the status and the event are still set, only the target is left out.
void PipeObject::FireAtOnce(std::unique_lock<std::mutex>& lock, const Completion& done) {
  if (!done.overlapped) {
    lock.unlock();
    return;
  }
  PipeCompletion target = skipTargetOnSuccess_ ? nullptr : target_;
  lock.unlock();
  Fire({done}, target);
}

// The caller fires `done` after unlocking. A write reports what was already sent: cancelled after
// 300 of 1000 bytes, it completes with 300 and the error. Emptying the slots keeps Drive from
// completing them a second time.
void PipeObject::CancelLocked(DWORD error, std::vector<Completion>& done) {
  if (read_.overlapped) done.push_back({read_.overlapped, 0, error});
  if (write_.overlapped) done.push_back({write_.overlapped, write_.done, error});
  if (connect_) done.push_back({connect_, 0, error});
  read_ = Op{};
  write_ = Op{};
  connect_ = nullptr;
  changed_.notify_all();
}

// Gives only the events of operations that the wait set does not carry. -1 takes the pipe off the
// engine's list until WatchPending adds it again. A pending connect needs no event here, as
// TakeClient completes it.
int PipeObject::WatchedFd(short& events) {
  std::lock_guard<std::mutex> guard(m_);
  events = 0;
  if (fd_ < 0) return -1;
  if (read_.overlapped && !InWaitSetLocked(read_.overlapped)) events |= POLLIN;
  if (write_.overlapped && !InWaitSetLocked(write_.overlapped)) events |= POLLOUT;
  return events ? fd_ : -1;
}

// An operation that skips the target is left to the engine's thread even when the pipe has a wait
// set.
bool PipeObject::InWaitSetLocked(const OVERLAPPED* o) const { return waitSet_ && target_ && !SkipsTarget(o); }

void PipeObject::WatchPending() {
  uint32_t armed = 0;
  bool engine = false;
  int fd;
  std::shared_ptr<WaitSet> waitSet;
  UINT64 id;
  std::function<void()> hook;
  {
    // The events are read and armed in one step: two threads arming at once
    // (a read started while a wait's thread re-arms for the write it drove)
    // would otherwise leave the later-read events replaced by the earlier.
    std::lock_guard<std::mutex> arming(arming_);
    {
      std::lock_guard<std::mutex> guard(m_);
      fd = fd_;
      if (fd < 0) return;
      // The two slots may go different ways: a read for the target and a write that skips it give
      // EPOLLIN for the wait set and the write to the engine.
      for (const Op* op : {&read_, &write_}) {
        if (!op->overlapped) continue;
        if (InWaitSetLocked(op->overlapped)) armed |= op == &read_ ? EPOLLIN : EPOLLOUT;
        else engine = true;
      }
      waitSet = waitSet_;
      id = waitId_;
    }
    if (armed) hook = waitSet->Arm(shared_from_this(), id, fd, armed);
  }
  // Run without arming_, so that a hook that leads back here does not lock it twice.
  if (hook) hook();
  // Must stay outside m_: the engine calls WatchedFd, which takes m_, while holding its own lock,
  // and the opposite order could deadlock.
  if (engine) EngineWatch(shared_from_this());
}

// Tries both slots whatever event came in; a call without cause finds EAGAIN and leaves them
// pending.
void PipeObject::Drive() {
  std::vector<Completion> done;
  PipeCompletion target;
  {
    std::lock_guard<std::mutex> guard(m_);
    if (fd_ < 0) return;
    if (read_.overlapped) {
      ssize_t n = ::recv(fd_, read_.buffer, read_.size, MSG_DONTWAIT);
      // Zero bytes mean end of stream only if some were asked for; a zero-size read succeeds with
      // 0.
      if (n > 0 || (n == 0 && read_.size == 0)) {
        done.push_back({read_.overlapped, static_cast<DWORD>(n), 0});
        read_ = Op{};
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        done.push_back({read_.overlapped, 0, ERROR_BROKEN_PIPE});
        read_ = Op{};
      }
    }
    if (write_.overlapped) {
      while (write_.done < write_.size) {
        ssize_t n = ::send(fd_, write_.buffer + write_.done, write_.size - write_.done, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
          // Progress is kept in the slot: if 400 of 1000 bytes go out before EAGAIN, the next call
          // sends from offset 400.
          write_.done += static_cast<DWORD>(n);
          continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
        done.push_back({write_.overlapped, write_.done, ERROR_BROKEN_PIPE});
        write_ = Op{};
        break;
      }
      // A write that failed above has an empty slot by now and is not reported twice.
      if (write_.overlapped && write_.done == write_.size) {
        done.push_back({write_.overlapped, write_.size, 0});
        write_ = Op{};
      }
      // Flush may be waiting for this slot.
      if (!write_.overlapped) changed_.notify_all();
    }
    target = TargetForLocked(done);
  }
  Fire(done, target);
}

// A snapshot only: the state can change once the lock is released, so TakeClient checks again.
bool PipeObject::IsFree() {
  std::lock_guard<std::mutex> guard(m_);
  return server_ && state_ == kListening && fd_ < 0;
}

bool PipeObject::HasPendingConnect() {
  std::lock_guard<std::mutex> guard(m_);
  return connect_ != nullptr;
}

// On true the pipe owns `fd` and has moved `peer` out; on false both are still the caller's, who
// has to close the descriptor.
bool PipeObject::TakeClient(int fd, PeerPin& peer) {
  std::vector<Completion> done;
  PipeCompletion target;
  {
    std::lock_guard<std::mutex> guard(m_);
    if (state_ != kListening || fd_ >= 0) return false;
    // Accepted under the lock: once the client hears it, the instance has it.
    SendByte(fd, kAnswerAccepted);
    fd_ = fd;
    // Still raised if an earlier client's descriptor was ended; left so, each blocking wait would
    // return at once.
    if (ended_ >= 0) Detail::DrainEventFd(ended_);
    state_ = kConnected;
    hasPeer_ = true;
    peer_ = std::move(peer);
    if (outBuffer_) {
      int size = static_cast<int>(outBuffer_);
      ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
    if (inBuffer_) {
      int size = static_cast<int>(inBuffer_);
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    if (connect_) {
      done.push_back({connect_, 0, 0});
      connect_ = nullptr;
    }
    target = TargetForLocked(done);
    changed_.notify_all();
  }
  Fire(done, target);
  return true;
}

BOOL PipeObject::Read(void* buffer, DWORD toRead, DWORD* read, OVERLAPPED* overlapped) {
  std::unique_lock<std::mutex> lock(m_);
  const bool async = overlapped_ && overlapped;
  for (;;) {
    // Checked on every pass, since WaitReadyLocked gives up the lock.
    if (fd_ < 0) return Fail(NotConnectedErrorLocked());
    ssize_t n = ::recv(fd_, buffer, toRead, MSG_DONTWAIT);
    // Any data completes the read: 10 bytes waiting answer a request for 4096 with 10.
    if (n > 0 || (n == 0 && toRead == 0)) {
      if (read) *read = static_cast<DWORD>(n);
      FireAtOnce(lock, {overlapped, static_cast<DWORD>(n), 0});
      return TRUE;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) return Fail(ERROR_BROKEN_PIPE);
    if (errno == EINTR) continue;
    if (async) {
      // There is one read slot, so a second overlapped read that would have to wait is refused.
      if (read_.overlapped) return Fail(ERROR_INVALID_PARAMETER);
      return PendLocked(lock, read_, {overlapped, static_cast<char*>(buffer), toRead, 0});
    }
    WaitReadyLocked(lock, POLLIN);
  }
}

BOOL PipeObject::Write(const void* buffer, DWORD toWrite, DWORD* written, OVERLAPPED* overlapped) {
  std::unique_lock<std::mutex> lock(m_);
  const bool async = overlapped_ && overlapped;
  const char* data = static_cast<const char*>(buffer);
  DWORD sent = 0;
  for (;;) {
    if (fd_ < 0) return Fail(NotConnectedErrorLocked());
    // Comes before the first send, or this write's bytes could land between those of the pending
    // one.
    if (async && write_.overlapped) return Fail(ERROR_INVALID_PARAMETER);
    while (sent < toWrite) {
      ssize_t n = ::send(fd_, data + sent, toWrite - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<DWORD>(n);
      else if (n < 0 && errno == EINTR) continue;
      else break;
    }
    if (sent == toWrite) {
      if (written) *written = sent;
      FireAtOnce(lock, {overlapped, sent, 0});
      return TRUE;
    }
    // errno is still that of the failed send; nothing in between touches it.
    if (errno != EAGAIN) return Fail(errno == EPIPE || errno == ECONNRESET ? ERROR_NO_DATA : SetLastErrorFromErrno(errno));
    if (async) {
      // `sent` goes along as the starting offset, so Drive continues there. Only the pointer is
      // stored: the caller's buffer has to last until completion.
      return PendLocked(lock, write_, {overlapped, const_cast<char*>(data), toWrite, sent});
    }
    WaitReadyLocked(lock, POLLOUT);
  }
}

BOOL PipeObject::Connect(OVERLAPPED* overlapped) {
  std::unique_lock<std::mutex> lock(m_);
  if (!server_ || state_ == kClosed) return Fail(ERROR_INVALID_FUNCTION);
  if (state_ == kConnected) {
    // The client came before this call; the connection is usable although the call fails.
    if (fd_ >= 0) return Fail(ERROR_PIPE_CONNECTED);
    return Fail(ERROR_NO_DATA);  // the client has come and gone
  }
  state_ = kListening;
  // The instance is free now: clients waiting for one are answered.
  EngineWake();
  if (overlapped_ && overlapped) {
    if (connect_) return Fail(ERROR_INVALID_PARAMETER);
    SetPending(overlapped);
    // m_ has been held since before the wake-up, so the engine cannot hand over a client before
    // the slot is set.
    connect_ = overlapped;
    return Fail(ERROR_IO_PENDING);
  }
  // Cancel wakes this wait but leaves the state listening, so it goes on; a client, Disconnect or
  // Close ends it.
  changed_.wait(lock, [this] { return state_ != kListening || fd_ >= 0; });
  return state_ == kConnected ? TRUE : Fail(ERROR_OPERATION_ABORTED);
}

BOOL PipeObject::Disconnect() {
  std::vector<Completion> done;
  PipeCompletion target;
  {
    std::lock_guard<std::mutex> guard(m_);
    if (!server_ || state_ == kClosed) return Fail(ERROR_INVALID_FUNCTION);
    // This notifies waiters before state_ changes, but they need m_ to go on and so see the new
    // state.
    CancelLocked(ERROR_PIPE_NOT_CONNECTED, done);
    target = TargetForLocked(done);
    EndFdLocked();
    if (waitSet_) waitSet_->Disarm(waitId_, false);
    hasPeer_ = false;
    peer_ = PeerPin();
    state_ = kDisconnected;
  }
  Fire(done, target);
  // The engine may still be polling the old descriptor; this makes it build its set anew.
  EngineWake();
  return TRUE;
}

// Ends pending overlapped operations only; the connection and the state stay as they are.
BOOL PipeObject::Cancel() {
  std::vector<Completion> done;
  PipeCompletion target;
  {
    std::lock_guard<std::mutex> guard(m_);
    if (state_ == kClosed) return Fail(ERROR_INVALID_HANDLE);
    CancelLocked(ERROR_OPERATION_ABORTED, done);
    target = TargetForLocked(done);
  }
  Fire(done, target);
  EngineWake();
  return TRUE;
}

// What a completed write sent sits in the peer's receive queue already (a
// Unix-domain stream socket hands it over at once) and outlives the close
// of this end; only a pending overlapped write is waited for.
BOOL PipeObject::Flush() {
  std::unique_lock<std::mutex> lock(m_);
  changed_.wait_for(lock, std::chrono::milliseconds(kFlushLimitMs), [this] { return !write_.overlapped || fd_ < 0; });
  // Running into the time limit is no error in itself: the result depends on whether the
  // descriptor is still there.
  return fd_ >= 0 ? TRUE : Fail(NotConnectedErrorLocked());
}

// A second call finds empty slots, no descriptor and no listener, and returns TRUE again.
BOOL PipeObject::Close() {
  std::vector<Completion> done;
  PipeCompletion target;
  std::shared_ptr<Listener> listener;
  {
    std::lock_guard<std::mutex> guard(m_);
    CancelLocked(ERROR_OPERATION_ABORTED, done);
    // Cancelled operations still complete to the target, as their last packets.
    target = std::move(target_);
    // A moved-from std::function has no specified content, so it is emptied explicitly.
    target_ = nullptr;
    EndFdLocked();
    state_ = kClosed;
    // Moved out so that Forget, and ~Listener if this was the last reference, run without m_.
    listener = std::move(listener_);
    if (waitSet_) waitSet_->Disarm(waitId_, true);
    waitSet_.reset();
  }
  // The name has one instance less at once, whoever still holds this end;
  // before the completions, so that their handlers can put up another.
  if (listener) listener->Forget(this);
  Fire(done, target);
  EngineWake();
  return TRUE;
}

// The returned reference keeps the pipe alive for the caller even if another thread closes the
// handle meanwhile.
std::shared_ptr<PipeObject> PipeFromHandle(HANDLE handle) {
  auto pipe = LookupHandleAs<PipeObject>(handle);
  if (!pipe) SetLastError(ERROR_INVALID_HANDLE);
  return pipe;
}

}  // namespace Platform::PipeDetail
