/*
 * Turns the Win32 pipe calls into work on Unix-domain sockets. A server call finds or makes the
 * Listener of a name and adds a PipeObject to it; a client call connects, exchanges one handshake
 * byte and wraps the socket in a PipeObject. Calls on an open handle look that object up first,
 * then use its fields under its lock m_ or hand over to its methods. Answering clients is the
 * engine's work, so putting up or connecting an instance wakes it. GetOverlappedResult needs no
 * pipe at all: it reads the outcome from the OVERLAPPED.
 */
#include "Platform/Pipe/Pipe.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "Platform/Net/IoCompletionPort.h"
#include "Platform/Net/SocketObject.h"
#include "Platform/Pipe/PipeEngine.h"
#include "Platform/Pipe/PipeHandshake.h"
#include "Platform/Pipe/PipeListener.h"
#include "Platform/Pipe/PipeNames.h"
#include "Platform/Pipe/PipeObject.h"
#include "Platform/Pipe/PipeOverlapped.h"
#include "Platform/Pipe/PipeWaitSet.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/File.h"
#include "Platform/Win32/Handle.h"
#include "Platform/Win32/PathMap.h"

namespace Platform {

using namespace PipeDetail;

namespace {

using Clock = std::chrono::steady_clock;

// Guards the map below. CreateNamedPipeW holds it to its end, even while it waits for another
// process's file lock, so creators in this process run one at a time whatever the name.
std::mutex g_listenersLock;
// Keyed by the lower-case pipe name. The weak pointers let a listener die with its last owner; an
// expired entry stays until the name is created again. The map is never deleted, so it remains
// usable while static objects are destroyed at exit.
std::map<std::u16string, std::weak_ptr<Listener>>& Listeners() {
  static auto* map = new std::map<std::u16string, std::weak_ptr<Listener>>;
  return *map;
}

}  // namespace

HANDLE OpenPipeClient(LPCWSTR path, DWORD desiredAccess, DWORD creationDisposition, DWORD flagsAndAttributes) {
  (void)desiredAccess;
  std::u16string name;
  if (!PipeNameOf(path, name)) return FailHandle(ERROR_INVALID_NAME);
  // Opening never creates a pipe, so OPEN_ALWAYS acts as OPEN_EXISTING and the other dispositions
  // are rejected before any connection is made.
  if (creationDisposition != OPEN_EXISTING && creationDisposition != OPEN_ALWAYS)
    return FailHandle(ERROR_INVALID_PARAMETER);
  const std::string socketPath = PipeSocketPath(name, false);
  if (socketPath.empty()) return INVALID_HANDLE_VALUE;
  int fd = ConnectSocket(socketPath);
  if (fd < 0) return INVALID_HANDLE_VALUE;
  SendByte(fd, kHelloConnect);
  const char answer = ReadHandshake(fd, kHandshakeMs);
  if (answer != kAnswerAccepted) {
    ::close(fd);
    // Only an explicit refusal becomes ERROR_ACCESS_DENIED. Whatever else ReadHandshake returns is
    // reported as busy, an error on which callers usually wait and try again.
    return FailHandle(answer == kAnswerRefused ? ERROR_ACCESS_DENIED : ERROR_PIPE_BUSY);
  }
  // The fields are set without m_ because no other thread can reach the object until
  // RegisterHandle returns.
  auto pipe = std::make_shared<PipeObject>(false, (flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0);
  pipe->fd_ = fd;
  pipe->state_ = PipeObject::kConnected;
  // The serving process, as the listening socket's credentials name it.
  pipe->peer_ = PeerPin(fd);
  // An unidentified server does not fail the open. The pipe works, but the server queries below
  // then return ERROR_PIPE_NOT_CONNECTED.
  pipe->hasPeer_ = pipe->peer_.Valid();
  SetLastError(ERROR_SUCCESS);
  return RegisterHandle(pipe);
}

BOOL GetNamedPipeClientUserId(HANDLE pipe, ULONG* uid) {
  auto p = PipeFromHandle(pipe);
  if (!p) return FALSE;
  std::lock_guard<std::mutex> guard(p->m_);
  if (!p->server_ || !p->hasPeer_) return Fail(ERROR_PIPE_NOT_CONNECTED);
  if (uid) *uid = p->peer_.Uid();
  return TRUE;
}

// Two failures are kept apart: no client gives ERROR_PIPE_NOT_CONNECTED, a client whose program
// path is unknown gives ERROR_ACCESS_DENIED. The path is written only on success.
BOOL GetNamedPipeClientImagePath(HANDLE pipe, std::u16string& path) {
  auto p = PipeFromHandle(pipe);
  if (!p) return FALSE;
  std::lock_guard<std::mutex> guard(p->m_);
  if (!p->server_ || !p->hasPeer_) return Fail(ERROR_PIPE_NOT_CONNECTED);
  if (p->peer_.Exe().empty()) return Fail(ERROR_ACCESS_DENIED);
  path = FromNativePath(p->peer_.Exe());
  return TRUE;
}

BOOL GetNamedPipeServerUserId(HANDLE pipe, ULONG* uid) {
  auto p = PipeFromHandle(pipe);
  if (!p) return FALSE;
  std::lock_guard<std::mutex> guard(p->m_);
  // On a server end the server is this process, so the answer needs no client and is given even
  // before one connects.
  if (p->server_) {
    if (uid) *uid = static_cast<ULONG>(::geteuid());
    return TRUE;
  }
  if (!p->hasPeer_) return Fail(ERROR_PIPE_NOT_CONNECTED);
  if (uid) *uid = p->peer_.Uid();
  return TRUE;
}

BOOL GetNamedPipeServerImagePath(HANDLE pipe, std::u16string& path) {
  auto p = PipeFromHandle(pipe);
  if (!p) return FALSE;
  std::lock_guard<std::mutex> guard(p->m_);
  // Unlike the user and process id queries, this one does not answer for the calling process: a
  // server end fails here.
  if (p->server_ || !p->hasPeer_) return Fail(ERROR_PIPE_NOT_CONNECTED);
  if (p->peer_.Exe().empty()) return Fail(ERROR_ACCESS_DENIED);
  path = FromNativePath(p->peer_.Exe());
  return TRUE;
}

HANDLE OpenNamedPipeClientImage(HANDLE pipe) {
  auto p = PipeFromHandle(pipe);
  if (!p) return INVALID_HANDLE_VALUE;
  PeerPin peer;
  int socketFd = -1;
  {
    std::lock_guard<std::mutex> guard(p->m_);
    if (!p->server_ || !p->hasPeer_ || p->fd_ < 0) return FailHandle(ERROR_PIPE_NOT_CONNECTED);
    peer = p->peer_.Clone();
    // The duplicate refers to the same socket but has its own descriptor, so the check below stays
    // on this connection even if another thread disconnects the pipe and the old number is reused.
    socketFd = ::fcntl(p->fd_, F_DUPFD_CLOEXEC, 0);
  }
  // The look through the processes is made without the pipe's lock.
  const bool unchanged = socketFd >= 0 && peer.ExeFd() >= 0 && peer.Unchanged(socketFd);
  if (socketFd >= 0) ::close(socketFd);
  if (!unchanged) return FailHandle(ERROR_ACCESS_DENIED);
  // The new handle gets a descriptor of its own, independent of how long the local peer lives.
  // Running out of descriptors is also reported as ERROR_ACCESS_DENIED.
  const int fd = ::fcntl(peer.ExeFd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return FailHandle(ERROR_ACCESS_DENIED);
  SetLastError(ERROR_SUCCESS);
  return RegisterHandle(std::make_shared<FileObject>(fd, false, peer.Exe()));
}

BOOL SetPipeCompletionTarget(HANDLE pipe, PipeCompletion target, std::shared_ptr<PipeWaitSet> waitSet) {
  auto p = PipeFromHandle(pipe);
  if (!p) return FALSE;
  {
    std::lock_guard<std::mutex> guard(p->m_);
    p->target_ = std::move(target);
    // The old set must be disarmed before waitSet_ is overwritten, since waitId_ is only of use
    // together with the set it was armed in.
    if (p->waitSet_) p->waitSet_->Disarm(p->waitId_, true);
    // A PipeWaitSet that is not this module's WaitSet casts to null, which leaves the pipe without
    // a set, just as passing none does.
    p->waitSet_ = std::dynamic_pointer_cast<WaitSet>(waitSet);
    // The id is drawn once, at the first join, and kept when the pipe later moves to another set;
    // 0 means none was drawn yet.
    if (p->waitSet_ && !p->waitId_) p->waitId_ = NextWaitId();
  }
  // Operations already pending move to whoever carries them now.
  p->WatchPending();
  return TRUE;
}

std::shared_ptr<PipeWaitSet> CreatePipeWaitSet() { return std::make_shared<WaitSet>(); }

bool IsPipeHandle(HANDLE handle) { return LookupHandleAs<PipeObject>(handle) != nullptr; }

ULONG_PTR PipeCompletionStatus(DWORD error) { return StatusOf(error); }

BOOL FlushPipe(HANDLE pipe) {
  auto p = PipeFromHandle(pipe);
  return p ? p->Flush() : FALSE;
}

}  // namespace Platform

using Platform::PipeFromHandle;

// Of openMode only the first-instance and overlapped flags have an effect; the access direction,
// pipeMode and securityAttributes are ignored. The first call for a name builds the listener, and
// later calls only add an instance to it.
HANDLE CreateNamedPipeW(LPCWSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances,
                        DWORD outBufferSize, DWORD inBufferSize, DWORD defaultTimeOut,
                        LPSECURITY_ATTRIBUTES securityAttributes) {
  (void)pipeMode;
  (void)securityAttributes;
  std::u16string pipeName;
  if (!Platform::PipeNameOf(name, pipeName)) return Platform::FailHandle(ERROR_INVALID_NAME);
  if (maxInstances == 0 || maxInstances > PIPE_UNLIMITED_INSTANCES) return Platform::FailHandle(ERROR_INVALID_PARAMETER);
  const std::u16string key = Platform::Lower(pipeName);

  std::lock_guard<std::mutex> guard(Platform::g_listenersLock);
  std::shared_ptr<Platform::Listener> listener = Platform::Listeners()[key].lock();
  // This catches a listener in this process only. One in another process is found by the probe
  // below, with or without the flag.
  if (listener && (openMode & FILE_FLAG_FIRST_PIPE_INSTANCE)) return Platform::FailHandle(ERROR_ACCESS_DENIED);
  // Starting servers of one name take turns, until the name is published.
  struct Unlock {
    int fd = -1;
    ~Unlock() {
      if (fd >= 0) ::close(fd);
    }
  } unlock;
  // A new listener's socket is bound under a name of its own and renamed to
  // the pipe's once it listens and holds this instance: whoever sees the
  // socket file can connect to it.
  std::string bound;
  if (!listener) {
    const std::string path = Platform::PipeSocketPath(pipeName, true);
    if (path.empty()) return INVALID_HANDLE_VALUE;
    const std::string lockPath = path + ".lock";
    unlock.fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (unlock.fd < 0) return Platform::FailHandle(Platform::SetLastErrorFromErrno(errno));
    ::flock(unlock.fd, LOCK_EX);
    // A live socket is never taken over.
    int probe = Platform::ConnectSocket(path);
    if (probe >= 0) {
      ::close(probe);
      return Platform::FailHandle(ERROR_ACCESS_DENIED);
    }
    // Only "nobody serves it" allows the takeover. Any other probe failure, such as a full
    // backlog, may mean a live server, whose socket file must not be unlinked.
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return INVALID_HANDLE_VALUE;
    ::unlink(path.c_str());
    bound = path + "~";
    ::unlink(bound.c_str());
    listener = std::make_shared<Platform::Listener>();
    listener->key = key;
    listener->perUser = !Platform::IsSystemPipeName(pipeName);
    // The limit comes from the call that makes the listener. If that passes 2 and a later call 10,
    // a third live instance still fails with ERROR_PIPE_BUSY.
    listener->maxInstances = maxInstances;
    listener->defaultTimeOut = defaultTimeOut ? defaultTimeOut : Platform::kDefaultWaitMs;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Platform::FailHandle(Platform::SetLastErrorFromErrno(errno));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed address must keep a terminating NUL. With the 108-byte sun_path of Linux, a bound
    // name of 107 bytes fits and one of 108 is refused; the final name is one byte shorter.
    if (bound.size() >= sizeof address.sun_path) {
      ::close(fd);
      return Platform::FailHandle(ERROR_FILENAME_EXCED_RANGE);
    }
    std::memcpy(address.sun_path, bound.data(), bound.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      const int err = errno;
      ::close(fd);
      return Platform::FailHandle(Platform::SetLastErrorFromErrno(err));
    }
    listener->fd = fd;
    struct stat st;
    // A rename keeps inode and device, so the numbers taken from the temporary name also identify
    // the socket file under its final one.
    if (::lstat(bound.c_str(), &st) == 0) {
      listener->inode = st.st_ino;
      listener->device = st.st_dev;
    }
    ::chmod(bound.c_str(), listener->perUser ? 0600 : 0666);
    if (::listen(fd, 128) != 0) {
      const int err = errno;
      ::unlink(bound.c_str());
      return Platform::FailHandle(Platform::SetLastErrorFromErrno(err));
    }
    listener->path = path;
    Platform::Listeners()[key] = listener;
    Platform::EngineAddListener(listener);
  }
  // A listener made just now has no instances and a limit of at least 1, so it passes, and this
  // return cannot leave a temporary socket file behind. Holding g_listenersLock keeps two callers
  // from both taking the last place.
  if (listener->LiveInstances().size() >= listener->maxInstances) return Platform::FailHandle(ERROR_PIPE_BUSY);
  auto pipe = std::make_shared<Platform::PipeObject>(true, (openMode & FILE_FLAG_OVERLAPPED) != 0);
  pipe->listener_ = listener;
  pipe->outBuffer_ = outBufferSize;
  pipe->inBuffer_ = inBufferSize;
  {
    std::lock_guard<std::mutex> instances(listener->m);
    listener->instances.push_back(pipe);
  }
  // Only a new listener has a bound name. The rename puts the socket in place in one step, with
  // its file mode already set.
  if (!bound.empty() && ::rename(bound.c_str(), listener->path.c_str()) != 0) {
    const int err = errno;
    ::unlink(bound.c_str());
    return Platform::FailHandle(Platform::SetLastErrorFromErrno(err));
  }
  // A free instance answers the clients that wait for one.
  Platform::EngineWake();
  SetLastError(ERROR_SUCCESS);
  return Platform::RegisterHandle(pipe);
}

BOOL ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED overlapped) {
  auto p = PipeFromHandle(pipe);
  if (!p) return FALSE;
  // A client may already wait in the backlog for this instance.
  Platform::EngineWake();
  return p->Connect(overlapped);
}

BOOL DisconnectNamedPipe(HANDLE pipe) {
  auto p = PipeFromHandle(pipe);
  return p ? p->Disconnect() : FALSE;
}

BOOL WaitNamedPipeW(LPCWSTR name, DWORD timeOut) {
  std::u16string pipeName;
  if (!Platform::PipeNameOf(name, pipeName)) return Platform::Fail(ERROR_INVALID_NAME);
  const std::string path = Platform::PipeSocketPath(pipeName, false);
  if (path.empty()) return FALSE;
  const bool forever = timeOut == NMPWAIT_WAIT_FOREVER;
  const DWORD wait = timeOut == NMPWAIT_USE_DEFAULT_WAIT ? Platform::kDefaultWaitMs : timeOut;
  // One deadline serves all rounds of the loop, so a retry does not start the time-out afresh.
  const auto deadline = Platform::Clock::now() + std::chrono::milliseconds(forever ? 0 : wait);
  auto left = [&] {
    if (forever) return -1;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Platform::Clock::now()).count();
    // A DWORD time-out can exceed an int: 3000000000 ms is cut to 2147483647. A passed deadline
    // gives 0, while -1 is kept for waiting without limit.
    return ms < 0 ? 0 : static_cast<int>(std::min<long long>(ms, INT_MAX));
  };
  for (;;) {
    // A full backlog is waited out by the connect itself.
    int fd = Platform::ConnectSocket(path, forever ? -1 : std::max(left(), 1));
    if (fd < 0) {
      // The connect has already waited for room in the backlog, so busy here means that time ran
      // out. Other errors, such as nobody serving the name, reach the caller unchanged.
      if (GetLastError() != ERROR_PIPE_BUSY) return FALSE;
      return Platform::Fail(ERROR_SEM_TIMEOUT);
    }
    // The server answers at once when an instance is free, else once one
    // is; the answer is waited for as long as the caller waits (and the
    // default wait at least, for the server's turn to answer).
    Platform::SendByte(fd, Platform::kHelloQuery);
    const int answerWait = forever ? -1 : std::max(left(), static_cast<int>(Platform::kDefaultWaitMs));
    const char answer = Platform::ReadHandshake(fd, answerWait);
    ::close(fd);
    // Nothing is reserved: the asking connection is closed, and another client may take the
    // instance first, so a following open can still fail with ERROR_PIPE_BUSY.
    if (answer == Platform::kAnswerAccepted) return TRUE;
    if (answer == Platform::kAnswerRefused) return Platform::Fail(ERROR_ACCESS_DENIED);
    // With no limit left() is -1, never 0, so the loop ends only on an answer or a failed connect.
    if (left() == 0) return Platform::Fail(ERROR_SEM_TIMEOUT);
    // The server went away meanwhile: the next connection tells.
  }
}

