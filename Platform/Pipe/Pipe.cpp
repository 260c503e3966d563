#include "Platform/Pipe/Pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <linux/sockios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Platform/Sync/Event.h"
#include "Platform/Sync/EventFd.h"
#include "Platform/Sync/RuntimeFolder.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/PathMap.h"

namespace Platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kHelloConnect = 'C';
constexpr char kHelloQuery = 'W';
constexpr char kAnswerAccepted = 'K';
constexpr char kAnswerBusy = 'B';
constexpr char kAnswerRefused = 'D';
// How long either side waits for the other's handshake byte.
constexpr int kHandshakeMs = 5000;
constexpr DWORD kDefaultWaitMs = 50;
// FlushPipe gives a peer that stopped reading this long.
constexpr int kFlushLimitMs = 2000;

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

HANDLE FailHandle(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

ULONG_PTR StatusOf(DWORD error) {
  switch (error) {
    case 0: return 0;
    case ERROR_BROKEN_PIPE: return STATUS_PIPE_BROKEN;
    case ERROR_OPERATION_ABORTED: return STATUS_CANCELLED;
    case ERROR_PIPE_NOT_CONNECTED: return STATUS_PIPE_DISCONNECTED;
    default: return 0xE0000000u | (error & 0xFFFFu);
  }
}

DWORD ErrorOf(ULONG_PTR status) {
  switch (status) {
    case 0: return 0;
    case STATUS_PIPE_BROKEN: return ERROR_BROKEN_PIPE;
    case STATUS_CANCELLED: return ERROR_OPERATION_ABORTED;
    case STATUS_PIPE_DISCONNECTED: return ERROR_PIPE_NOT_CONNECTED;
    default: return static_cast<DWORD>(status & 0xFFFFu);
  }
}

// GetOverlappedResult's wait for an operation without a usable event: the
// completions wake it through one condition when somebody waits so.
std::mutex g_doneLock;
std::condition_variable g_done;
std::atomic<int> g_eventlessWaiters{0};

// After an operation's status was stored.
void NoteDone() {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (g_eventlessWaiters.load(std::memory_order_relaxed) == 0) return;
  std::lock_guard<std::mutex> guard(g_doneLock);
  g_done.notify_all();
}

HANDLE EventOf(const OVERLAPPED* o);

// As the system does when an operation goes pending, its event is reset.
void SetPending(OVERLAPPED* o) {
  __atomic_store_n(&o->Internal, static_cast<ULONG_PTR>(STATUS_PENDING), __ATOMIC_RELEASE);
  if (HANDLE event = EventOf(o)) ResetEvent(event);
}

HANDLE EventOf(const OVERLAPPED* o) {
  return reinterpret_cast<HANDLE>(reinterpret_cast<UINT_PTR>(o->hEvent) & ~static_cast<UINT_PTR>(1));
}

bool SkipsTarget(const OVERLAPPED* o) { return reinterpret_cast<UINT_PTR>(o->hEvent) & 1; }

std::u16string Lower(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return out;
}

// The name after "\\.\pipe\", or nullopt.
bool PipeNameOf(LPCWSTR path, std::u16string& name) {
  if (!IsPipePath(path)) return false;
  name.assign(path + 9);
  return !name.empty();
}

// Connects a fresh socket to a pipe's socket file; -1 with the last error.
int ConnectSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return -1;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return -1;
  }
  int r;
  do r = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  while (r != 0 && errno == EINTR);
  if (r != 0) {
    const int err = errno;
    ::close(fd);
    if (err == ENOENT || err == ECONNREFUSED || err == ENOTDIR) SetLastError(ERROR_FILE_NOT_FOUND);
    else if (err == EAGAIN) SetLastError(ERROR_PIPE_BUSY);
    else if (err == EACCES || err == EPERM) SetLastError(ERROR_ACCESS_DENIED);
    else SetLastErrorFromErrno(err);
    return -1;
  }
  return fd;
}

// Waits up to `ms` (-1: without limit) for one byte; 0 on time-out or end
// of stream.
char ReadHandshake(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
  for (;;) {
    char c = 0;
    ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
    if (n == 1) return c;
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) return 0;
    int wait = -1;
    if (ms >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return 0;
      wait = static_cast<int>(left);
    }
    ::poll(&p, 1, wait);
  }
}

