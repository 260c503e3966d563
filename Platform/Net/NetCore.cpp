#include "Platform/Net/NetCore.h"

#include "Platform/Pipe/Pipe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <linux/futex.h>

#include <cerrno>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "Platform/Net/IoCompletionPort.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/Handle.h"
#include "Platform/Win32/SystemInfo.h"

namespace Platform::NetCore {
namespace {

using Clock = std::chrono::steady_clock;

// Windows values used in the Windows-layout structures.
constexpr int kWinInet6 = 23;
constexpr int kWinSolSocket = 0xffff;
constexpr int kWinIpprotoTcp = 6;
constexpr int kWinIpprotoIpv6 = 41;

constexpr DWORD kWsaWouldBlock = 10035;
constexpr DWORD kWsaInProgress = 10036;
constexpr DWORD kWsaNotSock = 10038;
constexpr DWORD kWsaInval = 10022;
constexpr DWORD kWsaFault = 10014;
constexpr DWORD kWsaNoProtoOpt = 10042;
constexpr DWORD kWsaAfNoSupport = 10047;
constexpr DWORD kWsaTimedOut = 10060;
constexpr DWORD kWsaIoPending = 997;

DWORD WsaFromErrno(int err) {
  switch (err) {
    case 0: return 0;
    case EINTR: return 10004;
    case EBADF: return kWsaNotSock;
    case EACCES:
    case EPERM: return 10013;
    case EFAULT: return kWsaFault;
    case EINVAL: return kWsaInval;
    case EMFILE:
    case ENFILE: return 10024;
    case EAGAIN: return kWsaWouldBlock;
    case EINPROGRESS: return kWsaWouldBlock;
    case EALREADY: return 10037;
    case ENOTSOCK: return kWsaNotSock;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return kWsaNoProtoOpt;
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
    case EOPNOTSUPP: return 10045;
    case EAFNOSUPPORT: return kWsaAfNoSupport;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: return 10053;
    case ECONNRESET:
    case EPIPE: return 10054;
    case ENOBUFS:
    case ENOMEM: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    case ESHUTDOWN: return 10058;
    case ETIMEDOUT: return kWsaTimedOut;
    case ECONNREFUSED: return 10061;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    default: return kWsaInval;
  }
}

int FailErrno(int err) {
  SetLastError(WsaFromErrno(err));
  return kError;
}

int Fail(DWORD code) {
  SetLastError(code);
  return kError;
}

// Error code and NT status of an operation that failed after it was queued.
struct Failure {
  DWORD error;
  DWORD status;
};

Failure CompletionFailure(int err) {
  switch (err) {
    case ECONNRESET:
    case EPIPE: return {ERROR_NETNAME_DELETED, STATUS_CONNECTION_RESET};
    case ECONNABORTED: return {ERROR_CONNECTION_ABORTED, STATUS_CONNECTION_ABORTED};
    case ETIMEDOUT: return {ERROR_SEM_TIMEOUT, STATUS_IO_TIMEOUT};
    case ENETUNREACH: return {ERROR_NETWORK_UNREACHABLE, 0xC000023Cu};
    case EHOSTUNREACH: return {ERROR_HOST_UNREACHABLE, 0xC000023Du};
    default: return {Platform::Win32ErrorFromErrno(err), STATUS_UNSUCCESSFUL};
  }
}

int NativeFamily(int win) {
  switch (win) {
    case 0: return AF_UNSPEC;
    case 2: return AF_INET;
    case kWinInet6: return AF_INET6;
    default: return -1;
  }
}

int WinFamily(int native) {
  switch (native) {
    case AF_UNSPEC: return 0;
    case AF_INET: return 2;
    case AF_INET6: return kWinInet6;
    default: return -1;
  }
}

// Windows-layout address to native; false (WSAEFAULT / WSAEAFNOSUPPORT set)
// when it is too short or of an unknown family.
bool ToNative(const void* address, int length, sockaddr_storage& out, socklen_t& outLength) {
  if (!address || length < 2) {
    SetLastError(kWsaFault);
    return false;
  }
  USHORT family;
  std::memcpy(&family, address, 2);
  int native = NativeFamily(family);
  socklen_t need = native == AF_INET ? sizeof(sockaddr_in) : native == AF_INET6 ? sizeof(sockaddr_in6) : 0;
  if (need == 0) {
    SetLastError(kWsaAfNoSupport);
    return false;
  }
  if (length < static_cast<int>(need)) {
    SetLastError(kWsaFault);
    return false;
  }
  std::memset(&out, 0, sizeof(out));
  std::memcpy(&out, address, need);
  out.ss_family = static_cast<sa_family_t>(native);
  outLength = need;
  return true;
}

// Native address to Windows layout; answers the length written, or -1 when
// the buffer is too small.
int FromNative(const sockaddr* native, socklen_t nativeLength, void* address, int* length) {
  if (!address || !length) return 0;
  int need = static_cast<int>(nativeLength);
  if (*length < need) {
    *length = need;
    return -1;
  }
  std::memcpy(address, native, nativeLength);
  USHORT family = static_cast<USHORT>(WinFamily(native->sa_family));
  std::memcpy(address, &family, 2);
  *length = need;
  return need;
}

// ---- completion ports -------------------------------------------------------

struct Packet {
  ULONG_PTR key;
  DWORD bytes;
  OVERLAPPED* overlapped;
  DWORD error;
  DWORD status;
};

// The handles of the ports closed last, so that a worker that comes back
// to a closed port is told it was closed (735) rather than that the handle
// is unknown. Handle values are never reused; the oldest are forgotten.
constexpr std::size_t kClosedPortsKept = 1024;
std::mutex g_closedPortsLock;
struct ClosedPortSet {
  std::unordered_set<UINT_PTR> set;
  std::deque<UINT_PTR> order;
};
ClosedPortSet& ClosedPorts() {
  static auto* closed = new ClosedPortSet;
  return *closed;
}

void NoteClosedPort(UINT_PTR handle) {
  std::lock_guard<std::mutex> guard(g_closedPortsLock);
  ClosedPortSet& closed = ClosedPorts();
  if (!closed.set.insert(handle).second) return;
  closed.order.push_back(handle);
  if (closed.order.size() > kClosedPortsKept) {
    closed.set.erase(closed.order.front());
    closed.order.pop_front();
  }
}

bool IsClosedPort(HANDLE handle) {
  std::lock_guard<std::mutex> guard(g_closedPortsLock);
  return ClosedPorts().set.count(reinterpret_cast<UINT_PTR>(handle)) != 0;
}

}  // namespace

class PortObject;
// Has the epoll thread look at the port about once a millisecond while it
// holds unannounced packets (PortObject::Tick).
void WatchPort(const std::shared_ptr<PortObject>& port);

// A worker's own packets: a packet queued by a thread that is handling a
// packet of the same port (an operation it started completed at once) wakes
// nobody, since that thread takes it when it comes back to the port; a pipe
// it arms likewise waits for it to come back and wait on the pipes. Should
// the thread block first (the wait layer's hook), end, or take a packet of
// another port, it hands that work on to idle workers; and once a
// millisecond the epoll thread hands on what no worker took meanwhile.
//
// Pipes associated with a port wait for readiness on its workers: one
// waiting worker at a time waits on the pipes' wait set, the others on the
// queue, and a worker leaving the wait set hands it to an idle one.
class PortObject : public KernelObject {
 public:
  BOOL Close() override {
    std::shared_ptr<PipeWaitSet> pipes;
    std::vector<Waiter*> idle;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_closed = true;
      m_queue.clear();
      pipes = m_pipes;
      idle = TakeIdleLocked();
    }
    for (Waiter* w : idle) w->Wake();
    m_ready.notify_all();
    if (pipes) pipes->Wake();
    NoteClosedPort(m_handle);
    return TRUE;
  }

