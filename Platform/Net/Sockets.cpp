// The socket calls of Winsock.h over non-blocking POSIX sockets.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "Platform/Net/IoCompletionPort.h"
#include "Platform/Net/NetCore.h"
#include "Platform/Net/Reactor.h"
#include "Platform/Net/SocketAddress.h"
#include "Platform/Net/WsaErrors.h"
#include "Platform/Win32/CompletionSource.h"
#include "Platform/Win32/Error.h"

namespace Platform::NetCore {

namespace {

// Ids count up and are not handed out again, unlike descriptor numbers, which the kernel reuses.
// An id still held after its socket closed therefore cannot come to mean a newer socket.
std::atomic<UINT64> g_nextSocketId{1};

// The returned reference keeps the object alive for the length of the call, even if another thread
// closes the handle meanwhile. The last error is set here, so callers just return their failure
// value.
std::shared_ptr<SocketObject> Lookup(Socket s) {
  auto socket = LookupHandleAs<SocketObject>(reinterpret_cast<HANDLE>(s));
  if (!socket) SetLastError(kWsaNotSock);
  return socket;
}

// Waits until the descriptor is ready for `events`; 0, or a WSA code.
DWORD WaitReady(int fd, short events, DWORD milliseconds) {
  auto start = Clock::now();
  for (;;) {
    // Both INFINITE and 0 leave the timeout at -1, which makes poll wait without end.
    int timeout = -1;
    if (milliseconds != INFINITE && milliseconds != 0) {
      // The time left is worked out anew on each pass, so a signal does not restart the wait: of
      // 5000 ms, an interruption after 1200 ms leaves 3800 ms for the next poll.
      auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      if (spent >= milliseconds) return kWsaTimedOut;
      timeout = static_cast<int>(milliseconds - spent);
    }
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, timeout);
    // An error or hang-up on the descriptor also counts as ready. The caller learns of it from the
    // system call it makes next.
    if (r > 0) return 0;
    if (r == 0) return kWsaTimedOut;
    if (errno != EINTR) return WsaFromErrno(errno);
  }
}

// Fills `v` in place: an operation's vector keeps its room from one
// operation to the next.
void ToIovecs(const Buffer* buffers, DWORD count, std::vector<iovec>& v) {
  v.resize(count);
  for (DWORD i = 0; i < count; ++i) v[i] = iovec{buffers[i].buf, buffers[i].len};
}

// An operation's deadline `milliseconds` from now (none for 0).
void SetDeadline(PendingOp& op, DWORD milliseconds) {
  // With 0 the old time point stays in `deadline`, so hasDeadline has to be tested before it is
  // read. The length is kept in `timeout` for later renewals.
  op.hasDeadline = milliseconds != 0;
  op.timeout = milliseconds;
  if (milliseconds) op.deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
}

}  // namespace

// Takes over the descriptor. The type is asked of the kernel, which covers created and accepted
// sockets alike; should that fail, the socket counts as no stream.
SocketObject::SocketObject(int fd, UINT64 id) : fd(fd), id(id) {
  int type = 0;
  socklen_t length = sizeof(type);
  stream = ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM;
}

// Close sets fd to -1, so this closes the descriptor just for an object that was never closed
// explicitly.
SocketObject::~SocketObject() {
  if (fd >= 0) ::close(fd);
}

