// Named pipes over Unix-domain stream sockets.
//
// "\\.\pipe\NAME" is a socket file: per-user pipes live in the 0700 "pipe"
// subfolder of the user's runtime folder, the system pipes (the common
// service's) in a system folder that root owns. One listening socket per
// name and process stands for every instance that CreateNamedPipeW puts up;
// a client is handed to a free instance, or told that all are busy, by a
// one-byte handshake on the fresh connection:
//   client -> server  'C' connect, 'W' only ask whether an instance is free
//   server -> client  'K' accepted / free, 'B' busy, 'D' refused
// A peer of another user is refused on per-user pipes. The peer's pid, uid
// and program are taken when it connects (SO_PEERCRED, /proc/PID/exe).
//
// Overlapped reads, writes and connects run on one process-wide I/O thread
// (pending reads and writes of a pipe with a wait set on the threads that
// wait on the set); a completed operation fills the OVERLAPPED (Internal = NT status,
// InternalHigh = bytes), sets its event and tells the pipe's completion
// target when one is set, also when it completed at once.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Platform/Win32/File.h"
#include "Platform/Win32/Handle.h"
#include "Platform/Win32/Types.h"

#define PIPE_ACCESS_INBOUND 0x00000001u
#define PIPE_ACCESS_OUTBOUND 0x00000002u
#define PIPE_ACCESS_DUPLEX 0x00000003u
#define FILE_FLAG_FIRST_PIPE_INSTANCE 0x00080000u
#define PIPE_TYPE_BYTE 0x00000000u
#define PIPE_READMODE_BYTE 0x00000000u
#define PIPE_WAIT 0x00000000u
#define PIPE_UNLIMITED_INSTANCES 255u
#define NMPWAIT_USE_DEFAULT_WAIT 0x00000000u
#define NMPWAIT_WAIT_FOREVER 0xffffffffu

#ifndef STATUS_PENDING
#define STATUS_PENDING 0x00000103u
#endif
#define STATUS_PIPE_BROKEN 0xC000014Bu
#define STATUS_PIPE_DISCONNECTED 0xC00000B0u
#ifndef STATUS_CANCELLED
#define STATUS_CANCELLED 0xC0000120u
#endif

// Puts up one more instance of the pipe. The first instance in this process
// takes the name over: an existing socket is probe-connected and removed
// only when nobody answers; when another process serves the name the call
// fails with ERROR_ACCESS_DENIED (and ERROR_PIPE_BUSY past maxInstances).
// Buffer sizes set the socket buffers; the default time-out is what
// WaitNamedPipeW waits with NMPWAIT_USE_DEFAULT_WAIT (0 = 50 ms).
HANDLE CreateNamedPipeW(LPCWSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances,
                        DWORD outBufferSize, DWORD inBufferSize, DWORD defaultTimeOut,
                        LPSECURITY_ATTRIBUTES securityAttributes);

// Waits for a client on a server instance. Overlapped: FALSE with
// ERROR_IO_PENDING (completes later), or FALSE with ERROR_PIPE_CONNECTED when
// a client was already handed to the instance.
BOOL ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED overlapped);

// Drops the server instance's client; the instance may connect again.
BOOL DisconnectNamedPipe(HANDLE pipe);

// TRUE once an instance of the pipe is free; FALSE with ERROR_FILE_NOT_FOUND
// when nobody serves the name, ERROR_SEM_TIMEOUT when none became free in
// time. 0 waits the server's default time-out.
BOOL WaitNamedPipeW(LPCWSTR name, DWORD timeOut);

BOOL GetNamedPipeClientProcessId(HANDLE pipe, ULONG* clientProcessId);
// On a client end: the process that serves the pipe, as it was when the
// client connected. On a server end: this process.
BOOL GetNamedPipeServerProcessId(HANDLE pipe, ULONG* serverProcessId);

// The result of an overlapped operation: waits for its event when asked to.
// FALSE with ERROR_IO_INCOMPLETE while it runs, else with its error.
BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait);

// Cancels every pending operation of a pipe handle; they complete with
// ERROR_OPERATION_ABORTED.
BOOL CancelIo(HANDLE file);