void SendByte(int fd, char c) { (void)::send(fd, &c, 1, MSG_DONTWAIT | MSG_NOSIGNAL); }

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
  bool TakeClient(int fd, pid_t pid, uid_t uid, const std::string& exe);
  bool IsFree();
  bool HasPendingConnect();

  BOOL Connect(OVERLAPPED* overlapped);
  BOOL Disconnect();
  BOOL Cancel();
  BOOL Flush();

  void Fire(const std::vector<Completion>& done);
  void Fire(const std::vector<Completion>& done, const PipeCompletion& target);
  // An operation that completed inside its call: releases the lock and
  // completes it, to the target unless the pipe skips it on success.
  void FireAtOnce(std::unique_lock<std::mutex>& lock, const Completion& done);
  void CancelLocked(DWORD error, std::vector<Completion>& done);
  DWORD NotConnectedErrorLocked() const;

  std::mutex m_;
  std::condition_variable changed_;
  const bool server_;
  const bool overlapped_;
  State state_ = kListening;
  int fd_ = -1;
  std::shared_ptr<Listener> listener_;
  DWORD outBuffer_ = 0;
  DWORD inBuffer_ = 0;
  bool hasPeer_ = false;
  pid_t peerPid_ = 0;
  uid_t peerUid_ = 0;
  std::string peerExe_;
  Op read_;
  Op write_;
  OVERLAPPED* connect_ = nullptr;
  PipeCompletion target_;
  bool skipTargetOnSuccess_ = false;
  std::shared_ptr<WaitSet> waitSet_;
  UINT64 waitId_ = 0;
};

// Pipes whose pending operations wait for readiness on the threads that
// wait on the set: an epoll instance, each pipe's descriptor armed one-shot
// for what its pending operations need.
class WaitSet : public PipeWaitSet {
 public:
  WaitSet() : epoll_(::epoll_create1(EPOLL_CLOEXEC)), wake_(Detail::NewEventFd()) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = 0;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &e);
  }
  ~WaitSet() override {
    ::close(epoll_);
    ::close(wake_);
  }

  void Arm(const std::shared_ptr<PipeObject>& pipe, UINT64 id, int fd, uint32_t events) {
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
    if (::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &e) != 0 && errno == ENOENT) ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e);
    if (hook) hook();
  }

  // The pipe's descriptor is gone, or the pipe itself.
  void Disarm(UINT64 id, bool forget) {
    std::lock_guard<std::mutex> guard(m_);
    auto it = pipes_.find(id);
    if (it == pipes_.end()) return;
    if (it->second.armed) --armed_;
    it->second.armed = false;
    if (forget) pipes_.erase(it);
  }

  bool HasArmed() override {
    std::lock_guard<std::mutex> guard(m_);
    return armed_ > 0;
  }

  void SetArmedHook(std::function<void()> hook) override {
    std::lock_guard<std::mutex> guard(m_);
    hook_ = std::move(hook);
  }

  void Wait(DWORD milliseconds) override {
    epoll_event events[16];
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

std::atomic<UINT64> g_nextWaitId{1};

struct Listener {
  ~Listener() {
    if (fd >= 0) ::close(fd);
    // Only our own socket file: a later server may have bound the name anew.
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && st.st_ino == inode && st.st_dev == device) ::unlink(path.c_str());
  }
  ino_t inode = 0;
  dev_t device = 0;
  std::u16string key;
  std::string path;
  int fd = -1;
  bool perUser = true;
  DWORD defaultTimeOut = kDefaultWaitMs;
  DWORD maxInstances = PIPE_UNLIMITED_INSTANCES;
  std::mutex m;
  std::vector<std::weak_ptr<PipeObject>> instances;

  std::vector<std::shared_ptr<PipeObject>> LiveInstances() {
    std::vector<std::shared_ptr<PipeObject>> out;
    std::lock_guard<std::mutex> guard(m);
    for (auto it = instances.begin(); it != instances.end();) {
      auto p = it->lock();
      if (!p) {
        it = instances.erase(it);
        continue;
      }
      out.push_back(std::move(p));
      ++it;
    }
    return out;
  }
};

// The process-wide I/O thread: listeners, handshakes and pending operations.
class Engine {
 public:
  static Engine& Get() {
    static Engine* engine = new Engine;  // never destroyed: pipes may outlive statics
    return *engine;
  }

  void AddListener(const std::shared_ptr<Listener>& l) {
    {
      std::lock_guard<std::mutex> guard(m_);
      listeners_.push_back(l);
    }
    Wake();
  }

  void Watch(const std::shared_ptr<PipeObject>& p) {
    {
      std::lock_guard<std::mutex> guard(m_);
      pipes_.push_back(p);
    }
    Wake();
  }

  void Wake() { Detail::RaiseEventFd(wakeFd_); }

 private:
  struct Shake {
    int fd;
    std::weak_ptr<Listener> listener;
    Clock::time_point deadline;
    pid_t pid;
    uid_t uid;
    std::string exe;
  };

  // A client's question whether an instance is free, answered once one is
  // (WaitNamedPipeW); it gives up by closing its end.
  struct Parked {
    int fd;
    std::weak_ptr<Listener> listener;
  };