BOOL SocketObject::Close() {
  std::lock_guard<std::mutex> guard(lock);
  // A repeated close succeeds without touching the descriptor, whose number may belong to
  // something else by now.
  if (closed) return TRUE;
  // Pending operations end first, while the socket still has its port and key for their packets. A
  // receive reports 0 bytes, a send the bytes already transferred.
  if (recvOp.active) Reactor::Complete(*this, recvOp, 0, ERROR_OPERATION_ABORTED, STATUS_CANCELLED);
  if (sendOp.active) Reactor::Complete(*this, sendOp, sendOp.done, ERROR_OPERATION_ABORTED, STATUS_CANCELLED);
  // Has to come before the descriptor is closed: after that, the kernel may give the same number
  // to another socket, and fd would no longer name this one.
  Reactor::Get().Untrack(*this);
  closed = true;
  ::close(fd);
  fd = -1;
  // A thread waiting on the descriptor itself is not woken by its close.
  if (ownWaiterWake >= 0) {
    // An eventfd takes eight bytes and adds them to its counter, so the wake-up is kept even if
    // the waiter has not begun to poll yet.
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(ownWaiterWake, &one, sizeof(one));
  }
  return TRUE;
}

bool AssociateSocket(HANDLE handle, const std::shared_ptr<PortObject>& port, ULONG_PTR key) {
  auto socket = LookupHandleAs<SocketObject>(handle);
  if (!socket) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  std::lock_guard<std::mutex> guard(socket->lock);
  // Tested under the lock, so of two threads associating the same socket one wins, and a closed
  // socket is not tracked again.
  if (socket->port || socket->closed) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // Port and key are in place before the reactor learns of the socket. Calling it with the
  // socket's lock held follows the lock order, socket before reactor.
  socket->port = port;
  socket->key = key;
  Reactor::Get().Track(socket);
  return true;
}

BOOL SetSocketCompletionModes(HANDLE handle, BYTE flags) {
  auto socket = LookupHandleAs<SocketObject>(handle);
  if (!socket) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(socket->lock);
  // Each call replaces the setting: flags without this bit turn the packets of operations
  // completed at once back on.
  socket->skipPortOnSuccess = (flags & FILE_SKIP_COMPLETION_PORT_ON_SUCCESS) != 0;
  return TRUE;
}

Socket Create(int af, int type, int protocol) {
  int family = NativeFamily(af);
  if (family < 0 || family == AF_UNSPEC) {
    SetLastError(kWsaAfNoSupport);
    return kInvalid;
  }
  // The descriptor is non-blocking even for callers that expect blocking calls. Those are made to
  // wait by WaitReady, with userNonBlocking deciding whether a call waits or fails.
  int fd = ::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
  if (fd < 0) {
    FailErrno(errno);
    return kInvalid;
  }
  auto object = std::make_shared<SocketObject>(fd, g_nextSocketId++);
  return reinterpret_cast<Socket>(RegisterHandle(object));
}

int Close(Socket s) {
  auto socket = Lookup(s);
  if (!socket) return kError;
  UnregisterHandle(reinterpret_cast<HANDLE>(s));
  // Closed explicitly rather than left to the last reference: the reactor or a call under way may
  // still hold the object, and its pending operations have to end now.
  socket->Close();
  return 0;
}

int Bind(Socket s, const void* address, int length) {
  auto socket = Lookup(s);
  if (!socket) return kError;
  sockaddr_storage native;
  socklen_t nativeLength;
  if (!ToNative(address, length, native, nativeLength)) return kError;
  if (::bind(socket->fd, reinterpret_cast<sockaddr*>(&native), nativeLength) != 0) return FailErrno(errno);
  return 0;
}

int Listen(Socket s, int backlog) {
  auto socket = Lookup(s);
  if (!socket) return kError;
  // Callers may pass a very large backlog to ask for the maximum, such as 0x7fffffff, which is cut
  // to the native limit.
  if (backlog > SOMAXCONN) backlog = SOMAXCONN;
  if (::listen(socket->fd, backlog) != 0) return FailErrno(errno);
  return 0;
}

