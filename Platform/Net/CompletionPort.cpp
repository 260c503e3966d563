#include "Platform/Net/CompletionPort.h"

#include <sys/syscall.h>
#include <unistd.h>
#include <linux/futex.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "Platform/Net/IoCompletionPort.h"
#include "Platform/Net/Reactor.h"
#include "Platform/Net/SocketObject.h"
#include "Platform/Pipe/Pipe.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Win32/CompletionSource.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/Handle.h"

namespace Platform::NetCore {
namespace {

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
    bool poller;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_closed = true;
      m_queue.clear();
      pipes = m_pipes;
      idle = TakeIdleLocked();
      poller = m_socketPoller;
    }
    for (Waiter* w : idle) w->Wake();
    m_ready.notify_all();
    if (pipes) pipes->Wake();
    if (poller) Reactor::Get().WakePoller();
    NoteClosedPort(m_handle);
    return TRUE;
  }

  bool Post(const Packet& packet) {
    bool notify = false;
    Waiter* handOff = nullptr;
    std::shared_ptr<PipeWaitSet> wake;
    bool own = false;
    bool watch = false;
    bool poller = false;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (m_closed) return false;
      m_queue.push_back(packet);
      if (t_worker.dispatching == this) {
        own = true;
        ++m_unannounced;
        watch = WatchLocked();
      } else if (!m_pipes && Reactor::ServingFor() == this) {
        // A worker of the port waited for the socket's readiness: it takes
        // this packet once it has taken up the reports, and hands on what
        // it leaves behind.
        ++m_unannounced;
      } else if (!m_pipes) {
        handOff = TakeWaiterLocked();
        // With nobody idle on the queue, the worker waiting for socket
        // readiness comes back for it.
        poller = !handOff && m_socketPoller;
      } else {
        // The poller itself takes its packets once its wait returns; those
        // it leaves behind go to idle workers then (a wait can complete
        // several pipes, and the poller takes one packet at a time).
        const bool fromPoller = m_polling && m_poller == std::this_thread::get_id();
        if (fromPoller) ++m_unannounced;
        notify = !fromPoller && m_idle > m_signalled;
        if (notify) ++m_signalled;
        else if (m_polling && !fromPoller) wake = m_pipes;
      }
    }
    if (handOff) {
      handOff->Wake();
      NoteHandOff();
    }
    if (notify) m_ready.notify_one();
    if (wake) wake->Wake();
    if (poller) Reactor::Get().WakePoller();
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
    bool poller;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      idle = TakeIdleLocked();
      poller = m_socketPoller;
    }
    // Workers already waiting move on to the pipes' way of waiting.
    for (Waiter* w : idle) w->Wake();
    m_ready.notify_all();
    if (poller) Reactor::Get().WakePoller();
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
      return m_waiters.size() + static_cast<size_t>(m_idle) + (m_polling ? 1 : 0) + (m_socketPoller ? 1 : 0) >=
             count;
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
    bool socketPoller = false;
    void Run() {
      for (Waiter* w : waiters) w->Wake();
      if (pipes) pipes->Wake();
      if (socketPoller) Reactor::Get().WakePoller();
    }
  };

  void AnnounceLocked(Wakes& wakes) {
    size_t n = std::min<size_t>(m_unannounced, m_queue.size());
    m_unannounced = 0;
    if (!m_pipes) {
      for (Waiter* w; n > 0 && (w = TakeWaiterLocked()); --n) wakes.waiters.push_back(w);
      // The worker waiting for socket readiness takes the rest.
      wakes.socketPoller = n > 0 && m_socketPoller;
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
      const auto now = Clock::now();
      if (!infinite && now >= deadline) return false;
      if (!m_socketPoller) {
        // One worker at a time waits for socket readiness, should that
        // wait be vacant; the others wait on the queue.
        DWORD left = INFINITE;
        if (!infinite) left = static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
        m_socketPoller = true;
        m_idleChanged.notify_all();
        guard.unlock();
        const bool polled = Reactor::Get().PollAsWorker(this, left);
        guard.lock();
        m_socketPoller = false;
        if (polled) continue;
        if (m_closed || !m_queue.empty() || m_pipes) break;
      }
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
  bool m_socketPoller = false;           // a worker tries or holds the wait for socket readiness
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

bool PostToPort(PortObject& port, const Packet& packet) { return port.Post(packet); }

bool TickPort(PortObject& port) { return port.Tick(); }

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

}  // namespace Platform::NetCore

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
    auto source = Platform::LookupHandleAs<Platform::CompletionSource>(fileHandle);
    std::weak_ptr<PortObject> weak = port;
    const bool associated = source ? source->AssociateCompletionSink(
                                         [weak, completionKey](DWORD bytes, OVERLAPPED* overlapped, DWORD error,
                                                               DWORD status) {
                                           auto p = weak.lock();
                                           return p && p->Post({completionKey, bytes, overlapped, error, status});
                                         })
                            : Platform::IsPipeHandle(fileHandle)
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
  if (!object->Post({completionKey, bytesTransferred, overlapped, 0, 0, true})) {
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
  if (packet.overlapped && !packet.posted) {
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
    if (p.overlapped && !p.posted) {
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