  Engine() : wakeFd_(Detail::NewEventFd()) { std::thread([this] { Run(); }).detach(); }

  void Run();
  void Accept(const std::shared_ptr<Listener>& l);
  void Answer(Shake& s, char hello);
  // Answers the parked questions whose pipe has a free instance now.
  // The first `polled` of them were polled as fds[first...].
  void AnswerParked(const std::vector<pollfd>& fds, std::size_t first, std::size_t polled);

  std::mutex m_;
  int wakeFd_;
  std::vector<std::weak_ptr<Listener>> listeners_;
  std::vector<std::weak_ptr<PipeObject>> pipes_;
  std::vector<Shake> shakes_;  // touched by the I/O thread only
  std::vector<Parked> parked_;  // likewise
};

void Engine::AnswerParked(const std::vector<pollfd>& fds, std::size_t first, std::size_t polled) {
  std::vector<Parked> keep;
  for (std::size_t k = 0; k < parked_.size(); ++k) {
    Parked& p = parked_[k];
    auto l = p.listener.lock();
    // Readable: the client went away (or broke the protocol).
    bool done = !l || (k < polled && fds[first + k].revents);
    if (!done) {
      for (auto& instance : l->LiveInstances()) {
        if (!instance->IsFree()) continue;
        SendByte(p.fd, kAnswerAccepted);
        done = true;
        break;
      }
    }
    if (done) ::close(p.fd);
    else keep.push_back(p);
  }
  parked_.swap(keep);
}

void Engine::Run() {
  for (;;) {
    // Listeners are held only while handled, so the last instance's close
    // removes the socket file at once.
    std::vector<std::pair<std::weak_ptr<Listener>, int>> listeners;
    std::vector<std::shared_ptr<PipeObject>> watched;
    std::vector<pollfd> pipeFds;
    {
      std::lock_guard<std::mutex> guard(m_);
      for (auto it = listeners_.begin(); it != listeners_.end();) {
        if (auto l = it->lock()) {
          listeners.emplace_back(l, l->fd);
          ++it;
        } else {
          it = listeners_.erase(it);
        }
      }
      // Pipes without pending operations leave the list (the pipe locks are
      // taken inside the engine's lock, never the other way round).
      for (auto it = pipes_.begin(); it != pipes_.end();) {
        auto p = it->lock();
        short events = 0;
        const int fd = p ? p->WatchedFd(events) : -1;
        if (fd < 0) {
          it = pipes_.erase(it);
          continue;
        }
        pipeFds.push_back({fd, events, 0});
        watched.push_back(std::move(p));
        ++it;
      }
    }
    std::vector<pollfd> fds;
    fds.push_back({wakeFd_, POLLIN, 0});
    for (auto& l : listeners) fds.push_back({l.second, POLLIN, 0});
    for (auto& s : shakes_) fds.push_back({s.fd, POLLIN, 0});
    // Accept() below adds handshakes that were not polled.
    const std::size_t shakeCount = shakes_.size();
    const std::size_t parkedFirst = fds.size();
    for (auto& p : parked_) fds.push_back({p.fd, POLLIN, 0});
    const std::size_t parkedCount = parked_.size();
    fds.insert(fds.end(), pipeFds.begin(), pipeFds.end());
    int timeout = -1;
    const auto now = Clock::now();
    for (auto& s : shakes_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(s.deadline - now).count();
      int t = left < 0 ? 0 : static_cast<int>(left) + 1;
      if (timeout < 0 || t < timeout) timeout = t;
    }
    int r = ::poll(fds.data(), fds.size(), timeout);
    if (r < 0 && errno != EINTR) {
      // The set could not be waited on (no memory, too many descriptors):
      // the wake-up event alone is, until the next change or deadline.
      pollfd wake{wakeFd_, POLLIN, 0};
      ::poll(&wake, 1, timeout);
      Detail::DrainEventFd(wakeFd_);
      continue;
    }
    if (fds[0].revents) Detail::DrainEventFd(wakeFd_);

    std::size_t i = 1;
    for (auto& l : listeners) {
      if (!fds[i++].revents) continue;
      if (auto listener = l.first.lock()) Accept(listener);
    }
    const auto later = Clock::now();
    std::vector<Shake> keep;
    for (std::size_t k = 0; k < shakeCount; ++k) {
      Shake& s = shakes_[k];
      const short rev = fds[i++].revents;
      if (rev) {
        char hello = 0;
        ssize_t n = ::recv(s.fd, &hello, 1, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
          keep.push_back(std::move(s));
          continue;
        }
        Answer(s, n == 1 ? hello : 0);
      } else if (later >= s.deadline) {
        ::close(s.fd);
      } else {
        keep.push_back(std::move(s));
      }
    }
    // Accept() may have added handshakes after the polled ones.
    for (std::size_t k = shakeCount; k < shakes_.size(); ++k) keep.push_back(std::move(shakes_[k]));
    shakes_.swap(keep);
    i += parkedCount;
    for (auto& p : watched) {
      if (fds[i++].revents) p->Drive();
    }
    // Every wake-up may have freed an instance (ConnectNamedPipe,
    // DisconnectNamedPipe and a new instance wake the thread).
    AnswerParked(fds, parkedFirst, parkedCount);
  }
}