  bool Post(const Packet& packet) {
    bool notify = false;
    Waiter* handOff = nullptr;
    std::shared_ptr<PipeWaitSet> wake;
    bool own = false;
    bool watch = false;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (m_closed) return false;
      m_queue.push_back(packet);
      if (t_worker.dispatching == this) {
        own = true;
        ++m_unannounced;
        watch = WatchLocked();
      } else if (!m_pipes) {
        handOff = TakeWaiterLocked();
      } else {
        // The poller itself takes its packets once its wait returns.
        const bool fromPoller = m_polling && m_poller == std::this_thread::get_id();
        notify = !fromPoller && m_idle > m_signalled;
        if (notify) ++m_signalled;
        else if (m_polling && !fromPoller) wake = m_pipes;
      }
    }
    if (handOff) handOff->Wake();
    if (notify) m_ready.notify_one();
    if (wake) wake->Wake();
    if (own) Owe(watch);
    return true;
  }

  // A pipe was armed for readiness: an idle worker is told to wait on the
  // pipes, unless the arming thread is a worker of the port, which waits on
  // them itself when it comes back.
  void PipeArmed() {
    bool own = false;
    bool watch = false;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (t_worker.dispatching == this) {
        own = true;
        m_pipesOwed = true;
        watch = WatchLocked();
      } else {
        OfferPipesLocked();
      }
    }
    if (own) Owe(watch);
  }

  // The epoll thread's look (about once a millisecond while watched): hands
  // on unannounced packets when no worker took any packet since the last
  // look. Answers whether to go on watching.
  bool Tick() {
    Wakes wakes;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (m_closed || (m_unannounced == 0 && !m_pipesOwed)) {
        m_unannounced = 0;
        m_pipesOwed = false;
        m_watched = false;
        return false;
      }
      if (m_takes == m_ticked) AnnounceLocked(wakes);
      m_ticked = m_takes;
    }
    wakes.Run();
    return true;
  }

  // Wakes idle workers for what the port holds unannounced.
  void Announce() {
    Wakes wakes;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      AnnounceLocked(wakes);
    }
    wakes.Run();
  }

  std::shared_ptr<PipeWaitSet> PipeWaits() {
    std::shared_ptr<PipeWaitSet> pipes;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (m_pipes) return m_pipes;
      pipes = m_pipes = CreatePipeWaitSet();
    }
    // Pipes may outlive the port: they reach it through a weak link.
    pipes->SetArmedHook([weak = m_self] {
      if (auto port = weak.lock()) port->PipeArmed();
    });
    std::vector<Waiter*> idle;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      idle = TakeIdleLocked();
    }
    // Workers already waiting move on to the pipes' way of waiting.
    for (Waiter* w : idle) w->Wake();
    m_ready.notify_all();
    return pipes;
  }

  // 0 with packets, WAIT_TIMEOUT, or ERROR_ABANDONED_WAIT_0.
  DWORD Take(Packet* packets, ULONG count, ULONG* taken, DWORD milliseconds) {
    t_worker.dispatching = nullptr;
    if (t_worker.owed && t_worker.owed.get() != this) HandOnOwed();
    Wakes wakes;
    DWORD r = TakeLocked(packets, count, taken, milliseconds, wakes);
    wakes.Run();
    if (t_worker.owed.get() == this) t_worker.owed.reset();
    if (r == 0 && *taken > 0) t_worker.dispatching = this;
    return r;
  }

  // Until `count` workers wait idle on the port (on its queue or its
  // pipes); false at the time-out.
  bool WaitForIdle(DWORD count, DWORD milliseconds) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_idleChanged.wait_for(guard, std::chrono::milliseconds(milliseconds), [&] {
      return m_waiters.size() + static_cast<size_t>(m_idle) + (m_polling ? 1 : 0) >= count;
    });
  }

  std::weak_ptr<PortObject> m_self;
  UINT_PTR m_handle = 0;

 private:
  struct Waiter;

  // The calling thread's part in the port it works for.
  struct WorkerState {
    const PortObject* dispatching = nullptr;  // whose packet it handles
    std::shared_ptr<PortObject> owed;         // the port its own packets sit in
    ~WorkerState() {
      if (owed) owed->Announce();
    }
  };
  static thread_local WorkerState t_worker;

  static void HandOnOwed() {
    if (!t_worker.owed) return;
    std::shared_ptr<PortObject> owed = std::move(t_worker.owed);
    owed->Announce();
  }

  // What the calling worker holds back is the port's to hand on should it
  // block or end first.
  void Owe(bool watch) {
    if (!t_worker.owed) {
      t_worker.owed = m_self.lock();
      SetBlockingHook(&HandOnOwed);
    }
    if (watch && t_worker.owed) WatchPort(t_worker.owed);
  }

  // Whether the epoll thread is to start watching the port.
  bool WatchLocked() {
    if (m_watched) return false;
    m_watched = true;
    m_ticked = m_takes;
    return true;
  }

  // Wake-ups chosen under the port's lock and made after it.
  struct Wakes {
    std::vector<Waiter*> waiters;
    std::shared_ptr<PipeWaitSet> pipes;
    void Run() {
      for (Waiter* w : waiters) w->Wake();
      if (pipes) pipes->Wake();
    }
  };

  void AnnounceLocked(Wakes& wakes) {
    size_t n = std::min<size_t>(m_unannounced, m_queue.size());
    m_unannounced = 0;
    if (!m_pipes) {
      for (Waiter* w; n-- > 0 && (w = TakeWaiterLocked());) wakes.waiters.push_back(w);
      return;
    }
    for (; n > 0 && m_idle > m_signalled; --n) {
      ++m_signalled;
      m_ready.notify_one();
    }
    if (n > 0 && m_polling) wakes.pipes = m_pipes;
    if (m_pipesOwed) {
      m_pipesOwed = false;
      OfferPipesLocked();
    }
  }

  DWORD TakeLocked(Packet* packets, ULONG count, ULONG* taken, DWORD milliseconds, Wakes& wakes) {
    std::unique_lock<std::mutex> guard(m_lock);
    const auto start = Clock::now();
    if (!WaitIdle(guard, start, milliseconds)) return WAIT_TIMEOUT;
    if (m_pipes && !m_closed && m_queue.empty()) {
      // The first pipe joined while this worker waited: on with the rest of its time.
      DWORD left = milliseconds;
      if (milliseconds != INFINITE) {
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        left = spent >= milliseconds ? 0 : milliseconds - static_cast<DWORD>(spent);
      }
      if (!WaitWithPipes(guard, left)) return WAIT_TIMEOUT;
    }
    if (m_closed) return ERROR_ABANDONED_WAIT_0;
    ULONG n = 0;
    while (n < count && !m_queue.empty()) {
      packets[n++] = m_queue.front();
      m_queue.pop_front();
    }
    *taken = n;
    ++m_takes;
    // Packets left behind that nobody was woken for go to idle workers.
    if (m_unannounced > 0) {
      if (m_queue.empty()) m_unannounced = 0;
      else AnnounceLocked(wakes);
    }
    if (m_pipes) OfferPipesLocked();
    return 0;
  }

  // An idle worker of a port without pipes. Each thread has one; a wake-up
  // that arrives late (after the worker left on its own) only makes a later
  // wait look again.
  struct Waiter {
    std::atomic<uint32_t> woken{0};

    void Wake() {
      ::syscall(SYS_futex, &woken, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }

    // Until woken or `deadline` (none when `infinite`).
    void Wait(bool infinite, Clock::time_point deadline) {
      while (woken.load(std::memory_order_acquire) == 0) {
        timespec left{};
        if (!infinite) {
          const auto now = Clock::now();
          if (now >= deadline) return;
          const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
          left.tv_sec = static_cast<time_t>(ns / 1000000000);
          left.tv_nsec = static_cast<long>(ns % 1000000000);
        }
        ::syscall(SYS_futex, &woken, FUTEX_WAIT_PRIVATE, 0, infinite ? nullptr : &left, nullptr, 0);
      }
    }
  };

  static Waiter& ThisThreadsWaiter() {
    thread_local Waiter waiter;
    return waiter;
  }

  // The most recently idle worker (its cache is the warmest), told it is
  // woken; null when none is idle.
  Waiter* TakeWaiterLocked() {
    if (m_waiters.empty()) return nullptr;
    Waiter* w = m_waiters.back();
    m_waiters.pop_back();
    w->woken.store(1, std::memory_order_release);
    return w;
  }

  std::vector<Waiter*> TakeIdleLocked() {
    std::vector<Waiter*> idle;
    idle.swap(m_waiters);
    for (Waiter* w : idle) w->woken.store(1, std::memory_order_release);
    return idle;
  }

  // Until a packet is queued, the port closed or a pipe joins; false at the
  // time-out. Ports with pipes wait their own way (WaitWithPipes).
  bool WaitIdle(std::unique_lock<std::mutex>& guard, Clock::time_point start, DWORD milliseconds) {
    const bool infinite = milliseconds == INFINITE;
    const auto deadline = start + std::chrono::milliseconds(infinite ? 0 : milliseconds);
    Waiter& w = ThisThreadsWaiter();
    while (!m_closed && m_queue.empty() && !m_pipes) {
      if (!infinite && Clock::now() >= deadline) return false;
      w.woken.store(0, std::memory_order_relaxed);
      m_waiters.push_back(&w);
      m_idleChanged.notify_all();
      guard.unlock();
      w.Wait(infinite, deadline);
      guard.lock();
      if (w.woken.load(std::memory_order_relaxed) == 0) {
        // Left on the time-out: nobody took this worker off the list.
        m_waiters.erase(std::find(m_waiters.begin(), m_waiters.end(), &w));
      }
    }
    return true;
  }

  // Armed pipes with nobody waiting on them: an idle worker is told to.
  void OfferPipesLocked() {
    if (m_polling || m_idle <= m_signalled || !m_pipes->HasArmed()) return;
    ++m_signalled;
    m_ready.notify_one();
  }

  // Until a packet is queued or the port closed; false at the time-out.
  bool WaitWithPipes(std::unique_lock<std::mutex>& guard, DWORD milliseconds) {
    const bool infinite = milliseconds == INFINITE;
    const auto deadline = Clock::now() + std::chrono::milliseconds(infinite ? 0 : milliseconds);
    bool polled = false;
    for (;;) {
      if (m_closed || !m_queue.empty()) return true;
      const auto now = Clock::now();
      const bool expired = !infinite && now >= deadline;
      if (!m_polling) {
        if (expired && polled) return false;
        DWORD left = INFINITE;
        if (!infinite)
          left = expired ? 0 : static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
        m_polling = true;
        m_idleChanged.notify_all();
        m_poller = std::this_thread::get_id();
        m_pipesOwed = false;
        std::shared_ptr<PipeWaitSet> pipes = m_pipes;
        guard.unlock();
        pipes->Wait(left);
        guard.lock();
        m_polling = false;
        m_poller = {};
        polled = true;
        continue;
      }
      if (expired) return false;
      ++m_idle;
      m_idleChanged.notify_all();
      if (infinite) m_ready.wait(guard);
      else m_ready.wait_until(guard, deadline);
      --m_idle;
      if (m_signalled > 0) --m_signalled;
    }
  }

  std::mutex m_lock;
  std::condition_variable m_ready;       // workers of a port with pipes
  std::condition_variable m_idleChanged; // a worker went idle (WaitForIdle)
  std::vector<Waiter*> m_waiters;        // idle workers of a port without, the most recent last
  std::deque<Packet> m_queue;
  bool m_closed = false;
  std::shared_ptr<PipeWaitSet> m_pipes;  // made when the first pipe joins
  bool m_polling = false;                // a worker waits on m_pipes
  std::thread::id m_poller;
  int m_idle = 0;                        // workers waiting on m_ready
  int m_signalled = 0;                   // of them, told to take a packet or the pipes
  size_t m_unannounced = 0;              // queued packets no worker was woken for
  bool m_pipesOwed = false;              // armed pipes that a worker held back the offer of
  bool m_watched = false;                // the epoll thread looks at the port
  uint64_t m_takes = 0;                  // Take calls that answered packets
  uint64_t m_ticked = 0;                 // m_takes at the epoll thread's last look
};

