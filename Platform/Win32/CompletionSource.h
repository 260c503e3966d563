// A kind of handle whose overlapped operations complete through the
// completion port it is associated with (Platform/Net/IoCompletionPort.h),
// other than sockets and pipes: CreateIoCompletionPort hands it a sink that
// queues packets, and CancelIoEx reaches it here.
#pragma once

#include <functional>

#include "Platform/Win32/File.h"
#include "Platform/Win32/Types.h"

namespace Platform {

// Queues one packet: byte count, the operation's OVERLAPPED, the Win32 error
// GetQueuedCompletionStatus reports (0: success) and the NT status left in
// Internal. False once the port is closed.
using CompletionSink = std::function<bool(DWORD bytes, OVERLAPPED* overlapped, DWORD error, DWORD status)>;

class CompletionSource {
 public:
  virtual ~CompletionSource() = default;
  // False with the last error set when the handle cannot join the port.
  virtual bool AssociateCompletionSink(CompletionSink sink) = 0;
  // CancelIoEx: every pending operation (or the one of `overlapped`)
  // completes with ERROR_OPERATION_ABORTED; FALSE with ERROR_NOT_FOUND when
  // none is pending.
  virtual BOOL CancelOverlapped(OVERLAPPED* overlapped) = 0;
};

}  // namespace Platform