void Engine::Accept(const std::shared_ptr<Listener>& l) {
  for (;;) {
    int fd = ::accept4(l->fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
      ::close(fd);
      continue;
    }
    char exe[4096];
    const std::string link = "/proc/" + std::to_string(cred.pid) + "/exe";
    ssize_t n = ::readlink(link.c_str(), exe, sizeof exe - 1);
    shakes_.push_back({fd, l, Clock::now() + std::chrono::milliseconds(kHandshakeMs), cred.pid, cred.uid,
                       n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : std::string()});
  }
}

void Engine::Answer(Shake& s, char hello) {
  auto l = s.listener.lock();
  if (!l || (hello != kHelloConnect && hello != kHelloQuery)) {
    ::close(s.fd);
    return;
  }
  if (l->perUser && s.uid != ::geteuid()) {
    SendByte(s.fd, kAnswerRefused);
    ::close(s.fd);
    return;
  }
  auto instances = l->LiveInstances();
  if (hello == kHelloQuery) {
    bool free = false;
    for (auto& p : instances) free = free || p->IsFree();
    if (!free) {
      parked_.push_back({s.fd, s.listener});
      return;
    }
    SendByte(s.fd, kAnswerAccepted);
    ::close(s.fd);
    return;
  }
  // Instances waiting in ConnectNamedPipe first, then any listening one.
  std::shared_ptr<PipeObject> chosen;
  for (auto& p : instances) {
    if (p->IsFree() && p->HasPendingConnect()) {
      chosen = p;
      break;
    }
  }
  if (!chosen) {
    for (auto& p : instances) {
      if (p->IsFree()) {
        chosen = p;
        break;
      }
    }
  }
  if (!chosen) {
    SendByte(s.fd, kAnswerBusy);
    ::close(s.fd);
    return;
  }
  if (!chosen->TakeClient(s.fd, s.pid, s.uid, s.exe)) {
    SendByte(s.fd, kAnswerBusy);
    ::close(s.fd);
  }
}

PipeObject::~PipeObject() {
  if (fd_ >= 0) ::close(fd_);
}

DWORD PipeObject::NotConnectedErrorLocked() const {
  if (state_ == kClosed) return ERROR_INVALID_HANDLE;
  if (state_ == kListening) return ERROR_PIPE_LISTENING;
  return server_ ? ERROR_PIPE_NOT_CONNECTED : ERROR_BROKEN_PIPE;
}

void PipeObject::Fire(const std::vector<Completion>& done) {
  if (done.empty()) return;
  PipeCompletion target;
  {
    std::lock_guard<std::mutex> guard(m_);
    target = target_;
  }
  Fire(done, target);
}

void PipeObject::Fire(const std::vector<Completion>& done, const PipeCompletion& target) {
  for (const Completion& c : done) {
    OVERLAPPED* o = c.overlapped;
    const bool skip = SkipsTarget(o);
    const HANDLE event = EventOf(o);
    o->InternalHigh = c.bytes;
    __atomic_store_n(&o->Internal, StatusOf(c.error), __ATOMIC_RELEASE);
    NoteDone();
    if (event) SetEvent(event);
    // `o` may be gone once its event is set; the target gets the pointer only.
    if (target && !skip) target(c.bytes, o, c.error);
  }
}

void PipeObject::FireAtOnce(std::unique_lock<std::mutex>& lock, const Completion& done) {
  if (!done.overlapped) {
    lock.unlock();
    return;
  }
  PipeCompletion target = skipTargetOnSuccess_ ? nullptr : target_;
  lock.unlock();
  Fire({done}, target);
}

void PipeObject::CancelLocked(DWORD error, std::vector<Completion>& done) {
  if (read_.overlapped) done.push_back({read_.overlapped, 0, error});
  if (write_.overlapped) done.push_back({write_.overlapped, write_.done, error});
  if (connect_) done.push_back({connect_, 0, error});
  read_ = Op{};
  write_ = Op{};
  connect_ = nullptr;
  changed_.notify_all();
}