Socket Accept(Socket s, void* address, int* length) {
  auto socket = Lookup(s);
  if (!socket) return kInvalid;
  for (;;) {
    sockaddr_storage native;
    socklen_t nativeLength = sizeof(native);
    int fd = ::accept4(socket->fd, reinterpret_cast<sockaddr*>(&native), &nativeLength,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      // The connection has already left the listen queue at this point, so a buffer too small for
      // its address costs the connection: it is closed, and *length tells the size needed.
      if (address && length && FromNative(reinterpret_cast<sockaddr*>(&native), nativeLength, address, length) < 0) {
        ::close(fd);
        SetLastError(kWsaFault);
        return kInvalid;
      }
      auto object = std::make_shared<SocketObject>(fd, g_nextSocketId++);
      return reinterpret_cast<Socket>(RegisterHandle(object));
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      FailErrno(errno);
      return kInvalid;
    }
    if (socket->userNonBlocking) {
      SetLastError(kWsaWouldBlock);
      return kInvalid;
    }
    // Readiness is no promise, since another thread may accept the connection first. The loop
    // therefore tries again and waits once more if nothing is left.
    DWORD wait = WaitReady(socket->fd, POLLIN, INFINITE);
    if (wait != 0) {
      SetLastError(wait);
      return kInvalid;
    }
  }
}

int Connect(Socket s, const void* address, int length, DWORD milliseconds) {
  auto socket = Lookup(s);
  if (!socket) return kError;
  sockaddr_storage native;
  socklen_t nativeLength;
  if (!ToNative(address, length, native, nativeLength)) return kError;
  int r;
  do {
    r = ::connect(socket->fd, reinterpret_cast<sockaddr*>(&native), nativeLength);
  } while (r != 0 && errno == EINTR);
  if (r == 0) return 0;
  if (errno != EINPROGRESS) return FailErrno(errno);
  if (socket->userNonBlocking) return Fail(kWsaWouldBlock);
  DWORD wait = WaitReady(socket->fd, POLLOUT, milliseconds);
  if (wait != 0) return Fail(wait);
  // Writable means that the attempt has ended, not that it succeeded. SO_ERROR holds its outcome,
  // 0 for a connection made.
  int err = 0;
  socklen_t errLength = sizeof(err);
  ::getsockopt(socket->fd, SOL_SOCKET, SO_ERROR, &err, &errLength);
  if (err != 0) return FailErrno(err);
  return 0;
}

int Send(Socket s, const char* data, int length, int flags) {
  auto socket = Lookup(s);
  if (!socket) return kError;
  if (length < 0) return Fail(kWsaInval);
  int sent = 0;
  // The second condition lets an empty send through for a single system call, after which the loop
  // is left.
  while (sent < length || length == 0) {
    // MSG_NOSIGNAL turns a send to a closed connection into an EPIPE error, where SIGPIPE would by
    // default end the process.
    ssize_t n = ::send(socket->fd, data + sent, static_cast<size_t>(length - sent), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
      // A waiting caller's send goes on after a partial one: if 4096 of 10000 bytes were taken,
      // the next pass offers the remaining 5904 from data + 4096.
      sent += static_cast<int>(n);
      if (length == 0) break;
      continue;
    }
    if (errno == EINTR) continue;
    // Once some bytes are taken, their count is the answer instead of the error, so the caller
    // knows where to go on.
    if (errno != EAGAIN && errno != EWOULDBLOCK) return sent > 0 ? sent : FailErrno(errno);
    if (socket->userNonBlocking) return sent > 0 ? sent : Fail(kWsaWouldBlock);
    DWORD wait = WaitReady(socket->fd, POLLOUT, socket->sendTimeout ? socket->sendTimeout : INFINITE);
    if (wait != 0) return Fail(wait);
  }
  return sent;
}

int Recv(Socket s, char* data, int length, int flags) {
  auto socket = Lookup(s);
  if (!socket) return kError;
  if (length < 0) return Fail(kWsaInval);
  int nativeFlags = (flags & 0x2) ? MSG_PEEK : 0;
  for (;;) {
    ssize_t n = ::recv(socket->fd, data, static_cast<size_t>(length), MSG_DONTWAIT | nativeFlags);
    // Returns what is at hand without filling the buffer; on a stream, 0 for a non-empty buffer is
    // the peer's end.
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return FailErrno(errno);
    if (socket->userNonBlocking) return Fail(kWsaWouldBlock);
    DWORD wait = WaitReady(socket->fd, POLLIN, socket->receiveTimeout ? socket->receiveTimeout : INFINITE);
    if (wait != 0) return Fail(wait);
  }
}