thread_local PortObject::WorkerState PortObject::t_worker;

namespace {

// ---- sockets ------------------------------------------------------------------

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

}  // namespace

class SocketObject : public KernelObject {
 public:
  SocketObject(int fd, UINT64 id) : fd(fd), id(id) {
    int type = 0;
    socklen_t length = sizeof(type);
    stream = ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM;
  }
  ~SocketObject() override {
    if (fd >= 0) ::close(fd);
  }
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
  // Whether a receive may find data: cleared when one found none or a
  // stream's read came short of its buffers, set again by epoll's next
  // report. Sends always try.
  bool readable = true;
  bool stream = false;
  bool peerEnded = false;  // epoll reported the peer's end or an error
  bool closed = false;
};

namespace {

// One process-wide epoll thread carries out the overlapped operations.
class Reactor {
 public:
  static Reactor& Get() {
    static Reactor* reactor = new Reactor;  // lives until the process ends
    return *reactor;
  }

  // Lock order: a socket's lock, then the reactor's, then a port's. The
  // reactor's lock guards the socket table, the receive deadlines and the
  // loop's sleep, and is never held across a system call.

  void Track(const std::shared_ptr<SocketObject>& socket) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_sockets[socket->id] = socket;
    if (!m_started) {
      m_started = true;
      std::thread([this] { Loop(); }).detach();
    }
  }