int PipeObject::WatchedFd(short& events) {
  std::lock_guard<std::mutex> guard(m_);
  events = 0;
  if (fd_ < 0) return -1;
  if (read_.overlapped && !InWaitSetLocked(read_.overlapped)) events |= POLLIN;
  if (write_.overlapped && !InWaitSetLocked(write_.overlapped)) events |= POLLOUT;
  return events ? fd_ : -1;
}

bool PipeObject::InWaitSetLocked(const OVERLAPPED* o) const { return waitSet_ && target_ && !SkipsTarget(o); }

void PipeObject::WatchPending() {
  uint32_t armed = 0;
  bool engine = false;
  int fd;
  std::shared_ptr<WaitSet> waitSet;
  UINT64 id;
  {
    std::lock_guard<std::mutex> guard(m_);
    fd = fd_;
    if (fd < 0) return;
    for (const Op* op : {&read_, &write_}) {
      if (!op->overlapped) continue;
      if (InWaitSetLocked(op->overlapped)) armed |= op == &read_ ? EPOLLIN : EPOLLOUT;
      else engine = true;
    }
    waitSet = waitSet_;
    id = waitId_;
  }
  if (armed) waitSet->Arm(shared_from_this(), id, fd, armed);
  if (engine) Engine::Get().Watch(shared_from_this());
}

void PipeObject::Drive() {
  std::vector<Completion> done;
  {
    std::lock_guard<std::mutex> guard(m_);
    if (fd_ < 0) return;
    if (read_.overlapped) {
      ssize_t n = ::recv(fd_, read_.buffer, read_.size, MSG_DONTWAIT);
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
          write_.done += static_cast<DWORD>(n);
          continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
        done.push_back({write_.overlapped, write_.done, ERROR_BROKEN_PIPE});
        write_ = Op{};
        break;
      }
      if (write_.overlapped && write_.done == write_.size) {
        done.push_back({write_.overlapped, write_.size, 0});
        write_ = Op{};
      }
      if (!write_.overlapped) changed_.notify_all();
    }
  }
  Fire(done);
}

bool PipeObject::IsFree() {
  std::lock_guard<std::mutex> guard(m_);
  return server_ && state_ == kListening && fd_ < 0;
}

bool PipeObject::HasPendingConnect() {
  std::lock_guard<std::mutex> guard(m_);
  return connect_ != nullptr;
}

bool PipeObject::TakeClient(int fd, pid_t pid, uid_t uid, const std::string& exe) {
  std::vector<Completion> done;
  {
    std::lock_guard<std::mutex> guard(m_);
    if (state_ != kListening || fd_ >= 0) return false;
    // Accepted under the lock: once the client hears it, the instance has it.
    SendByte(fd, kAnswerAccepted);
    fd_ = fd;
    state_ = kConnected;
    hasPeer_ = true;
    peerPid_ = pid;
    peerUid_ = uid;
    peerExe_ = exe;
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
    changed_.notify_all();
  }
  Fire(done);
  return true;
}

BOOL PipeObject::Read(void* buffer, DWORD toRead, DWORD* read, OVERLAPPED* overlapped) {
  std::unique_lock<std::mutex> lock(m_);
  const bool async = overlapped_ && overlapped;
  for (;;) {
    if (fd_ < 0) return Fail(NotConnectedErrorLocked());
    ssize_t n = ::recv(fd_, buffer, toRead, MSG_DONTWAIT);
    if (n > 0 || (n == 0 && toRead == 0)) {
      if (read) *read = static_cast<DWORD>(n);
      FireAtOnce(lock, {overlapped, static_cast<DWORD>(n), 0});
      return TRUE;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) return Fail(ERROR_BROKEN_PIPE);
    if (errno == EINTR) continue;
    if (async) {
      if (read_.overlapped) return Fail(ERROR_INVALID_PARAMETER);
      SetPending(overlapped);
      read_ = {overlapped, static_cast<char*>(buffer), toRead, 0};
      lock.unlock();
      WatchPending();
      return Fail(ERROR_IO_PENDING);
    }
    const int fd = fd_;
    lock.unlock();
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 100);
    lock.lock();
  }
}

BOOL PipeObject::Write(const void* buffer, DWORD toWrite, DWORD* written, OVERLAPPED* overlapped) {
  std::unique_lock<std::mutex> lock(m_);
  const bool async = overlapped_ && overlapped;
  const char* data = static_cast<const char*>(buffer);
  DWORD sent = 0;
  for (;;) {
    if (fd_ < 0) return Fail(NotConnectedErrorLocked());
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
    if (errno != EAGAIN) return Fail(errno == EPIPE || errno == ECONNRESET ? ERROR_NO_DATA : SetLastErrorFromErrno(errno));
    if (async) {
      SetPending(overlapped);
      write_ = {overlapped, const_cast<char*>(data), toWrite, sent};
      lock.unlock();
      WatchPending();
      return Fail(ERROR_IO_PENDING);
    }
    const int fd = fd_;
    lock.unlock();
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, 100);
    lock.lock();
  }
}