int Shutdown(Socket s, int how) {
  auto socket = Lookup(s);
  if (!socket) return kError;
  int native = how == 0 ? SHUT_RD : how == 1 ? SHUT_WR : how == 2 ? SHUT_RDWR : -1;
  if (native < 0) return Fail(kWsaInval);
  if (::shutdown(socket->fd, native) != 0) return FailErrno(errno);
  return 0;
}

namespace {

// Answers false for an option without a mapping. nativeLevel may have been set by then, so neither
// output is to be used.
bool NativeOption(int level, int name, int& nativeLevel, int& nativeName) {
  if (level == kWinSolSocket) {
    nativeLevel = SOL_SOCKET;
    switch (name) {
      case 0x0004: nativeName = SO_REUSEADDR; return true;
      case 0x0008: nativeName = SO_KEEPALIVE; return true;
      case 0x1001: nativeName = SO_SNDBUF; return true;
      case 0x1002: nativeName = SO_RCVBUF; return true;
      case 0x1007: nativeName = SO_ERROR; return true;
      default: return false;
    }
  }
  if (level == kWinIpprotoTcp && name == 0x0001) {
    nativeLevel = IPPROTO_TCP;
    nativeName = TCP_NODELAY;
    return true;
  }
  if (level == kWinIpprotoIpv6 && name == 27) {
    nativeLevel = IPPROTO_IPV6;
    nativeName = IPV6_V6ONLY;
    return true;
  }
  return false;
}

}  // namespace

int SetOption(Socket s, int level, int name, const char* value, int length) {
  auto socket = Lookup(s);
  if (!socket) return kError;
  if (!value) return Fail(kWsaFault);
  if (level == kWinSolSocket && name == 0x0080) {  // SO_LINGER
    if (length < 4) return Fail(kWsaFault);
    // The Windows structure is two 16-bit values, the on flag and the seconds, while the native
    // one holds two ints. The values 1 and 5 become lingering for 5 seconds. Copying them out also
    // spares the caller any alignment.
    USHORT parts[2];
    std::memcpy(parts, value, 4);
    ::linger l{parts[0] != 0, parts[1]};
    if (::setsockopt(socket->fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l)) != 0) return FailErrno(errno);
    return 0;
  }
  if (level == kWinSolSocket && (name == 0x1005 || name == 0x1006)) {  // SO_SNDTIMEO, SO_RCVTIMEO
    if (length < 4) return Fail(kWsaFault);
    DWORD ms;
    std::memcpy(&ms, value, 4);
    // The timeouts live in the object, because the kernel's own would have no effect on a
    // non-blocking descriptor. The lock covers the pending operation changed below as well.
    std::lock_guard<std::mutex> guard(socket->lock);
    (name == 0x1005 ? socket->sendTimeout : socket->receiveTimeout) = ms;
    PendingOp& op = name == 0x1005 ? socket->sendOp : socket->recvOp;
    if (op.active) {
      // The new time counts from now, not from the operation's start, and 0 takes its deadline
      // away.
      SetDeadline(op, ms);
      Reactor::Get().NoteDeadline(*socket);
    }
    return 0;
  }
  int nativeLevel, nativeName;
  if (!NativeOption(level, name, nativeLevel, nativeName)) return Fail(kWsaNoProtoOpt);
  if (length < 4) return Fail(kWsaFault);
  int v;
  std::memcpy(&v, value, 4);
  if (::setsockopt(socket->fd, nativeLevel, nativeName, &v, sizeof(v)) != 0) return FailErrno(errno);
  return 0;
}