  // Call under the socket's lock.
  void Untrack(SocketObject& socket) {
    if (socket.registered) {
      ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, socket.fd, nullptr);
      socket.registered = false;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_sockets.erase(socket.id);
    m_deadlines.erase(socket.id);
  }

  // Has epoll report the socket from now on (call under the socket's lock
  // when an operation waits). Reports are edge-triggered: each one tells
  // that data or room may have come, which a pending operation takes up at
  // once and a later receive finds in `readable`, so an operation that
  // waits mostly costs no call to epoll.
  void Register(SocketObject& socket) {
    if (socket.closed || socket.registered) return;
    Report(socket, EPOLL_CTL_ADD, true);
    socket.registered = true;
  }

  // Whether epoll reports the socket's reads (call under its lock). A
  // stream in full flow is not watched: its next receive finds data anyway,
  // and every arrival would wake the loop for nothing.
  void WatchReads(SocketObject& socket, bool watch) {
    if (!socket.registered || socket.closed || socket.watchingReads == watch) return;
    Report(socket, EPOLL_CTL_MOD, watch);
  }

  // Sets what epoll reports of the socket: its writes, and its reads too
  // with `reads`.
  void Report(SocketObject& socket, int operation, bool reads) {
    epoll_event ev{};
    ev.events = (reads ? EPOLLIN | EPOLLRDHUP : 0) | EPOLLOUT | EPOLLET;
    ev.data.u64 = socket.id;
    ::epoll_ctl(m_epoll, operation, socket.fd, &ev);
    socket.watchingReads = reads;
  }