BOOL PipeObject::Connect(OVERLAPPED* overlapped) {
  std::unique_lock<std::mutex> lock(m_);
  if (!server_ || state_ == kClosed) return Fail(ERROR_INVALID_FUNCTION);
  if (state_ == kConnected) {
    if (fd_ >= 0) return Fail(ERROR_PIPE_CONNECTED);
    return Fail(ERROR_NO_DATA);  // the client has come and gone
  }
  state_ = kListening;
  // The instance is free now: clients waiting for one are answered.
  Engine::Get().Wake();
  if (overlapped_ && overlapped) {
    if (connect_) return Fail(ERROR_INVALID_PARAMETER);
    SetPending(overlapped);
    connect_ = overlapped;
    return Fail(ERROR_IO_PENDING);
  }
  changed_.wait(lock, [this] { return state_ != kListening || fd_ >= 0; });
  return state_ == kConnected ? TRUE : Fail(ERROR_OPERATION_ABORTED);
}

BOOL PipeObject::Disconnect() {
  std::vector<Completion> done;
  {
    std::lock_guard<std::mutex> guard(m_);
    if (!server_ || state_ == kClosed) return Fail(ERROR_INVALID_FUNCTION);
    CancelLocked(ERROR_PIPE_NOT_CONNECTED, done);
    if (fd_ >= 0) {
      ::shutdown(fd_, SHUT_RDWR);
      ::close(fd_);
      fd_ = -1;
    }
    if (waitSet_) waitSet_->Disarm(waitId_, false);
    hasPeer_ = false;
    state_ = kDisconnected;
  }
  Fire(done);
  Engine::Get().Wake();
  return TRUE;
}

BOOL PipeObject::Cancel() {
  std::vector<Completion> done;
  {
    std::lock_guard<std::mutex> guard(m_);
    if (state_ == kClosed) return Fail(ERROR_INVALID_HANDLE);
    CancelLocked(ERROR_OPERATION_ABORTED, done);
  }
  Fire(done);
  Engine::Get().Wake();
  return TRUE;
}

// What a completed write sent sits in the peer's receive queue already (a
// Unix-domain stream socket hands it over at once) and outlives the close
// of this end; only a pending overlapped write is waited for.
BOOL PipeObject::Flush() {
  std::unique_lock<std::mutex> lock(m_);
  changed_.wait_for(lock, std::chrono::milliseconds(kFlushLimitMs), [this] { return !write_.overlapped || fd_ < 0; });
  return fd_ >= 0 ? TRUE : Fail(NotConnectedErrorLocked());
}

BOOL PipeObject::Close() {
  std::vector<Completion> done;
  PipeCompletion target;
  {
    std::lock_guard<std::mutex> guard(m_);
    CancelLocked(ERROR_OPERATION_ABORTED, done);
    // Cancelled operations still complete to the target, as their last packets.
    target = std::move(target_);
    target_ = nullptr;
    if (fd_ >= 0) {
      ::shutdown(fd_, SHUT_RDWR);
      ::close(fd_);
      fd_ = -1;
    }
    state_ = kClosed;
    listener_.reset();
    if (waitSet_) waitSet_->Disarm(waitId_, true);
    waitSet_.reset();
  }
  Fire(done, target);
  Engine::Get().Wake();
  return TRUE;
}

// ---- names and folders ------------------------------------------------------

std::mutex g_settingsLock;
std::string g_systemFolder;  // empty: the environment or the default

std::mutex g_listenersLock;
std::map<std::u16string, std::weak_ptr<Listener>>& Listeners() {
  static auto* map = new std::map<std::u16string, std::weak_ptr<Listener>>;
  return *map;
}

// A system folder that root (or this user) owns and nobody else may write.
bool TrustedSystemFolder(const std::string& folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && (st.st_uid == 0 || st.st_uid == ::geteuid()) && (st.st_mode & 022) == 0;
}

std::shared_ptr<PipeObject> PipeFromHandle(HANDLE handle) {
  auto pipe = LookupHandleAs<PipeObject>(handle);
  if (!pipe) SetLastError(ERROR_INVALID_HANDLE);
  return pipe;
}

}  // namespace