int GetOption(Socket s, int level, int name, char* value, int* length) {
  auto socket = Lookup(s);
  if (!socket) return kError;
  if (!value || !length || *length < 4) return Fail(kWsaFault);
  if (level == kWinSolSocket && name == 0x0080) {
    ::linger l{};
    socklen_t n = sizeof(l);
    if (::getsockopt(socket->fd, SOL_SOCKET, SO_LINGER, &l, &n) != 0) return FailErrno(errno);
    USHORT parts[2] = {static_cast<USHORT>(l.l_onoff ? 1 : 0), static_cast<USHORT>(l.l_linger)};
    std::memcpy(value, parts, 4);
    *length = 4;
    return 0;
  }
  if (level == kWinSolSocket && (name == 0x1005 || name == 0x1006)) {
    std::lock_guard<std::mutex> guard(socket->lock);
    DWORD ms = name == 0x1005 ? socket->sendTimeout : socket->receiveTimeout;
    std::memcpy(value, &ms, 4);
    *length = 4;
    return 0;
  }
  int nativeLevel, nativeName;
  if (!NativeOption(level, name, nativeLevel, nativeName)) return Fail(kWsaNoProtoOpt);
  int v = 0;
  socklen_t n = sizeof(v);
  if (::getsockopt(socket->fd, nativeLevel, nativeName, &v, &n) != 0) return FailErrno(errno);
  // Reading SO_ERROR also clears it in the kernel, so this is the one chance to hand the error on,
  // as a WSA code instead of an errno.
  if (nativeName == SO_ERROR && nativeLevel == SOL_SOCKET) v = static_cast<int>(WsaFromErrno(v));
  std::memcpy(value, &v, 4);
  *length = 4;
  return 0;
}

int Ioctl(Socket s, long command, ULONG* argument) {
  auto socket = Lookup(s);
  if (!socket) return kError;
  if (!argument) return Fail(kWsaFault);
  if (command == static_cast<long>(0x8004667Eu)) {  // FIONBIO
    // Just a flag: the descriptor is non-blocking either way, so the change needs no system call
    // and applies from a call's next look at the flag.
    socket->userNonBlocking = *argument != 0;
    return 0;
  }
  if (command == 0x4004667FL) {  // FIONREAD
    int n = 0;
    if (::ioctl(socket->fd, FIONREAD, &n) != 0) return FailErrno(errno);
    *argument = static_cast<ULONG>(n);
    return 0;
  }
  return Fail(kWsaInval);
}

int GetName(Socket s, void* address, int* length, bool peer) {
  auto socket = Lookup(s);
  if (!socket) return kError;
  if (!address || !length) return Fail(kWsaFault);
  sockaddr_storage native;
  socklen_t nativeLength = sizeof(native);
  int r = peer ? ::getpeername(socket->fd, reinterpret_cast<sockaddr*>(&native), &nativeLength)
               : ::getsockname(socket->fd, reinterpret_cast<sockaddr*>(&native), &nativeLength);
  if (r != 0) return FailErrno(errno);
  // On this failure *length holds the size needed, so the caller can try again with a larger
  // buffer.
  if (FromNative(reinterpret_cast<sockaddr*>(&native), nativeLength, address, length) < 0) return Fail(kWsaFault);
  return 0;
}