  // Tells the loop the socket's nearest deadline, of its pending receive or
  // send (call under the socket's lock after one changed). A deadline left
  // behind by a finished operation costs the loop one look when it passes.
  void NoteDeadline(SocketObject& socket) {
    bool wake = false;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      Clock::time_point next = Clock::time_point::max();
      for (const PendingOp* op : {&socket.recvOp, &socket.sendOp}) {
        if (op->active && op->hasDeadline) next = std::min(next, op->deadline);
      }
      if (socket.closed || next == Clock::time_point::max()) {
        m_deadlines.erase(socket.id);
        return;
      }
      m_deadlines[socket.id] = next;
      // Changes of the epoll set reach a running epoll_wait by themselves;
      // the loop is woken only when it sleeps past the deadline.
      wake = next < m_sleepsUntil;
      if (wake) m_sleepsUntil = Clock::time_point::min();
    }
    if (wake) Wake();
  }

  // Bytes moved either way renew the deadlines of the socket's pending
  // operations: a connection is idle only when nothing moves. A deadline is
  // renewed once half of its time has gone, so that a connection in full
  // flow rarely touches the loop. Call under the socket's lock.
  static void Renew(SocketObject& socket) {
    const Clock::time_point now = Clock::now();
    bool changed = false;
    for (PendingOp* op : {&socket.recvOp, &socket.sendOp}) {
      if (!op->active || !op->hasDeadline) continue;
      const auto full = std::chrono::milliseconds(op->timeout);
      if (op->deadline - now >= full / 2) continue;
      op->deadline = now + full;
      changed = true;
    }
    if (changed) Get().NoteDeadline(socket);
  }

  void Wake() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wake, &one, sizeof(one));
  }

  // Looks at the port every kLookMs until its Tick answers false.
  void Watch(const std::shared_ptr<PortObject>& port) {
    bool wake = false;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_watched.push_back(port);
      if (!m_started) {
        m_started = true;
        std::thread([this] { Loop(); }).detach();
      }
      const auto look = Clock::now() + std::chrono::milliseconds(kLookMs);
      if (look < m_nextLook) m_nextLook = look;
      wake = look < m_sleepsUntil;
      if (wake) m_sleepsUntil = Clock::time_point::min();
    }
    if (wake) Wake();
  }

  static void Complete(SocketObject& socket, PendingOp& op, DWORD bytes, DWORD error, DWORD status) {
    OVERLAPPED* overlapped = op.overlapped;
    op.active = false;
    op.overlapped = nullptr;
    op.buffers.clear();
    op.done = 0;
    op.hasDeadline = false;
    if (socket.port) socket.port->Post(Packet{socket.key, bytes, overlapped, error, status});
  }

  // One attempt at a pending operation: kPending, kDone (bytes in op.done),
  // or the errno of a failure. Completes nothing.
  static constexpr int kPending = -1;
  static constexpr int kDone = 0;
  // A read this large says the stream is in full flow (WatchReads).
  static constexpr size_t kFlowingRead = 16384;

  static int TryRecv(SocketObject& socket) {
    PendingOp& op = socket.recvOp;
    if (!socket.readable) return kPending;
    for (;;) {
      msghdr msg{};
      msg.msg_iov = op.buffers.data();
      msg.msg_iovlen = op.buffers.size();
      ssize_t n = ::recvmsg(socket.fd, &msg, MSG_DONTWAIT | op.flags);
      if (n >= 0) {
        op.done = static_cast<DWORD>(n);
        if (n > 0 && socket.sendOp.active) Renew(socket);
        if (static_cast<size_t>(n) >= kFlowingRead) {
          Get().WatchReads(socket, false);
        } else if (n > 0 && EmptiedBy(socket, op, static_cast<size_t>(n))) {
          // As after a receive that found nothing, saving the next its call.
          NothingLeft(socket);
        }
        return kDone;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        NothingLeft(socket);
        return kPending;
      }
      return errno;
    }
  }

  // The socket has nothing left to read: whatever comes after this is
  // reported, and a receive waits for that report.
  static void NothingLeft(SocketObject& socket) {
    socket.readable = false;
    Get().WatchReads(socket, true);
  }

  // Whether a read of `n` bytes left the socket with nothing to read that
  // no report is still to tell of. A stream's read stops short of its
  // buffers only when it has taken all that had come; the peer's end is
  // reported once, so after that report the socket stays readable, and a
  // peek leaves its bytes behind.
  static bool EmptiedBy(const SocketObject& socket, const PendingOp& op, size_t n) {
    if (!socket.stream || socket.peerEnded || (op.flags & MSG_PEEK)) return false;
    size_t asked = 0;
    for (const iovec& b : op.buffers) asked += b.iov_len;
    return n < asked;
  }

  static int TrySend(SocketObject& socket) {
    PendingOp& op = socket.sendOp;
    for (;;) {
      while (!op.buffers.empty() && op.buffers.front().iov_len == 0) op.buffers.erase(op.buffers.begin());
      if (op.buffers.empty()) return kDone;
      msghdr msg{};
      msg.msg_iov = op.buffers.data();
      msg.msg_iovlen = op.buffers.size();
      ssize_t n = ::sendmsg(socket.fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return kPending;
        return errno;
      }
      op.done += static_cast<DWORD>(n);
      if (n > 0) Renew(socket);
      size_t left = static_cast<size_t>(n);
      while (left > 0 && !op.buffers.empty()) {
        iovec& b = op.buffers.front();
        size_t take = std::min(left, b.iov_len);
        b.iov_base = static_cast<char*>(b.iov_base) + take;
        b.iov_len -= take;
        left -= take;
        if (b.iov_len == 0) op.buffers.erase(op.buffers.begin());
      }
    }
  }

  // Runs an attempt from the epoll thread and queues its packet when it ended.
  static void Progress(SocketObject& socket, PendingOp& op, int (*attempt)(SocketObject&)) {
    int r = attempt(socket);
    if (r == kPending) return;
    if (r == kDone) {
      Complete(socket, op, op.done, 0, 0);
    } else {
      Failure f = CompletionFailure(r);
      Complete(socket, op, op.done, f.error, f.status);
    }
  }

 private:
  Reactor() {
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = 0;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &ev);
  }

  static constexpr int kLookMs = 1;

  int NextTimeoutLocked(Clock::time_point now) {
    if (m_deadlines.empty() && m_watched.empty()) return -1;
    Clock::time_point next = m_watched.empty() ? Clock::time_point::max() : m_nextLook;
    for (auto& [id, deadline] : m_deadlines) next = std::min(next, deadline);
    if (next <= now) return 0;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
    return ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
  }

  struct Ready {
    std::shared_ptr<SocketObject> socket;
    uint32_t events;
  };

  // The reported sockets still associated (call under m_lock); whether the
  // wake-up event was among the reports.
  bool CollectLocked(const epoll_event* events, int n, std::vector<Ready>& ready) {
    bool woken = false;
    for (int i = 0; i < n; ++i) {
      if (events[i].data.u64 == 0) {
        woken = true;
        continue;
      }
      auto it = m_sockets.find(events[i].data.u64);
      if (it != m_sockets.end()) ready.push_back({it->second, events[i].events});
    }
    return woken;
  }

  // Takes up the reports: the pending operations they may let on.
  static void Serve(std::vector<Ready>& ready) {
    for (Ready& r : ready) {
      SocketObject& socket = *r.socket;
      std::lock_guard<std::mutex> guard(socket.lock);
      if (socket.closed) continue;
      if (r.events & (EPOLLIN | EPOLLRDHUP | EPOLLERR | EPOLLHUP)) socket.readable = true;
      if (r.events & (EPOLLRDHUP | EPOLLERR | EPOLLHUP)) socket.peerEnded = true;
      if (socket.recvOp.active && socket.readable) Progress(socket, socket.recvOp, TryRecv);
      if (socket.sendOp.active && (r.events & (EPOLLOUT | EPOLLERR | EPOLLHUP)))
        Progress(socket, socket.sendOp, TrySend);
    }
    ready.clear();
  }

  void Loop() {
    epoll_event events[64];
    std::vector<Ready> ready;
    std::vector<std::shared_ptr<SocketObject>> expired;
    for (;;) {
      int timeout;
      {
        std::lock_guard<std::mutex> guard(m_lock);
        const Clock::time_point now = Clock::now();
        timeout = NextTimeoutLocked(now);
        m_sleepsUntil = timeout < 0 ? Clock::time_point::max() : now + std::chrono::milliseconds(timeout);
      }
      int n = ::epoll_wait(m_epoll, events, 64, timeout);
      bool woken = false;
      const Clock::time_point now = Clock::now();
      {
        std::lock_guard<std::mutex> guard(m_lock);
        // Awake: the next wait is computed from every deadline.
        m_sleepsUntil = Clock::time_point::min();
        woken = CollectLocked(events, n, ready);
        for (auto& [id, deadline] : m_deadlines) {
          if (deadline > now) continue;
          auto it = m_sockets.find(id);
          if (it != m_sockets.end()) expired.push_back(it->second);
        }
        if (!m_watched.empty() && now >= m_nextLook) {
          std::erase_if(m_watched, [](const std::shared_ptr<PortObject>& port) { return !port->Tick(); });
          m_nextLook = now + std::chrono::milliseconds(kLookMs);
        }
      }
      if (woken) {
        uint64_t value;
        while (::read(m_wake, &value, sizeof(value)) > 0) {
        }
      }
      Serve(ready);
      for (auto& socket : expired) {
        std::lock_guard<std::mutex> guard(socket->lock);
        for (PendingOp* op : {&socket->recvOp, &socket->sendOp}) {
          if (op->active && op->hasDeadline && op->deadline <= now) {
            Complete(*socket, *op, op == &socket->sendOp ? op->done : 0, kWsaTimedOut, STATUS_IO_TIMEOUT);
          }
        }
        NoteDeadline(*socket);
      }
      expired.clear();
    }
  }

  int m_epoll = -1;
  int m_wake = -1;
  bool m_started = false;
  // Until when the loop's epoll_wait sleeps; min() while it is awake.
  Clock::time_point m_sleepsUntil = Clock::time_point::min();
  std::mutex m_lock;
  std::unordered_map<UINT64, std::shared_ptr<SocketObject>> m_sockets;  // the associated ones
  std::unordered_map<UINT64, Clock::time_point> m_deadlines;           // of their pending receives
  std::vector<std::shared_ptr<PortObject>> m_watched;                  // ports holding unannounced packets
  Clock::time_point m_nextLook = Clock::time_point::max();            // of the watched ports
};

}  // namespace