bool IsPipePath(LPCWSTR path) {
  if (!path) return false;
  static const char16_t prefix[] = u"\\\\.\\pipe\\";
  for (int i = 0; i < 9; ++i) {
    char16_t c = path[i];
    if (!c) return false;
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::string GetSystemPipeFolder() {
  std::lock_guard<std::mutex> guard(g_settingsLock);
  if (!g_systemFolder.empty()) return g_systemFolder;
  const char* env = std::getenv("KELMODRIVE_SYSTEM_PIPE_DIR");
  return env && env[0] == '/' ? env : "/run/kelmodrive";
}

void SetSystemPipeFolder(std::string folder) {
  std::lock_guard<std::mutex> guard(g_settingsLock);
  g_systemFolder = std::move(folder);
}

bool IsSystemPipeName(std::u16string_view name) { return Lower(name) == u"orbcommonservice"; }

std::string PipeSocketPath(std::u16string_view name, bool create) {
  const std::string file = RuntimeObjectFileName(name);
  if (IsSystemPipeName(name)) {
    const std::string folder = GetSystemPipeFolder();
    if (create && ::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
      SetLastErrorFromErrno(errno);
      return {};
    }
    if (!TrustedSystemFolder(folder)) {
      struct stat st;
      SetLastError(::stat(folder.c_str(), &st) != 0 ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
      return {};
    }
    return folder + "/" + file;
  }
  auto folder = GetUserRuntimeSubfolder("pipe");
  if (!folder) return {};
  return *folder + "/" + file;
}

HANDLE OpenPipeClient(LPCWSTR path, DWORD desiredAccess, DWORD creationDisposition, DWORD flagsAndAttributes) {
  (void)desiredAccess;
  std::u16string name;
  if (!PipeNameOf(path, name)) return FailHandle(ERROR_INVALID_NAME);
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
    return FailHandle(answer == kAnswerRefused ? ERROR_ACCESS_DENIED : ERROR_PIPE_BUSY);
  }
  auto pipe = std::make_shared<PipeObject>(false, (flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0);
  pipe->fd_ = fd;
  pipe->state_ = PipeObject::kConnected;
  SetLastError(ERROR_SUCCESS);
  return RegisterHandle(pipe);
}

BOOL GetNamedPipeClientUserId(HANDLE pipe, ULONG* uid) {
  auto p = PipeFromHandle(pipe);
  if (!p) return FALSE;
  std::lock_guard<std::mutex> guard(p->m_);
  if (!p->hasPeer_) return Fail(ERROR_PIPE_NOT_CONNECTED);
  if (uid) *uid = p->peerUid_;
  return TRUE;
}

BOOL GetNamedPipeClientImagePath(HANDLE pipe, std::u16string& path) {
  auto p = PipeFromHandle(pipe);
  if (!p) return FALSE;
  std::lock_guard<std::mutex> guard(p->m_);
  if (!p->hasPeer_) return Fail(ERROR_PIPE_NOT_CONNECTED);
  if (p->peerExe_.empty()) return Fail(ERROR_ACCESS_DENIED);
  path = FromNativePath(p->peerExe_);
  return TRUE;
}

BOOL SetPipeCompletionTarget(HANDLE pipe, PipeCompletion target, std::shared_ptr<PipeWaitSet> waitSet) {
  auto p = PipeFromHandle(pipe);
  if (!p) return FALSE;
  {
    std::lock_guard<std::mutex> guard(p->m_);
    p->target_ = std::move(target);
    if (p->waitSet_) p->waitSet_->Disarm(p->waitId_, true);
    p->waitSet_ = std::dynamic_pointer_cast<WaitSet>(waitSet);
    if (p->waitSet_ && !p->waitId_) p->waitId_ = g_nextWaitId++;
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
  if (listener && (openMode & FILE_FLAG_FIRST_PIPE_INSTANCE)) return Platform::FailHandle(ERROR_ACCESS_DENIED);
  if (!listener) {
    const std::string path = Platform::PipeSocketPath(pipeName, true);
    if (path.empty()) return INVALID_HANDLE_VALUE;
    // Starting servers of one name take turns; a live socket is never taken over.
    const std::string lockPath = path + ".lock";
    int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd < 0) return Platform::FailHandle(Platform::SetLastErrorFromErrno(errno));
    ::flock(lockFd, LOCK_EX);
    struct Unlock {
      int fd;
      ~Unlock() { ::close(fd); }
    } unlock{lockFd};
    int probe = Platform::ConnectSocket(path);
    if (probe >= 0) {
      ::close(probe);
      return Platform::FailHandle(ERROR_ACCESS_DENIED);
    }
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return INVALID_HANDLE_VALUE;
    ::unlink(path.c_str());
    listener = std::make_shared<Platform::Listener>();
    listener->key = key;
    listener->perUser = !Platform::IsSystemPipeName(pipeName);
    listener->maxInstances = maxInstances;
    listener->defaultTimeOut = defaultTimeOut ? defaultTimeOut : Platform::kDefaultWaitMs;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Platform::FailHandle(Platform::SetLastErrorFromErrno(errno));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
      ::close(fd);
      return Platform::FailHandle(ERROR_FILENAME_EXCED_RANGE);
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      const int err = errno;
      ::close(fd);
      return Platform::FailHandle(Platform::SetLastErrorFromErrno(err));
    }
    listener->path = path;
    listener->fd = fd;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
      listener->inode = st.st_ino;
      listener->device = st.st_dev;
    }
    ::chmod(path.c_str(), listener->perUser ? 0600 : 0666);
    if (::listen(fd, 128) != 0) return Platform::FailHandle(Platform::SetLastErrorFromErrno(errno));
    Platform::Listeners()[key] = listener;
    Platform::Engine::Get().AddListener(listener);
  }
  if (listener->LiveInstances().size() >= listener->maxInstances) return Platform::FailHandle(ERROR_PIPE_BUSY);
  auto pipe = std::make_shared<Platform::PipeObject>(true, (openMode & FILE_FLAG_OVERLAPPED) != 0);
  pipe->listener_ = listener;
  pipe->outBuffer_ = outBufferSize;
  pipe->inBuffer_ = inBufferSize;
  {
    std::lock_guard<std::mutex> instances(listener->m);
    listener->instances.push_back(pipe);
  }
  // A free instance answers the clients that wait for one.
  Platform::Engine::Get().Wake();
  SetLastError(ERROR_SUCCESS);
  return Platform::RegisterHandle(pipe);
}

BOOL ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED overlapped) {
  auto p = PipeFromHandle(pipe);
  if (!p) return FALSE;
  // A client may already wait in the backlog for this instance.
  Platform::Engine::Get().Wake();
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
  const auto deadline = Platform::Clock::now() + std::chrono::milliseconds(forever ? 0 : wait);
  auto left = [&] {
    if (forever) return -1;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Platform::Clock::now()).count();
    return ms < 0 ? 0 : static_cast<int>(std::min<long long>(ms, INT_MAX));
  };
  for (;;) {
    int fd = Platform::ConnectSocket(path);
    if (fd < 0) {
      if (GetLastError() != ERROR_PIPE_BUSY) return FALSE;
      // The server's backlog is full: nothing to wait on but a moment.
      if (left() == 0) return Platform::Fail(ERROR_SEM_TIMEOUT);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    // The server answers at once when an instance is free, else once one
    // is; the answer is waited for as long as the caller waits (and the
    // default wait at least, for the server's turn to answer).
    Platform::SendByte(fd, Platform::kHelloQuery);
    const int answerWait = forever ? -1 : std::max(left(), static_cast<int>(Platform::kDefaultWaitMs));
    const char answer = Platform::ReadHandshake(fd, answerWait);
    ::close(fd);
    if (answer == Platform::kAnswerAccepted) return TRUE;
    if (answer == Platform::kAnswerRefused) return Platform::Fail(ERROR_ACCESS_DENIED);
    if (left() == 0) return Platform::Fail(ERROR_SEM_TIMEOUT);
    // The server went away meanwhile: the next connection tells.
  }
}

