#include "Platform/Net/CompletionPort.h"

#include <poll.h>
#include <sys/eventfd.h>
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

// The eventfds of waiters whose threads ended. They are never closed: a
// wake that comes after its waiter's thread ended writes to one of these,
// never to a descriptor the process opened for something else meanwhile.
std::mutex g_wakeFdsLock;
std::vector<int>& FreeWakeFds() {
  static auto* fds = new std::vector<int>;
  return *fds;
}

int TakeWakeFd() {
  {
    std::lock_guard<std::mutex> guard(g_wakeFdsLock);
    std::vector<int>& fds = FreeWakeFds();
    if (!fds.empty()) {
      const int fd = fds.back();
      fds.pop_back();
      return fd;
    }
  }
  return ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

void ReturnWakeFd(int fd) {
  std::lock_guard<std::mutex> guard(g_wakeFdsLock);
  FreeWakeFds().push_back(fd);
}

}  // namespace

// An idle worker of a port without pipes. Each thread has one; a wake-up
// that arrives late (after the worker left on its own) only makes a later
// wait look again.
struct Waiter {
  std::atomic<uint32_t> woken{0};
  // The helper's record while it waits as one (under the port's lock while listed).
  Platform::PortHelpSlot::Helper* helper = nullptr;
  // It waits on its own socket too (WaitOnSocket), and is woken through
  // its eventfd then. A wake that finds the other way taken only makes a
  // later wait look again.
  std::atomic<bool> onSocket{false};
  int wakeFd = -1;

  ~Waiter() {
    if (wakeFd >= 0) ReturnWakeFd(wakeFd);
  }

  void Wake() {
    if (onSocket.load(std::memory_order_acquire)) {
      uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof(one));
      return;
    }
    ::syscall(SYS_futex, &woken, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }

  // The eventfd, taken on first use; -1 when none can be made.
  int WakeFd() {
    if (wakeFd < 0) wakeFd = TakeWakeFd();
    return wakeFd;
  }