BOOL GetNamedPipeClientProcessId(HANDLE pipe, ULONG* clientProcessId) {
  auto p = PipeFromHandle(pipe);
  if (!p) return FALSE;
  std::lock_guard<std::mutex> guard(p->m_);
  if (!p->server_ || !p->hasPeer_) return Platform::Fail(ERROR_PIPE_NOT_CONNECTED);
  if (clientProcessId) *clientProcessId = static_cast<ULONG>(p->peer_.Pid());
  return TRUE;
}

BOOL GetNamedPipeServerProcessId(HANDLE pipe, ULONG* serverProcessId) {
  auto p = PipeFromHandle(pipe);
  if (!p) return FALSE;
  std::lock_guard<std::mutex> guard(p->m_);
  if (p->server_) {
    if (serverProcessId) *serverProcessId = static_cast<ULONG>(::getpid());
    return TRUE;
  }
  if (!p->hasPeer_) return Platform::Fail(ERROR_PIPE_NOT_CONNECTED);
  if (serverProcessId) *serverProcessId = static_cast<ULONG>(p->peer_.Pid());
  return TRUE;
}

BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait) {
  (void)file;
  if (!overlapped) return Platform::Fail(ERROR_INVALID_PARAMETER);
  // The acquire load keeps the later read of InternalHigh from moving ahead of the status, so the
  // byte count belongs to the completion seen here.
  ULONG_PTR status = __atomic_load_n(&overlapped->Internal, __ATOMIC_ACQUIRE);
  if (status == STATUS_PENDING) {
    if (!wait) return Platform::Fail(ERROR_IO_INCOMPLETE);
    HANDLE event = Platform::EventOf(overlapped);
    // The status alone decides. An event may still be set from earlier use, so each wake-up leads
    // to another look.
    while ((status = __atomic_load_n(&overlapped->Internal, __ATOMIC_ACQUIRE)) == STATUS_PENDING) {
      if (event && WaitForSingleObject(event, INFINITE) != WAIT_FAILED) continue;
      // No event to wait on: the completion's own wake-up.
      Platform::g_eventlessWaiters.fetch_add(1);
      std::atomic_thread_fence(std::memory_order_seq_cst);
      {
        std::unique_lock<std::mutex> guard(Platform::g_doneLock);
        Platform::g_done.wait(guard, [&] {
          return __atomic_load_n(&overlapped->Internal, __ATOMIC_ACQUIRE) != STATUS_PENDING;
        });
      }
      Platform::g_eventlessWaiters.fetch_sub(1);
    }
  }
  // The count is stored for failed operations too, but not when the call returns
  // ERROR_IO_INCOMPLETE.
  if (transferred) *transferred = static_cast<DWORD>(overlapped->InternalHigh);
  const DWORD error = Platform::ErrorOf(status);
  return error ? Platform::Fail(error) : TRUE;
}

BOOL CancelIo(HANDLE file) {
  auto p = PipeFromHandle(file);
  return p ? p->Cancel() : FALSE;
}

BOOL SetFileCompletionNotificationModes(HANDLE file, BYTE flags) {
  // Handles that are not pipe ends go to the socket code, so one call serves both kinds.
  if (!Platform::IsPipeHandle(file)) return Platform::NetCore::SetSocketCompletionModes(file, flags);
  auto p = PipeFromHandle(file);
  if (!p) return FALSE;
  std::lock_guard<std::mutex> guard(p->m_);
  // Each call replaces the earlier setting, so flags without this bit turn skipping off again.
  // Other bits are ignored for pipes.
  p->skipTargetOnSuccess_ = (flags & FILE_SKIP_COMPLETION_PORT_ON_SUCCESS) != 0;
  return TRUE;
}