BOOL GetNamedPipeClientProcessId(HANDLE pipe, ULONG* clientProcessId) {
  auto p = PipeFromHandle(pipe);
  if (!p) return FALSE;
  std::lock_guard<std::mutex> guard(p->m_);
  if (!p->hasPeer_) return Platform::Fail(ERROR_PIPE_NOT_CONNECTED);
  if (clientProcessId) *clientProcessId = static_cast<ULONG>(p->peerPid_);
  return TRUE;
}

BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait) {
  (void)file;
  if (!overlapped) return Platform::Fail(ERROR_INVALID_PARAMETER);
  ULONG_PTR status = __atomic_load_n(&overlapped->Internal, __ATOMIC_ACQUIRE);
  if (status == STATUS_PENDING) {
    if (!wait) return Platform::Fail(ERROR_IO_INCOMPLETE);
    HANDLE event = Platform::EventOf(overlapped);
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
  if (transferred) *transferred = static_cast<DWORD>(overlapped->InternalHigh);
  const DWORD error = Platform::ErrorOf(status);
  return error ? Platform::Fail(error) : TRUE;
}

BOOL CancelIo(HANDLE file) {
  auto p = PipeFromHandle(file);
  return p ? p->Cancel() : FALSE;
}

BOOL SetFileCompletionNotificationModes(HANDLE file, BYTE flags) {
  auto p = PipeFromHandle(file);
  if (!p) return FALSE;
  std::lock_guard<std::mutex> guard(p->m_);
  p->skipTargetOnSuccess_ = (flags & FILE_SKIP_COMPLETION_PORT_ON_SUCCESS) != 0;
  return TRUE;
}
