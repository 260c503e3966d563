// I/O completion ports over epoll. A port is a kernel-object handle holding a
// queue of completion packets (key, byte count, OVERLAPPED). Sockets are
// associated with a port; their overlapped sends and receives wait for
// readiness on one process-wide epoll set, which an idle worker of a port
// waits on when it can (and takes up what comes itself), else the epoll
// thread.
//
// Failed operations complete with these error codes and NT statuses (in the
// OVERLAPPED's Internal field):
//   cancelled (CancelIoEx, closesocket)  995  ERROR_OPERATION_ABORTED  0xC0000120
//   connection reset                      64  ERROR_NETNAME_DELETED    0xC000020D
//   connection aborted                  1236  ERROR_CONNECTION_ABORTED 0xC0000241
//   receive time-out (SO_RCVTIMEO)     10060  WSAETIMEDOUT             0xC00000B5
// A receive that finds the peer's end of stream completes with 0 bytes.
// Closing the port wakes every waiting thread with ERROR_ABANDONED_WAIT_0
// (735); later calls on the closed handle answer the same.
#pragma once

#include <atomic>
#include <mutex>

#include "Platform/Win32/File.h"
#include "Platform/Win32/Types.h"

#define ERROR_ABANDONED_WAIT_0 735L

using PULONG = ULONG*;
using PULONG_PTR = ULONG_PTR*;

#define STATUS_CANCELLED 0xC0000120u
#define STATUS_CONNECTION_RESET 0xC000020Du
#define STATUS_LOCAL_DISCONNECT 0xC000013Bu
#define STATUS_REMOTE_DISCONNECT 0xC000013Cu
#define STATUS_CONNECTION_ABORTED 0xC0000241u
#define STATUS_IO_TIMEOUT 0xC00000B5u
#define STATUS_UNSUCCESSFUL 0xC0000001u

struct OVERLAPPED_ENTRY {
  ULONG_PTR lpCompletionKey;
  LPOVERLAPPED lpOverlapped;
  ULONG_PTR Internal;
  DWORD dwNumberOfBytesTransferred;
};
using LPOVERLAPPED_ENTRY = OVERLAPPED_ENTRY*;

// With `fileHandle` INVALID_HANDLE_VALUE and no existing port: a new port.
// With a socket handle: associates the socket with `existingPort` (or with a
// new port when that is null) under `completionKey` and answers the port; a
// socket joins one port only (ERROR_INVALID_PARAMETER). A pipe handle
// (Platform/Pipe) and a directory opened for change reads
// (Platform/Win32/DirectoryChanges.h) are associated the same way. The concurrency
// value is accepted and ignored.
HANDLE CreateIoCompletionPort(HANDLE fileHandle, HANDLE existingPort, ULONG_PTR completionKey,
                              DWORD numberOfConcurrentThreads);

#define FILE_SKIP_COMPLETION_PORT_ON_SUCCESS 0x1u
// With FILE_SKIP_COMPLETION_PORT_ON_SUCCESS, an overlapped operation that
// completes at once queues no packet: on a pipe (the call answers TRUE; its
// event is still set) and on a socket (WSASend or WSARecv answers 0).
BOOL SetFileCompletionNotificationModes(HANDLE file, BYTE flags);

BOOL PostQueuedCompletionStatus(HANDLE port, DWORD bytesTransferred, ULONG_PTR completionKey,
                                LPOVERLAPPED overlapped);

// TRUE with a packet; FALSE with *overlapped set for a failed operation (the
// last error says why); FALSE with *overlapped null on time-out
// (WAIT_TIMEOUT, 258) or a closed port (735).
BOOL GetQueuedCompletionStatus(HANDLE port, LPDWORD bytesTransferred, PULONG_PTR completionKey,
                               LPOVERLAPPED* overlapped, DWORD milliseconds);