void WatchPort(const std::shared_ptr<PortObject>& port) { Reactor::Get().Watch(port); }

namespace {

std::atomic<UINT64> g_nextSocketId{1};

std::shared_ptr<SocketObject> Lookup(Socket s) {
  auto socket = LookupHandleAs<SocketObject>(reinterpret_cast<HANDLE>(s));
  if (!socket) SetLastError(kWsaNotSock);
  return socket;
}

// Waits until the descriptor is ready for `events`; 0, or a WSA code.
DWORD WaitReady(int fd, short events, DWORD milliseconds) {
  auto start = Clock::now();
  for (;;) {
    int timeout = -1;
    if (milliseconds != INFINITE && milliseconds != 0) {
      auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      if (spent >= milliseconds) return kWsaTimedOut;
      timeout = static_cast<int>(milliseconds - spent);
    }
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, timeout);
    if (r > 0) return 0;
    if (r == 0) return kWsaTimedOut;
    if (errno != EINTR) return WsaFromErrno(errno);
  }
}

std::vector<iovec> ToIovecs(const Buffer* buffers, DWORD count) {
  std::vector<iovec> v(count);
  for (DWORD i = 0; i < count; ++i) v[i] = iovec{buffers[i].buf, buffers[i].len};
  return v;
}

// An operation's deadline `milliseconds` from now (none for 0).
void SetDeadline(PendingOp& op, DWORD milliseconds) {
  op.hasDeadline = milliseconds != 0;
  op.timeout = milliseconds;
  if (milliseconds) op.deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
}

}  // namespace

BOOL SocketObject::Close() {
  std::lock_guard<std::mutex> guard(lock);
  if (closed) return TRUE;
  if (recvOp.active) Reactor::Complete(*this, recvOp, 0, ERROR_OPERATION_ABORTED, STATUS_CANCELLED);
  if (sendOp.active) Reactor::Complete(*this, sendOp, sendOp.done, ERROR_OPERATION_ABORTED, STATUS_CANCELLED);
  Reactor::Get().Untrack(*this);
  closed = true;
  ::close(fd);
  fd = -1;
  return TRUE;
}

bool AssociateSocket(HANDLE handle, const std::shared_ptr<PortObject>& port, ULONG_PTR key) {
  auto socket = LookupHandleAs<SocketObject>(handle);
  if (!socket) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  std::lock_guard<std::mutex> guard(socket->lock);
  if (socket->port || socket->closed) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  socket->port = port;
  socket->key = key;
  Reactor::Get().Track(socket);
  return true;
}

// Pipes wait for readiness on the port's workers; their packets join the port.
bool AssociatePipe(HANDLE handle, const std::shared_ptr<PortObject>& port, ULONG_PTR key) {
  std::weak_ptr<PortObject> weak = port;
  return SetPipeCompletionTarget(
      handle,
      [weak, key](DWORD bytes, OVERLAPPED* overlapped, DWORD error) {
        if (auto p = weak.lock())
          p->Post({key, bytes, overlapped, error, static_cast<DWORD>(PipeCompletionStatus(error))});
      },
      port->PipeWaits());
}