namespace {

// Starts an overlapped send or receive (the socket's lock held): the first
// attempt is made at once. Done at once, its bytes go to *done and its packet
// is queued unless the socket skips packets on success; failed at once, it
// is told here and no packet follows; else the reactor waits for the socket.
int StartOverlapped(SocketObject& socket, PendingOp& op, const Buffer* buffers, DWORD count, OVERLAPPED* overlapped,
                    DWORD timeout, int (*attempt)(SocketObject&), DWORD* done) {
  // The operation is filled in completely before the attempt, which gets just the socket and finds
  // its buffers and progress there. The iovecs point into the caller's memory, which has to stay
  // valid until the operation ends.
  op.active = true;
  op.overlapped = overlapped;
  ToIovecs(buffers, count, op.buffers);
  op.done = 0;
  SetDeadline(op, timeout);
  const int result = attempt(socket);
  if (result == Reactor::kDone) {
    // The count is taken before the operation is ended below, while it still describes this
    // transfer.
    if (done) *done = op.done;
    if (socket.skipPortOnSuccess) Reactor::Finish(op);
    else Reactor::Complete(socket, op, op.done, 0, 0);
    return 0;
  }
  if (result != Reactor::kPending) {
    // Resetting clears `active`, without which the next operation in this direction would be
    // refused as still in progress.
    op = PendingOp{};
    return FailErrno(result);
  }
  Reactor& r = Reactor::Get();
  r.Register(socket);
  if (op.hasDeadline) r.NoteDeadline(socket);
  if (done) *done = 0;
  // A pending operation is told as a failure with this code. The caller has to tell it from real
  // errors, since a packet will follow.
  return Fail(kWsaIoPending);
}

}  // namespace

int SendOverlapped(Socket s, const Buffer* buffers, DWORD count, DWORD* sent, OVERLAPPED* overlapped) {
  auto socket = Lookup(s);
  if (!socket) return kError;
  std::lock_guard<std::mutex> guard(socket->lock);
  // The result of a waiting operation arrives as a packet, so a socket without a port has nowhere
  // to deliver it.
  if (!socket->port) return Fail(kWsaInval);
  // One operation per direction at a time; a send and a receive may be pending together.
  if (socket->sendOp.active) return Fail(kWsaInProgress);
  return StartOverlapped(*socket, socket->sendOp, buffers, count, overlapped, socket->sendTimeout, &Reactor::TrySend,
                         sent);
}

int RecvOverlapped(Socket s, const Buffer* buffers, DWORD count, DWORD* received, DWORD* flags,
                   OVERLAPPED* overlapped) {
  auto socket = Lookup(s);
  if (!socket) return kError;
  std::lock_guard<std::mutex> guard(socket->lock);
  if (!socket->port) return Fail(kWsaInval);
  if (socket->recvOp.active) return Fail(kWsaInProgress);
  // Set anew for each receive, before the start, since StartOverlapped leaves the flags alone and
  // the previous receive's would otherwise remain.
  socket->recvOp.flags = (flags && (*flags & 0x2)) ? MSG_PEEK : 0;
  return StartOverlapped(*socket, socket->recvOp, buffers, count, overlapped, socket->receiveTimeout,
                         &Reactor::TryRecv, received);
}

}  // namespace Platform::NetCore

BOOL CancelIoEx(HANDLE fileHandle, LPOVERLAPPED overlapped) {
  // The handle is tried as a completion source first, which does its own cancelling. Other handles
  // have to be sockets.
  if (auto source = Platform::LookupHandleAs<Platform::CompletionSource>(fileHandle))
    return source->CancelOverlapped(overlapped);
  auto socket = Platform::LookupHandleAs<Platform::NetCore::SocketObject>(fileHandle);
  if (!socket) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(socket->lock);
  bool any = false;
  for (auto* op : {&socket->recvOp, &socket->sendOp}) {
    // A null `overlapped` matches both directions, while a given one picks the operation started
    // with it.
    if (op->active && (!overlapped || op->overlapped == overlapped)) {
      // The cancelled operation still queues its packet. A send stopped after 4096 of 10000 bytes
      // reports 4096, a receive 0.
      Platform::NetCore::Reactor::Complete(*socket, *op, op == &socket->sendOp ? op->done : 0,
                                           ERROR_OPERATION_ABORTED, STATUS_CANCELLED);
      any = true;
    }
  }
  // Also reached when the operation ended just before the lock was taken: its own result stands,
  // and no second packet is queued.
  if (!any) {
    SetLastError(ERROR_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}