// Takes up to `count` packets at once; failures are told by each entry's
// Internal status only. Alertable waits are not supported (the flag is
// ignored).
BOOL GetQueuedCompletionStatusEx(HANDLE port, LPOVERLAPPED_ENTRY entries, ULONG count,
                                 PULONG removed, DWORD milliseconds, BOOL alertable);

namespace Platform {
// Until `count` threads wait idle on the port (tests wait for their workers
// to settle so); false at the time-out or for a handle that is no port.
bool WaitForIdlePortWorkers(HANDLE port, DWORD count, DWORD milliseconds);

// Until no socket's reads are left out of readiness reports for the
// thread that last waited on it itself (HelpPort with its socket named),
// which the reactor's loop puts back shortly after that thread left; false
// at the time-out. Tests wait so for the state a later receive meets.
bool WaitUntilSocketsReported(DWORD milliseconds);

// Puts the socket's reads back into readiness reports at once, should the
// thread that last waited on it itself have left them out for its next
// wait: a request whose caller will not wait on its socket is reported
// without waiting for the reactor's look.
void ReportSocketReads(HANDLE socket);

// An outcome that a port's packets bring about (a request's result), which
// a thread can wait for while it helps the port (HelpPort).
class PortHelpSlot {
 public:
  PortHelpSlot() = default;
  PortHelpSlot(const PortHelpSlot&) = delete;
  PortHelpSlot& operator=(const PortHelpSlot&) = delete;

  // The outcome is in: ends the help of the thread waiting for it, or the
  // next one at once.
  void Tell();
  // Ready for the next outcome (no thread may be waiting for this one).
  void Reset();
  bool Told() const { return m_told.load(std::memory_order_acquire); }

  // The helping thread's record (CompletionPort.cpp).
  struct Helper;
  // False when the outcome is in already.
  bool Attach(Helper* helper);
  void Detach();

 private:
  std::mutex m_lock;  // before a port's
  std::atomic<bool> m_told{false};
  Helper* m_helper = nullptr;
};

// What a helping thread does with the packets it takes. `accepts` (may be
// null) is asked first; a packet it refuses goes to the port's other
// workers, never to a helper. `handle` gets a packet as
// GetQueuedCompletionStatus answers it (the last error set for a failed one).
struct PortHelpHandler {
  bool (*accepts)(void* context, ULONG_PTR key);
  void (*handle)(void* context, BOOL ok, DWORD bytes, ULONG_PTR key, OVERLAPPED* overlapped);
  void* context;
  // The completion key whose packets bring the outcome (0: not known). Such
  // a packet wakes this thread rather than another idle one, which would
  // only hand the outcome on with a second wake-up.
  ULONG_PTR key = 0;
  // The socket (associated with the port under `key`) whose pending
  // receive brings the outcome, or null. The thread waits for its
  // readiness itself and takes up its response, so that no other thread
  // is woken to hand it on.
  HANDLE socket = nullptr;
};

// Until the slot is told, the calling thread works for the port as the most
// recent of its idle workers: it waits on the port's queue or on socket
// readiness itself (before any worker) and handles the packets it takes, so
// that the completion it waits for wakes it directly. On leaving it hands
// on what it held back. Answers 0 once told, WAIT_TIMEOUT,
// ERROR_ABANDONED_WAIT_0 once the port closed, ERROR_INVALID_HANDLE, or
// ERROR_NOT_SUPPORTED when the thread cannot help: it is handling a packet
// or helping already, or the port has pipes.
DWORD HelpPort(HANDLE port, PortHelpSlot& slot, DWORD milliseconds, const PortHelpHandler& handler);
}  // namespace Platform

// Cancels the pending operation of a socket or of another completion source
// (Platform/Win32/CompletionSource.h) whose OVERLAPPED is given (every
// pending one when null): it completes with 995. FALSE with ERROR_NOT_FOUND
// when none is pending.
BOOL CancelIoEx(HANDLE fileHandle, LPOVERLAPPED overlapped);