  // Until woken, `fd` reports (what it reports is answered) or `deadline`.
  short WaitOnSocket(int fd, bool infinite, Clock::time_point deadline) {
    pollfd fds[2] = {{fd, POLLIN | POLLRDHUP, 0}, {wakeFd, POLLIN, 0}};
    while (woken.load(std::memory_order_acquire) == 0) {
      timespec left{};
      if (!infinite) {
        const auto now = Clock::now();
        if (now >= deadline) return 0;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
        left.tv_sec = static_cast<time_t>(ns / 1000000000);
        left.tv_nsec = static_cast<long>(ns % 1000000000);
      }
      if (::ppoll(fds, 2, infinite ? nullptr : &left, nullptr) < 0) continue;
      if (fds[1].revents) {
        uint64_t value;
        [[maybe_unused]] ssize_t n = ::read(wakeFd, &value, sizeof(value));
      }
      if (fds[0].revents) return fds[0].revents;
    }
    return 0;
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

}  // namespace Platform::NetCore

struct Platform::PortHelpSlot::Helper {
  NetCore::PortObject* port;
  NetCore::Waiter* waiter;
  bool polling = false;  // waits for socket readiness (under the port's lock)
  // Queued packets kept for it, which workers leave alone (under the port's lock).
  size_t promised = 0;
  ULONG_PTR key = 0;  // whose packets bring its outcome (0: not known)
  // The socket whose receive brings it, which it waits on itself (null: none).
  std::shared_ptr<NetCore::SocketObject> socket{};
  bool noted = false;  // counted by the reactor as a helper (Reactor::NoteHelper)
  // A packet of `key` its own thread completed while it took up its
  // socket's readiness, which it takes next without the port's queue (its
  // thread only).
  bool handed = false;
  NetCore::Packet handedPacket{};
};

namespace Platform::NetCore {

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
//
// A thread waiting for an outcome (Platform::HelpPort) joins the idle
// workers meanwhile: it is the first woken for a packet, takes the wait for
// socket readiness before any worker, and handles what it takes, except the
// packets its handler refuses, which go to a queue that only workers take
// from. Ports with pipes are not helped.
class PortObject : public KernelObject {
 public:
  BOOL Close() override {
    std::shared_ptr<PipeWaitSet> pipes;
    std::vector<Waiter*> idle;
    bool poller;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_closed = true;
      m_closedSeen.store(true, std::memory_order_release);
      m_queue.clear();
      m_workerQueue.clear();
      m_promised = 0;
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
    if (Platform::PortHelpSlot::Helper* helper = t_worker.helper;
        helper && helper->port == this && t_worker.dispatching != this && helper->key != 0 &&
        helper->key == packet.key && !helper->handed) {
      // The helper waiting for this outcome took up its own socket's
      // readiness: it takes the packet when it looks next (before its
      // queue), and hands it to the queue should it leave first.
      helper->handedPacket = packet;
      helper->handed = true;
      return true;
    }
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
        if (t_worker.helper) PromiseLocked(*t_worker.helper);
        watch = WatchLocked();
      } else if (!m_pipes && t_worker.helper && t_worker.helper->port == this && t_worker.helper->key != 0 &&
                 t_worker.helper->key == packet.key) {
        // The helper waiting for this outcome took up its own socket's
        // readiness: it takes the packet when it looks at the queue next.
        ForgetWaiterLocked(*t_worker.helper->waiter);
        PromiseLocked(*t_worker.helper);
      } else if (!m_pipes && (handOff = TakeOwnerLocked(packet.key))) {
        // The helper waiting for this session's outcome takes its packet
        // itself: any other thread would only hand the outcome on to it.
      } else if (!m_pipes && m_pollerHelper && m_pollerHelper->key != 0 && m_pollerHelper->key == packet.key) {
        // Its owner holds the wait for socket readiness: it looks at the
        // queue once that wait ends (at once when it takes up the reports).
        PromiseLocked(*m_pollerHelper);
        poller = t_worker.helper != m_pollerHelper;
      } else if (!m_pipes && Reactor::ServingFor() == this && !HelperWaitsLocked()) {
        // A worker of the port waited for the socket's readiness: it takes
        // this packet once it has taken up the reports, and hands on what
        // it leaves behind. A helper waiting on the queue is woken instead:
        // it may be its response.
        ++m_unannounced;
        if (t_worker.helper) PromiseLocked(*t_worker.helper);
      } else if (!m_pipes && m_pollerHelper && !HelperWaitsLocked()) {
        // A helper tries or holds the wait for socket readiness: it looks at
        // the queue once that wait ends.
        ++m_unannounced;
        PromiseLocked(*m_pollerHelper);
        poller = true;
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

  // Platform::HelpPort.
  DWORD Help(Platform::PortHelpSlot& slot, DWORD milliseconds, const Platform::PortHelpHandler& handler) {
    if (t_worker.dispatching || t_worker.helping) return ERROR_NOT_SUPPORTED;
    HandOnOwed();
    Platform::PortHelpSlot::Helper helper{this, &ThisThreadsWaiter()};
    helper.key = handler.key;
    if (handler.socket && helper.key != 0 && helper.waiter->WakeFd() >= 0)
      helper.socket = LookupHandleAs<SocketObject>(handler.socket);
    if (!slot.Attach(&helper)) return 0;
    t_worker.helping = &slot;
    t_worker.helper = &helper;
    const bool infinite = milliseconds == INFINITE;
    const auto deadline = Clock::now() + std::chrono::milliseconds(infinite ? 0 : milliseconds);
    DWORD r;
    Packet packet{};
    while ((r = NextForHelper(slot, helper, infinite, deadline, &packet)) == kTaken) {
      if (handler.accepts && !handler.accepts(handler.context, packet.key)) {
        PassOn(packet);
        continue;
      }
      t_worker.dispatching = this;
      BOOL ok = TRUE;
      if (packet.overlapped && !packet.posted) {
        packet.overlapped->Internal = packet.status;
        packet.overlapped->InternalHigh = packet.bytes;
      }
      if (packet.error != 0) {
        SetLastError(packet.error);
        ok = FALSE;
      }
      handler.handle(handler.context, ok, packet.bytes, packet.key, packet.overlapped);
      t_worker.dispatching = nullptr;
    }
    t_worker.helping = nullptr;
    t_worker.helper = nullptr;
    if (helper.noted) Reactor::Get().NoteHelper(false);
    slot.Detach();
    // Whatever waits in the queue now (packets kept for this thread, or
    // that it was woken for) goes to idle workers. None was kept for it
    // once it left its waits (only it promises packets to itself then) and
    // none handed to it: nothing to hand on.
    if (t_worker.owed.get() == this) t_worker.owed.reset();
    if (helper.promised == 0 && !helper.handed) return r;
    Wakes wakes;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (helper.handed && !m_closed) m_queue.push_back(helper.handedPacket);
      helper.handed = false;
      m_promised -= std::min(m_promised, helper.promised);
      helper.promised = 0;
      // Those kept for other helpers are theirs: they were woken for them.
      m_unannounced = m_queue.size() > m_promised ? m_queue.size() - m_promised : 0;
      if (m_unannounced > 0) AnnounceLocked(wakes);
    }
    wakes.Run();
    return r;
  }

