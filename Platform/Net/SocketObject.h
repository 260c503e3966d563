// Internal: a socket's kernel object, shared by the socket calls and the
// epoll thread that carries out its overlapped operations.
#pragma once

#include <sys/uio.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Win32/File.h"
#include "Platform/Win32/Handle.h"

namespace Platform::NetCore {

using Clock = std::chrono::steady_clock;

class PortObject;

struct PendingOp {
  bool active = false;
  OVERLAPPED* overlapped = nullptr;
  std::vector<iovec> buffers;  // the part not yet transferred
  DWORD done = 0;
  int flags = 0;
  bool hasDeadline = false;
  DWORD timeout = 0;  // what each renewal of the deadline gives, in ms
  Clock::time_point deadline;
};

class SocketObject : public KernelObject {
 public:
  SocketObject(int fd, UINT64 id);
  ~SocketObject() override;
  BOOL Close() override;

  // Guards the rest, and is held across the overlapped operations' system
  // calls so that Close never closes the descriptor under one.
  std::mutex lock;
  int fd;
  const UINT64 id;
  std::shared_ptr<PortObject> port;
  ULONG_PTR key = 0;
  PendingOp recvOp;
  PendingOp sendOp;
  DWORD receiveTimeout = 0;
  DWORD sendTimeout = 0;
  bool userNonBlocking = false;
  bool registered = false;  // known to epoll (edge-triggered)
  bool watchingReads = false;  // epoll reports its reads
  bool watchingWrites = false; // and its writes (while a send waits)
  // Whether a receive may find data: cleared when one found none or a
  // stream's read came short of its buffers, set again by epoll's next
  // report. Sends always try.
  bool readable = true;
  bool stream = false;
  bool peerEnded = false;  // epoll reported the peer's end or an error
  bool closed = false;
  // An operation that completes within its call queues no packet
  // (FILE_SKIP_COMPLETION_PORT_ON_SUCCESS).
  bool skipPortOnSuccess = false;
  // The wake-up (an eventfd) of a thread that waits for this socket's
  // readiness itself (Reactor::BeginOwnWait); -1 when none does.
  int ownWaiterWake = -1;
  // Its reads are left out of epoll's reports for its own waiter, listed
  // with the reactor for its loop's next look (Reactor::BeginOwnWait).
  bool ownedReads = false;
  bool ownedListed = false;
  // The deadline the reactor's loop holds for it (max(): none).
  Clock::time_point notedDeadline = Clock::time_point::max();
};

// Associates the socket with the port under `key` (a socket joins one port
// only); false with the last error set.
bool AssociateSocket(HANDLE handle, const std::shared_ptr<PortObject>& port, ULONG_PTR key);

// SetFileCompletionNotificationModes on a socket handle.
BOOL SetSocketCompletionModes(HANDLE handle, BYTE flags);

}  // namespace Platform::NetCore