namespace Platform {

// Whether a Windows-form name is "\\.\pipe\..." (the prefix compared without case).
bool IsPipePath(LPCWSTR path);

// CreateFileW on a pipe path: the client end. Errors: ERROR_FILE_NOT_FOUND
// (nobody serves it), ERROR_PIPE_BUSY (every instance taken),
// ERROR_ACCESS_DENIED (refused, or an untrusted system folder).
HANDLE OpenPipeClient(LPCWSTR path, DWORD desiredAccess, DWORD creationDisposition, DWORD flagsAndAttributes);

// The connected client's user id and program image (Windows form of the
// path), as they were when it connected. FALSE on a handle without a client.
BOOL GetNamedPipeClientUserId(HANDLE pipe, ULONG* uid);
BOOL GetNamedPipeClientImagePath(HANDLE pipe, std::u16string& path);
// The same of the server, on a client end: who served the pipe when the
// client connected (so that a client can tell whom it would tell).
BOOL GetNamedPipeServerUserId(HANDLE pipe, ULONG* uid);
BOOL GetNamedPipeServerImagePath(HANDLE pipe, std::u16string& path);
// A new handle, open for reading, to the very program file the connected
// client ran when it was accepted, for checks of its content; the caller
// closes it. INVALID_HANDLE_VALUE with ERROR_ACCESS_DENIED when the client
// is no longer what was accepted: its process ended or its number went to
// another, it runs another program now, or a process other than it holds
// its end of the pipe (or nobody does).
HANDLE OpenNamedPipeClientImage(HANDLE pipe);

// Called on completion of every overlapped operation of an associated pipe:
// bytes, the operation's OVERLAPPED, 0 or the Win32 error.
using PipeCompletion = std::function<void(DWORD bytes, OVERLAPPED* overlapped, DWORD error)>;

// The pending operations of pipes joined to a wait set are carried forward by
// a thread waiting on the set (a completion port's worker) as soon as their
// socket is ready, instead of by the I/O thread. Operations whose OVERLAPPED
// skips the completion target stay with the I/O thread.
class PipeWaitSet {
 public:
  virtual ~PipeWaitSet() = default;
  // Waits up to `milliseconds` (INFINITE: no limit) for ready pipes and
  // carries their operations forward, completions going to the targets;
  // returns after that, on Wake, or at the time-out.
  virtual void Wait(DWORD milliseconds) = 0;
  // Ends a Wait under way, or the next one.
  virtual void Wake() = 0;
  // Whether a pipe waits for readiness, so that somebody must wait on the set.
  virtual bool HasArmed() = 0;
  // Called whenever a pipe starts waiting for readiness (not from inside Wait's lock).
  virtual void SetArmedHook(std::function<void()> hook) = 0;
};
std::shared_ptr<PipeWaitSet> CreatePipeWaitSet();

// With a wait set, the pipe's pending operations are carried forward there.
BOOL SetPipeCompletionTarget(HANDLE pipe, PipeCompletion target, std::shared_ptr<PipeWaitSet> waitSet = nullptr);
// Whether a handle is a pipe end, and the NT status that a completion with
// a Win32 error leaves in OVERLAPPED::Internal (for completion ports).
bool IsPipeHandle(HANDLE handle);
ULONG_PTR PipeCompletionStatus(DWORD error);

// Waits until the peer has read what was written to the pipe (or has gone).
BOOL FlushPipe(HANDLE pipe);

// The system pipes' folder: $KELMODRIVE_SYSTEM_PIPE_DIR, else "/run/kelmodrive".
// It must be owned by root (or by the calling user) and writable by nobody
// else; servers create it with mode 0755.
std::string GetSystemPipeFolder();
void SetSystemPipeFolder(std::string folder);
// Names served in the system folder (compared without case); "OrbCommonService".
bool IsSystemPipeName(std::u16string_view name);

// The socket file of a pipe name (without the "\\.\pipe\" prefix); empty with
// the last error when its folder cannot be had.
std::string PipeSocketPath(std::u16string_view name, bool create);

}  // namespace Platform