Socket Create(int af, int type, int protocol) {
  int family = NativeFamily(af);
  if (family < 0 || family == AF_UNSPEC) {
    SetLastError(kWsaAfNoSupport);
    return kInvalid;
  }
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
  while (sent < length || length == 0) {
    ssize_t n = ::send(socket->fd, data + sent, static_cast<size_t>(length - sent), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
      sent += static_cast<int>(n);
      if (length == 0) break;
      continue;
    }
    if (errno == EINTR) continue;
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
    std::lock_guard<std::mutex> guard(socket->lock);
    (name == 0x1005 ? socket->sendTimeout : socket->receiveTimeout) = ms;
    PendingOp& op = name == 0x1005 ? socket->sendOp : socket->recvOp;
    if (op.active) {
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
  if (FromNative(reinterpret_cast<sockaddr*>(&native), nativeLength, address, length) < 0) return Fail(kWsaFault);
  return 0;
}

int SendOverlapped(Socket s, const Buffer* buffers, DWORD count, DWORD* sent, OVERLAPPED* overlapped) {
  auto socket = Lookup(s);
  if (!socket) return kError;
  std::lock_guard<std::mutex> guard(socket->lock);
  if (!socket->port) return Fail(kWsaInval);
  if (socket->sendOp.active) return Fail(kWsaInProgress);
  PendingOp& op = socket->sendOp;
  op.active = true;
  op.overlapped = overlapped;
  op.buffers = ToIovecs(buffers, count);
  op.done = 0;
  SetDeadline(op, socket->sendTimeout);
  int attempt = Reactor::TrySend(*socket);
  if (attempt == Reactor::kDone) {
    if (sent) *sent = op.done;
    Reactor::Complete(*socket, op, op.done, 0, 0);
    return 0;
  }
  if (attempt != Reactor::kPending) {
    // Failed at once: told here, no packet follows.
    op = PendingOp{};
    return FailErrno(attempt);
  }
  Reactor& r = Reactor::Get();
  r.Register(*socket);
  if (op.hasDeadline) r.NoteDeadline(*socket);
  if (sent) *sent = 0;
  return Fail(kWsaIoPending);
}

int RecvOverlapped(Socket s, const Buffer* buffers, DWORD count, DWORD* received, DWORD* flags,
                   OVERLAPPED* overlapped) {
  auto socket = Lookup(s);
  if (!socket) return kError;
  std::lock_guard<std::mutex> guard(socket->lock);
  if (!socket->port) return Fail(kWsaInval);
  if (socket->recvOp.active) return Fail(kWsaInProgress);
  PendingOp& op = socket->recvOp;
  op.active = true;
  op.overlapped = overlapped;
  op.buffers = ToIovecs(buffers, count);
  op.done = 0;
  op.flags = (flags && (*flags & 0x2)) ? MSG_PEEK : 0;
  SetDeadline(op, socket->receiveTimeout);
  int attempt = Reactor::TryRecv(*socket);
  if (attempt == Reactor::kDone) {
    if (received) *received = op.done;
    Reactor::Complete(*socket, op, op.done, 0, 0);
    return 0;
  }
  if (attempt != Reactor::kPending) {
    op = PendingOp{};
    return FailErrno(attempt);
  }
  Reactor& r = Reactor::Get();
  r.Register(*socket);
  if (op.hasDeadline) r.NoteDeadline(*socket);
  if (received) *received = 0;
  return Fail(kWsaIoPending);
}

namespace {

// RFC 6761: "localhost" and every name below it (any letter case, a
// trailing dot allowed) name the loopback host.
bool IsLocalhostName(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  constexpr std::string_view kLocalhost = "localhost";
  if (name.size() < kLocalhost.size()) return false;
  const std::string_view tail = name.substr(name.size() - kLocalhost.size());
  for (std::size_t i = 0; i < tail.size(); ++i)
    if ((tail[i] | 0x20) != kLocalhost[i]) return false;
  return name.size() == kLocalhost.size() || name[name.size() - kLocalhost.size() - 1] == '.';
}

}  // namespace

int Resolve(const char* node, const char* service, int flags, int family, int socktype, int protocol,
            std::vector<Resolved>& out) {
  // Loopback names are answered here, never by the system's resolver:
  // 127.0.0.1 and, for an unspecified family, ::1 after it.
  if (node && IsLocalhostName(node)) {
    const int numeric = flags | 0x4;
    const std::size_t first = out.size();
    int r = family == kWinInet6 ? Resolve("::1", service, numeric, family, socktype, protocol, out)
                               : Resolve("127.0.0.1", service, numeric, family == 0 ? 2 : family, socktype,
                                         protocol, out);
    if (r == 0 && family == 0) Resolve("::1", service, numeric, kWinInet6, socktype, protocol, out);
    if (flags & 0x2)
      for (std::size_t i = first; i < out.size(); ++i) out[i].canonicalName = node;
    return r;
  }
  addrinfo hints{};
  hints.ai_flags = (flags & 0x1 ? AI_PASSIVE : 0) | (flags & 0x2 ? AI_CANONNAME : 0) |
                   (flags & 0x4 ? AI_NUMERICHOST : 0) | (flags & 0x8 ? AI_NUMERICSERV : 0);
  hints.ai_family = NativeFamily(family);
  if (hints.ai_family < 0) return static_cast<int>(kWsaAfNoSupport);
  hints.ai_socktype = socktype;
  hints.ai_protocol = protocol;
  addrinfo* list = nullptr;
  int r = ::getaddrinfo(node, service, &hints, &list);
  if (r != 0) {
    switch (r) {
      case EAI_NONAME: return 11001;
#ifdef EAI_NODATA
      case EAI_NODATA: return 11004;
#endif
      case EAI_AGAIN: return 11002;
      case EAI_FAIL: return 11003;
      case EAI_FAMILY: return static_cast<int>(kWsaAfNoSupport);
      case EAI_MEMORY: return 8;
      case EAI_SERVICE: return 10109;
      case EAI_SOCKTYPE: return 10044;
      case EAI_SYSTEM: return static_cast<int>(WsaFromErrno(errno));
      default: return 11003;
    }
  }
  for (addrinfo* a = list; a; a = a->ai_next) {
    int win = WinFamily(a->ai_family);
    if (win <= 0 || a->ai_addrlen > sizeof(Resolved::address)) continue;
    Resolved item{};
    item.family = win;
    item.socktype = a->ai_socktype;
    item.protocol = a->ai_protocol;
    if (a->ai_canonname) item.canonicalName = a->ai_canonname;
    int length = sizeof(item.address);
    FromNative(a->ai_addr, a->ai_addrlen, item.address, &length);
    item.addressLength = length;
    out.push_back(std::move(item));
  }
  ::freeaddrinfo(list);
  return out.empty() ? 11001 : 0;
}

int AddressFromText(int family, const char* text, void* address) {
  int native = NativeFamily(family);
  if (native != AF_INET && native != AF_INET6) {
    SetLastError(kWsaAfNoSupport);
    return -1;
  }
  return ::inet_pton(native, text, address);
}

const char* AddressToText(int family, const void* address, char* text, size_t size) {
  int native = NativeFamily(family);
  if (native != AF_INET && native != AF_INET6) {
    SetLastError(kWsaAfNoSupport);
    return nullptr;
  }
  const char* r = ::inet_ntop(native, address, text, static_cast<socklen_t>(size));
  if (!r) SetLastError(WsaFromErrno(errno));
  return r;
}

}  // namespace Platform::NetCore

// ---- completion-port calls ------------------------------------------------------

using Platform::NetCore::PortObject;

HANDLE CreateIoCompletionPort(HANDLE fileHandle, HANDLE existingPort, ULONG_PTR completionKey,
                              DWORD numberOfConcurrentThreads) {
  std::shared_ptr<PortObject> port;
  HANDLE portHandle = existingPort;
  bool created = false;
  if (existingPort) {
    port = Platform::LookupHandleAs<PortObject>(existingPort);
    if (!port) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
  } else {
    port = std::make_shared<PortObject>();
    port->m_self = port;
    portHandle = Platform::RegisterHandle(port);
    port->m_handle = reinterpret_cast<UINT_PTR>(portHandle);
    created = true;
  }
  if (fileHandle != INVALID_HANDLE_VALUE && fileHandle != nullptr) {
    const bool associated = Platform::IsPipeHandle(fileHandle)
                                ? Platform::NetCore::AssociatePipe(fileHandle, port, completionKey)
                                : Platform::NetCore::AssociateSocket(fileHandle, port, completionKey);
    if (!associated) {
      if (created) {
        DWORD error = GetLastError();
        CloseHandle(portHandle);
        SetLastError(error);
      }
      return nullptr;
    }
  }
  return portHandle;
}

BOOL PostQueuedCompletionStatus(HANDLE port, DWORD bytesTransferred, ULONG_PTR completionKey,
                                LPOVERLAPPED overlapped) {
  auto object = Platform::LookupHandleAs<PortObject>(port);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!object->Post({completionKey, bytesTransferred, overlapped, 0, 0})) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

namespace {

std::shared_ptr<PortObject> PortFor(HANDLE port) {
  auto object = Platform::LookupHandleAs<PortObject>(port);
  if (!object) SetLastError(Platform::NetCore::IsClosedPort(port) ? ERROR_ABANDONED_WAIT_0 : ERROR_INVALID_HANDLE);
  return object;
}

}  // namespace

BOOL GetQueuedCompletionStatus(HANDLE port, LPDWORD bytesTransferred, PULONG_PTR completionKey,
                               LPOVERLAPPED* overlapped, DWORD milliseconds) {
  if (overlapped) *overlapped = nullptr;
  auto object = PortFor(port);
  if (!object) return FALSE;
  Platform::NetCore::Packet packet{};
  ULONG taken = 0;
  DWORD r = object->Take(&packet, 1, &taken, milliseconds);
  if (r != 0) {
    SetLastError(r);
    return FALSE;
  }
  if (bytesTransferred) *bytesTransferred = packet.bytes;
  if (completionKey) *completionKey = packet.key;
  if (overlapped) *overlapped = packet.overlapped;
  if (packet.overlapped) {
    packet.overlapped->Internal = packet.status;
    packet.overlapped->InternalHigh = packet.bytes;
  }
  if (packet.error != 0) {
    SetLastError(packet.error);
    return FALSE;
  }
  return TRUE;
}

BOOL GetQueuedCompletionStatusEx(HANDLE port, LPOVERLAPPED_ENTRY entries, ULONG count, PULONG removed,
                                 DWORD milliseconds, BOOL alertable) {
  if (removed) *removed = 0;
  if (!entries || count == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto object = PortFor(port);
  if (!object) return FALSE;
  std::vector<Platform::NetCore::Packet> packets(count);
  ULONG taken = 0;
  DWORD r = object->Take(packets.data(), count, &taken, milliseconds);
  if (r != 0) {
    SetLastError(r);
    return FALSE;
  }
  for (ULONG i = 0; i < taken; ++i) {
    const auto& p = packets[i];
    if (p.overlapped) {
      p.overlapped->Internal = p.status;
      p.overlapped->InternalHigh = p.bytes;
    }
    entries[i] = OVERLAPPED_ENTRY{p.key, p.overlapped, p.status, p.bytes};
  }
  if (removed) *removed = taken;
  return TRUE;
}

bool Platform::WaitForIdlePortWorkers(HANDLE port, DWORD count, DWORD milliseconds) {
  auto object = Platform::LookupHandleAs<PortObject>(port);
  return object && object->WaitForIdle(count, milliseconds);
}

BOOL CancelIoEx(HANDLE fileHandle, LPOVERLAPPED overlapped) {
  auto socket = Platform::LookupHandleAs<Platform::NetCore::SocketObject>(fileHandle);
  if (!socket) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(socket->lock);
  bool any = false;
  for (auto* op : {&socket->recvOp, &socket->sendOp}) {
    if (op->active && (!overlapped || op->overlapped == overlapped)) {
      Platform::NetCore::Reactor::Complete(*socket, *op, op == &socket->sendOp ? op->done : 0,
                                           ERROR_OPERATION_ABORTED, STATUS_CANCELLED);
      any = true;
    }
  }
  if (!any) {
    SetLastError(ERROR_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}