  // Ends the wait of a helper whose outcome came in (under its slot's lock).
  // A helper told on its own thread (by the packet it handles) does not
  // wait: it finds the outcome when it looks next.
  void WakeHelper(Platform::PortHelpSlot::Helper& helper) {
    if (t_worker.helper == &helper) return;
    Waiter* woken = nullptr;
    bool poller = false;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      auto it = std::find(m_waiters.begin(), m_waiters.end(), helper.waiter);
      if (it != m_waiters.end()) {
        m_waiters.erase(it);
        woken = helper.waiter;
        woken->woken.store(1, std::memory_order_release);
      } else {
        poller = helper.polling;
      }
    }
    if (woken) woken->Wake();
    if (poller) Reactor::Get().WakePoller();
  }

  std::weak_ptr<PortObject> m_self;
  UINT_PTR m_handle = 0;

  // Close was called (m_closed without the port's lock).
  bool ClosedSeen() const { return m_closedSeen.load(std::memory_order_acquire); }

 private:

  // The calling thread's part in the port it works for.
  struct WorkerState {
    const PortObject* dispatching = nullptr;  // whose packet it handles
    std::shared_ptr<PortObject> owed;         // the port its own packets sit in
    const Platform::PortHelpSlot* helping = nullptr;  // what it helps a port for
    Platform::PortHelpSlot::Helper* helper = nullptr;  // its record meanwhile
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
      // A packet whose owner waits wakes that owner.
      for (auto p = m_queue.begin(); n > 0 && p != m_queue.end(); ++p) {
        if (Waiter* w = TakeOwnerLocked(p->key)) {
          wakes.waiters.push_back(w);
          --n;
        }
      }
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
    while (n < count && !m_workerQueue.empty()) {
      packets[n++] = m_workerQueue.front();
      m_workerQueue.pop_front();
    }
    while (n < count && m_queue.size() > m_promised) {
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

  static Waiter& ThisThreadsWaiter() {
    thread_local Waiter waiter;
    return waiter;
  }

  // The most recently idle helper, else the most recently idle worker (its
  // cache is the warmest), told it is woken; null when none is idle. A
  // packet a helper passed on goes to a worker only.
  Waiter* TakeWaiterLocked(bool workerOnly = false) {
    if (m_waiters.empty()) return nullptr;
    auto it = m_waiters.end();
    for (auto i = m_waiters.rbegin(); i != m_waiters.rend(); ++i) {
      if (((*i)->helper != nullptr) != workerOnly) {
        it = std::prev(i.base());
        break;
      }
    }
    if (it == m_waiters.end()) {
      if (workerOnly) return nullptr;
      it = std::prev(m_waiters.end());
    }
    Waiter* w = *it;
    m_waiters.erase(it);
    w->woken.store(1, std::memory_order_release);
    // A packet a helper is woken for is kept for it.
    if (w->helper) PromiseLocked(*w->helper);
    return w;
  }

  // The idle helper waiting for the outcome that packets of `key` bring,
  // told it is woken and the packet kept for it; null when none waits.
  Waiter* TakeOwnerLocked(ULONG_PTR key) {
    if (key == 0) return nullptr;
    auto it = std::find_if(m_waiters.begin(), m_waiters.end(),
                           [key](const Waiter* w) { return w->helper && w->helper->key == key; });
    if (it == m_waiters.end()) return nullptr;
    Waiter* w = *it;
    m_waiters.erase(it);
    w->woken.store(1, std::memory_order_release);
    PromiseLocked(*w->helper);
    return w;
  }

  void PromiseLocked(Platform::PortHelpSlot::Helper& helper) {
    ++helper.promised;
    ++m_promised;
  }

  // Queued packets a worker may take: those not kept for a helper.
  bool WorkForWorkersLocked() const { return m_queue.size() > m_promised || !m_workerQueue.empty(); }

  bool HelperWaitsLocked() const {
    return std::any_of(m_waiters.begin(), m_waiters.end(), [](const Waiter* w) { return w->helper != nullptr; });
  }

  static constexpr DWORD kTaken = ~static_cast<DWORD>(0);

  // The helper's next packet (kTaken), or why it leaves: 0 told, WAIT_TIMEOUT,
  // ERROR_ABANDONED_WAIT_0, ERROR_NOT_SUPPORTED (pipes joined).
  DWORD NextForHelper(const Platform::PortHelpSlot& slot, Platform::PortHelpSlot::Helper& helper, bool infinite,
                      Clock::time_point deadline, Packet* packet) {
    // Told while it handled its last packet: the outcome is in.
    if (slot.Told()) return 0;
    Wakes wakes;
    std::unique_lock<std::mutex> guard(m_lock);
    Waiter& w = *helper.waiter;
    for (;;) {
      if (m_closed) return ERROR_ABANDONED_WAIT_0;
      if (slot.Told()) return 0;
      if (m_pipes) return ERROR_NOT_SUPPORTED;
      if (helper.handed) {
        *packet = helper.handedPacket;
        helper.handed = false;
        ++m_takes;
        return kTaken;
      }
      if (!m_queue.empty()) {
        // Its own session's packet first.
        auto it = m_queue.begin();
        if (helper.key != 0) {
          auto own = std::find_if(m_queue.begin(), m_queue.end(),
                                  [&](const Packet& p) { return p.key == helper.key; });
          if (own != m_queue.end()) it = own;
        }
        *packet = *it;
        m_queue.erase(it);
        if (helper.promised > 0) {
          --helper.promised;
          --m_promised;
        }
        ++m_takes;
        if (m_unannounced > 0) {
          if (m_queue.empty()) m_unannounced = 0;
          else AnnounceLocked(wakes);
        }
        guard.unlock();
        wakes.Run();
        return kTaken;
      }
      const auto now = Clock::now();
      if (!infinite && now >= deadline) return WAIT_TIMEOUT;
      DWORD left = INFINITE;
      if (!infinite) left = static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
      if (helper.socket) {
        switch (WaitOnOwnSocket(guard, helper, infinite, deadline)) {
          case OwnSocketWait::kWaited:
            continue;
          case OwnSocketWait::kNone:
            // Not its receive (any longer): the common ways from now on.
            helper.socket.reset();
            continue;
        }
      }
      if (!helper.noted) {
        // The reactor counts the helpers that may want the common wait.
        guard.unlock();
        Reactor::Get().NoteHelper(true);
        helper.noted = true;
        guard.lock();
        continue;
      }
      bool yield = false;
      if (!m_socketPoller) {
        m_socketPoller = true;
        m_pollerHelper = &helper;
        helper.polling = true;
        m_idleChanged.notify_all();
        const uint64_t wakes = Reactor::Get().PollerWakes();
        guard.unlock();
        const bool polled = Reactor::Get().PollAsWorker(this, left, wakes, true);
        guard.lock();
        m_socketPoller = false;
        m_pollerHelper = nullptr;
        helper.polling = false;
        if (polled || m_closed || !m_queue.empty() || slot.Told()) continue;
      } else {
        // A worker of this port holds the wait for socket readiness: it
        // gives it up, and this thread takes it when it next looks.
        yield = !m_pollerHelper;
      }
      w.woken.store(0, std::memory_order_relaxed);
      w.helper = &helper;
      m_waiters.push_back(&w);
      m_idleChanged.notify_all();
      guard.unlock();
      if (yield) Reactor::Get().WakePoller();
      w.Wait(infinite, deadline);
      guard.lock();
      if (w.woken.load(std::memory_order_relaxed) == 0) {
        auto it = std::find(m_waiters.begin(), m_waiters.end(), &w);
        if (it != m_waiters.end()) m_waiters.erase(it);
      }
    }
  }

  enum class OwnSocketWait { kWaited, kNone };

  // The helper waits for its own socket's readiness, listed among the idle
  // workers meanwhile (a packet or its outcome wakes it through its
  // eventfd), and takes up what the socket reports itself, so that its
  // response costs no other thread's wake-up. Called and left under the
  // port's lock, which it leaves meanwhile (the socket's comes first).
  OwnSocketWait WaitOnOwnSocket(std::unique_lock<std::mutex>& guard, Platform::PortHelpSlot::Helper& helper,
                                bool infinite, Clock::time_point deadline) {
    Waiter& w = *helper.waiter;
    w.woken.store(0, std::memory_order_relaxed);
    w.helper = &helper;
    w.onSocket.store(true, std::memory_order_release);
    m_waiters.push_back(&w);
    m_idleChanged.notify_all();
    guard.unlock();
    int fd = -1;
    const Reactor::OwnWait begun = Reactor::BeginOwnWait(*helper.socket, this, helper.key, w.wakeFd, &fd);
    if (begun == Reactor::OwnWait::kWait) {
      const short events = w.WaitOnSocket(fd, infinite, deadline);
      Reactor::EndOwnWait(*helper.socket, events);
    }
    guard.lock();
    w.onSocket.store(false, std::memory_order_release);
    ForgetWaiterLocked(w);
    return begun == Reactor::OwnWait::kNone ? OwnSocketWait::kNone : OwnSocketWait::kWaited;
  }

  // Takes a waiter nobody woke off the idle list.
  void ForgetWaiterLocked(Waiter& w) {
    if (w.woken.load(std::memory_order_relaxed) != 0) return;
    auto it = std::find(m_waiters.begin(), m_waiters.end(), &w);
    if (it == m_waiters.end()) return;
    m_waiters.erase(it);
    w.woken.store(1, std::memory_order_release);
  }

  // A packet the helper does not handle goes to a worker.
  void PassOn(const Packet& packet) {
    Waiter* w = nullptr;
    bool poller = false;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (m_closed) return;
      m_workerQueue.push_back(packet);
      w = TakeWaiterLocked(true);
      poller = !w && m_socketPoller && !m_pollerHelper;
    }
    if (w) w->Wake();
    if (poller) Reactor::Get().WakePoller();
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
    while (!m_closed && !WorkForWorkersLocked() && !m_pipes) {
      const auto now = Clock::now();
      if (!infinite && now >= deadline) return false;
      if (!m_socketPoller) {
        // One worker at a time waits for socket readiness, should that
        // wait be vacant; the others wait on the queue.
        DWORD left = INFINITE;
        if (!infinite) left = static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
        m_socketPoller = true;
        m_idleChanged.notify_all();
        const uint64_t wakes = Reactor::Get().PollerWakes();
        guard.unlock();
        const bool polled = Reactor::Get().PollAsWorker(this, left, wakes);
        guard.lock();
        m_socketPoller = false;
        if (polled) continue;
        if (m_closed || WorkForWorkersLocked() || m_pipes) break;
      }
      w.woken.store(0, std::memory_order_relaxed);
      w.helper = nullptr;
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
  std::deque<Packet> m_workerQueue;      // packets a helper passed on, for workers only
  bool m_closed = false;
  std::atomic<bool> m_closedSeen{false};
  std::shared_ptr<PipeWaitSet> m_pipes;  // made when the first pipe joins
  bool m_polling = false;                // a worker waits on m_pipes
  bool m_socketPoller = false;           // a worker tries or holds the wait for socket readiness
  Platform::PortHelpSlot::Helper* m_pollerHelper = nullptr;  // that worker, when a helper
  size_t m_promised = 0;                 // queued packets kept for helpers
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

void Platform::PortHelpSlot::Tell() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_told.store(true, std::memory_order_release);
  if (m_helper) m_helper->port->WakeHelper(*m_helper);
}

void Platform::PortHelpSlot::Reset() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_told.store(false, std::memory_order_release);
}

bool Platform::PortHelpSlot::Attach(Helper* helper) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_told.load(std::memory_order_acquire)) return false;
  m_helper = helper;
  return true;
}

void Platform::PortHelpSlot::Detach() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_helper = nullptr;
}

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

DWORD Platform::HelpPort(HANDLE port, PortHelpSlot& slot, DWORD milliseconds, const PortHelpHandler& handler) {
  // A waiting thread mostly helps the port it helped last: that port is
  // found again without the handle table, whose lock and the port's
  // reference every waiter would otherwise share. The cache does not keep
  // the port alive, and a closed port is looked up as before.
  thread_local struct {
    HANDLE handle = nullptr;
    std::weak_ptr<PortObject> port;
  } last;
  std::shared_ptr<PortObject> object;
  if (last.handle == port) object = last.port.lock();
  if (!object || object->ClosedSeen()) {
    object = PortFor(port);
    if (!object) {
      last = {};
      return GetLastError();
    }
    last.handle = port;
    last.port = object;
  }
  return object->Help(slot, milliseconds, handler);
}
