/*
 * Completes pending receives and sends on sockets and posts the results to their completion ports.
 * Sockets sit edge-triggered in m_epoll, and one thread at a time holds the wait on it: the loop's
 * own thread, or a worker in PollAsWorker. PollSockets turns reports into Ready entries, and Serve
 * runs TryRecv or TrySend through Progress, which ends in Complete. The loop also expires
 * deadlines, looks at watched ports and takes up a wait left vacant. A socket's lock comes before
 * m_lock: NoteDeadline takes m_lock under it, so no socket lock may be taken while m_lock is held.
 */
#include "Platform/Net/Reactor.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <thread>

#include "Platform/Net/CompletionPort.h"
#include "Platform/Net/IoCompletionPort.h"
#include "Platform/Net/WsaErrors.h"

namespace Platform::NetCore {

namespace {

// Keys of the loop's own epoll set; the sockets' set keys its wake-up 0.
constexpr UINT64 kLoopWake = 0;
constexpr UINT64 kVacancyTimer = 1;
constexpr UINT64 kSockets = 2;
constexpr UINT64 kOwnedTimer = 3;

// Set just around PollSockets in PollAsWorker and null otherwise, so code reached from Serve can
// tell which port's worker is running it.
thread_local const PortObject* t_servingFor = nullptr;
// Packets the calling thread handed to another thread while taking up reports.
thread_local int t_handOffs = 0;

// One buffer goes through recv and send, which spare the kernel the
// message header.
ssize_t ReceiveInto(int fd, std::vector<iovec>& buffers, int flags) {
  if (buffers.size() == 1) return ::recv(fd, buffers[0].iov_base, buffers[0].iov_len, flags);
  msghdr msg{};
  msg.msg_iov = buffers.data();
  msg.msg_iovlen = buffers.size();
  return ::recvmsg(fd, &msg, flags);
}

ssize_t SendFrom(int fd, std::vector<iovec>& buffers, int flags) {
  if (buffers.size() == 1) return ::send(fd, buffers[0].iov_base, buffers[0].iov_len, flags);
  msghdr msg{};
  msg.msg_iov = buffers.data();
  msg.msg_iovlen = buffers.size();
  return ::sendmsg(fd, &msg, flags);
}

// The descriptor must be non-blocking: the loop ends when a read finds nothing. Left undrained, it
// would make every later epoll_wait return at once, as the wake-ups and timers are
// level-triggered.
void DrainFd(int fd) {
  uint64_t value;
  while (::read(fd, &value, sizeof(value)) > 0) {
  }
}

}  // namespace

// Counts for the calling thread; PollSockets zeroes the count before Serve and reads it
// afterwards.
void NoteHandOff() { ++t_handOffs; }

Reactor& Reactor::Get() {
  static Reactor* reactor = new Reactor;  // lives until the process ends
  return *reactor;
}

// The map's shared_ptr keeps the socket alive until Untrack, since epoll itself carries just the
// id. The first socket or watched port starts the loop's thread.
void Reactor::Track(const std::shared_ptr<SocketObject>& socket) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_sockets[socket->id] = socket;
  if (!m_started) {
    m_started = true;
    std::thread([this] { Loop(); }).detach();
  }
}

// Reports already fetched for this id find no entry in CollectLocked and are dropped. An id still
// in m_owned may stay there, as ReleaseOwned skips ids it cannot find.
void Reactor::Untrack(SocketObject& socket) {
  if (socket.registered) {
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, socket.fd, nullptr);
    socket.registered = false;
  }
  std::lock_guard<std::mutex> guard(m_lock);
  m_sockets.erase(socket.id);
  m_deadlines.erase(socket.id);
}

// The first call adds the socket with its reads watched. Later calls change the set just when a
// waiting send is not watched yet; the change makes epoll look again, so room that is there
// already is reported too.
void Reactor::Register(SocketObject& socket) {
  if (socket.closed) return;
  if (!socket.registered) {
    Report(socket, EPOLL_CTL_ADD, true);
    socket.registered = true;
  } else if (socket.sendOp.active && !socket.watchingWrites) {
    Report(socket, EPOLL_CTL_MOD, socket.watchingReads);
  }
}

// Does nothing when the state is already as asked, which saves the system call. Turning reads back
// on also reports data that came while they were off.
void Reactor::WatchReads(SocketObject& socket, bool watch) {
  if (!socket.registered || socket.closed || socket.watchingReads == watch) return;
  Report(socket, EPOLL_CTL_MOD, watch);
}

void Reactor::Report(SocketObject& socket, int operation, bool reads) {
  epoll_event ev{};
  // Writes only while a send waits: a change of the set looks at the
  // socket again, and the room an idle socket always has would be reported.
  const bool writes = socket.sendOp.active;
  // With EPOLLET a report comes once per change, so the socket's readable flag has to remember it.
  // Errors and hang-ups are reported by epoll even with both reads and writes off.
  ev.events = (reads ? EPOLLIN | EPOLLRDHUP : 0) | (writes ? static_cast<uint32_t>(EPOLLOUT) : 0u) | EPOLLET;
  ev.data.u64 = socket.id;
  ::epoll_ctl(m_epoll, operation, socket.fd, &ev);
  socket.watchingReads = reads;
  socket.watchingWrites = writes;
}

// Expects the socket's lock to be held. A notedDeadline of max means that the loop holds none for
// this socket. If 5 s is noted and a renewal moves the deadline to 8 s, the early return skips
// m_lock; at 5 s the loop finds nothing expired and notes 8 s itself.
void Reactor::NoteDeadline(SocketObject& socket) {
  bool wake = false;
  if (!socket.closed && socket.notedDeadline != Clock::time_point::max()) {
    // A deadline the loop holds already, no later than this one, has it
    // look at the socket then and note the next one.
    Clock::time_point next = Clock::time_point::max();
    for (const PendingOp* op : {&socket.recvOp, &socket.sendOp}) {
      if (op->active && op->hasDeadline) next = std::min(next, op->deadline);
    }
    if (next != Clock::time_point::max() && socket.notedDeadline <= next) return;
  }
  {
    std::lock_guard<std::mutex> guard(m_lock);
    Clock::time_point next = Clock::time_point::max();
    for (const PendingOp* op : {&socket.recvOp, &socket.sendOp}) {
      if (op->active && op->hasDeadline) next = std::min(next, op->deadline);
    }
    if (socket.closed || next == Clock::time_point::max()) {
      m_deadlines.erase(socket.id);
      socket.notedDeadline = Clock::time_point::max();
      return;
    }
    m_deadlines[socket.id] = next;
    socket.notedDeadline = next;
    // Changes of the epoll set reach a running epoll_wait by themselves;
    // the loop is woken only when it sleeps past the deadline.
    wake = next < m_sleepsUntil;
    // Marks the loop as already woken, so further deadlines noted before it runs do not write to
    // the eventfd again.
    if (wake) m_sleepsUntil = Clock::time_point::min();
  }
  if (wake) Wake();
}

// Pushes back the deadlines of both directions once data has moved, but just those with less than
// half their time left, so a busy socket does not note a new one for each piece. With a timeout of
// 10 s, 6 s left stays as it is, while 4 s left becomes 10 s again.
void Reactor::Renew(SocketObject& socket) {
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

void Reactor::Wake() {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(m_wake, &one, sizeof(one));
}

void Reactor::WakePoller() {
  // Raised before the write: a thread that read the count earlier sees the difference in
  // PollAsWorker, even when another poller has drained the eventfd meanwhile.
  m_pollerWakes.fetch_add(1, std::memory_order_acq_rel);
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(m_pollerWake, &one, sizeof(one));
}

const PortObject* Reactor::ServingFor() { return t_servingFor; }

// Fires once, as no interval is set, and 0 disarms the timer. The time must stay below 1000 ms,
// because tv_nsec has to be less than a full second.
void Reactor::ArmVacancy(int milliseconds) {
  itimerspec spec{};
  spec.it_value.tv_nsec = milliseconds * 1000000L;
  ::timerfd_settime(m_vacancy, 0, &spec, nullptr);
}

// Looks the sockets up under m_lock but serves them without it, as Serve takes their own locks. A
// failed epoll_wait gives n = -1 and so no entries. True means that a packet went to another
// thread.
bool Reactor::PollSockets(int timeout) {
  epoll_event events[64];
  thread_local std::vector<Ready> ready;
  int n = ::epoll_wait(m_epoll, events, 64, timeout);
  bool woken;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    woken = CollectLocked(events, n, ready);
  }
  if (woken) DrainFd(m_pollerWake);
  t_handOffs = 0;
  Serve(ready);
  return t_handOffs > 0;
}

void Reactor::SetHolderLocked(Holder holder) {
  m_holder = holder;
  const bool watch = holder == Holder::kLoop;
  // Going between vacant and worker needs no system call, as the loop ignores the sockets in both.
  // Were they still watched then, the loop's epoll_wait would wake for reports that belong to the
  // holder.
  if (watch == m_loopWatchesSockets) return;
  epoll_event e{};
  e.events = watch ? static_cast<uint32_t>(EPOLLIN) : 0u;
  e.data.u64 = kSockets;
  ::epoll_ctl(m_loopEpoll, EPOLL_CTL_MOD, m_epoll, &e);
  m_loopWatchesSockets = watch;
}

void Reactor::NoteHelper(bool joins) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_helpers += joins ? 1 : -1;
}

// Tries to take the wait on the sockets and serve one round of reports; false means that it was
// not taken. Plain workers stand back while there are helpers.
bool Reactor::PollAsWorker(const PortObject* port, DWORD milliseconds, uint64_t wakes, bool helper) {
  bool took = false;
  bool disarm = false;
  bool yield = false;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!helper && m_helpers > 0) return false;
    // The loop's thread can lose the wait while it sleeps, but not in the middle of PollSockets.
    const bool loopIdle = m_holder == Holder::kLoop && !m_loopServing;
    if (m_holder != Holder::kVacant && !loopIdle) {
      // A worker gives the wait up to a helper once woken.
      yield = helper && m_holder == Holder::kWorker && !m_holderHelps;
    } else {
      took = true;
      disarm = m_holder == Holder::kVacant;
      SetHolderLocked(Holder::kWorker);
      m_holderHelps = helper;
    }
  }
  if (yield) WakePoller();
  if (!took) return false;
  // A helper leaves the timer running: its own leave sets it again, and a
  // look that finds the wait held is harmless.
  if (disarm && !helper) ArmVacancy(0);
  // A wait of INFINITE becomes epoll's -1; other values are capped at INT_MAX, so that none turns
  // negative and waits forever.
  int timeout = milliseconds == INFINITE ? -1 : static_cast<int>(std::min<DWORD>(milliseconds, INT_MAX));
  // Holding the wait now, this thread takes every later wake itself.
  if (PollerWakes() != wakes) timeout = 0;
  t_servingFor = port;
  PollSockets(timeout);
  t_servingFor = nullptr;
  int vacancy = 0;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_holderHelps = false;
    // Other helpers find it with the loop's thread; a lone helper's next
    // wait finds it vacant.
    if (m_helpers > (helper ? 1 : 0)) {
      SetHolderLocked(Holder::kLoop);
    } else {
      SetHolderLocked(Holder::kVacant);
      vacancy = helper ? kHelperVacantMs : kVacantMs;
    }
  }
  // Should nobody take the wait before the timer fires, the loop does. If somebody has, the loop
  // finds it no longer vacant and leaves it alone.
  if (vacancy) ArmVacancy(vacancy);
  return true;
}

void Reactor::Watch(const std::shared_ptr<PortObject>& port) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_watched.push_back(port);
    if (!m_started) {
      m_started = true;
      std::thread([this] { Loop(); }).detach();
    }
    // The loop looks at the watched ports every kLookMs; a new port may bring the next look
    // forward but does not delay it.
    const auto look = Clock::now() + std::chrono::milliseconds(kLookMs);
    if (look < m_nextLook) m_nextLook = look;
    wake = look < m_sleepsUntil;
    if (wake) m_sleepsUntil = Clock::time_point::min();
  }
  if (wake) Wake();
}

void Reactor::Finish(PendingOp& op) {
  op.active = false;
  op.overlapped = nullptr;
  op.buffers.clear();
  op.done = 0;
  op.hasDeadline = false;
}

// The overlapped pointer is saved before Finish clears it, and bytes is a copy, so callers may
// pass op.done. The operation is free again before its packet is posted; without a port nothing is
// posted.
void Reactor::Complete(SocketObject& socket, PendingOp& op, DWORD bytes, DWORD error, DWORD status) {
  OVERLAPPED* overlapped = op.overlapped;
  Finish(op);
  if (socket.port) PostToPort(*socket.port, Packet{socket.key, bytes, overlapped, error, status});
}

// Returns kPending, kDone or an errno value. While the socket is not known to be readable it makes
// no system call. A result of 0 bytes, the end of a stream, counts as done.
int Reactor::TryRecv(SocketObject& socket) {
  PendingOp& op = socket.recvOp;
  if (!socket.readable) return kPending;
  for (;;) {
    ssize_t n = ReceiveInto(socket.fd, op.buffers, MSG_DONTWAIT | op.flags);
    if (n >= 0) {
      op.done = static_cast<DWORD>(n);
      // The receive is about to complete, so the deadline worth renewing here is that of a waiting
      // send.
      if (n > 0 && socket.sendOp.active) Renew(socket);
      // After a large read more is likely to follow: reads go unwatched and readable stays set, so
      // the next receive tries directly, without a report for each arrival. NothingLeft turns the
      // watch on again.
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

// Data arriving between the empty receive and this call is not lost, since watching reads anew
// reports it. While a waiter owns the reads, its own poll sees them instead.
void Reactor::NothingLeft(SocketObject& socket) {
  socket.readable = false;
  if (!socket.ownedReads) Get().WatchReads(socket, true);
}

// A stream that gave 5000 of 8192 bytes asked for has been emptied; a full 8192 may leave more. A
// short datagram says nothing about the next one, a peek removes nothing, and after the peer has
// ended there is still the end to read, with no new report to announce it.
bool Reactor::EmptiedBy(const SocketObject& socket, const PendingOp& op, size_t n) {
  if (!socket.stream || socket.peerEnded || (op.flags & MSG_PEEK)) return false;
  size_t asked = 0;
  for (const iovec& b : op.buffers) asked += b.iov_len;
  return n < asked;
}

// Returns kDone once all buffers are sent; what a partial send managed stays in op.done and in the
// advanced buffers for the next attempt. Empty buffers are dropped first, so a send of nothing is
// done without a system call.
int Reactor::TrySend(SocketObject& socket) {
  PendingOp& op = socket.sendOp;
  for (;;) {
    while (!op.buffers.empty() && op.buffers.front().iov_len == 0) op.buffers.erase(op.buffers.begin());
    if (op.buffers.empty()) return kDone;
    // MSG_NOSIGNAL turns a write to a broken connection into an EPIPE result instead of a SIGPIPE
    // that could end the process.
    ssize_t n = SendFrom(socket.fd, op.buffers, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return kPending;
      return errno;
    }
    op.done += static_cast<DWORD>(n);
    if (n > 0) Renew(socket);
    size_t left = static_cast<size_t>(n);
    // With buffers of 100 and 50 bytes and 120 sent, the first is erased and the second moves on
    // by 20, leaving 30.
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

void Reactor::Progress(SocketObject& socket, PendingOp& op, int (*attempt)(SocketObject&)) {
  int r = attempt(socket);
  if (r == kPending) return;
  if (r == kDone) {
    Complete(socket, op, op.done, 0, 0);
  } else {
    Failure f = CompletionFailure(r);
    Complete(socket, op, op.done, f.error, f.status);
  }
}

// Lets a port's thread wait for one socket on its own descriptor instead of through epoll. The
// caller's picture may be stale, so port, key and pending receive are checked again under the
// lock, and a second waiter is turned away. kServed means that the receive was attempted here,
// kWait that the caller should wait on *fd and then call EndOwnWait.
Reactor::OwnWait Reactor::BeginOwnWait(SocketObject& socket, const PortObject* port, ULONG_PTR key, int wake,
                                       int* fd) {
  std::lock_guard<std::mutex> guard(socket.lock);
  if (socket.closed || socket.port.get() != port || socket.key != key || !socket.recvOp.active ||
      socket.ownWaiterWake >= 0)
    return OwnWait::kNone;
  if (socket.readable) {
    Progress(socket, socket.recvOp, TryRecv);
    return OwnWait::kServed;
  }
  socket.ownedReads = true;
  Get().WatchReads(socket, false);
  socket.ownWaiterWake = wake;
  *fd = socket.fd;
  return OwnWait::kWait;
}

// Takes the events its wait returned. The reads stay owned afterwards, so a next own wait needs no
// change of the epoll set; the socket is listed, once, for the timer to give them back.
void Reactor::EndOwnWait(SocketObject& socket, short events) {
  bool list = false;
  {
    std::lock_guard<std::mutex> guard(socket.lock);
    socket.ownWaiterWake = -1;
    if (socket.closed) return;
    if (events & (POLLIN | POLLRDHUP | POLLERR | POLLHUP)) socket.readable = true;
    if (events & (POLLRDHUP | POLLERR | POLLHUP)) socket.peerEnded = true;
    if (socket.recvOp.active && socket.readable) Progress(socket, socket.recvOp, TryRecv);
    list = socket.ownedReads && !socket.ownedListed;
    socket.ownedListed = socket.ownedListed || list;
  }
  if (list) Get().ListOwned(socket.id);
}

// The first id arms the timer, and those listed before it fires share that one shot.
void Reactor::ListOwned(UINT64 id) {
  bool arm;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_owned.push_back(id);
    arm = !m_ownedArmed;
    m_ownedArmed = true;
  }
  if (arm) {
    itimerspec spec{};
    spec.it_value.tv_nsec = kOwnedVacantMs * 1000000L;
    ::timerfd_settime(m_ownedTimer, 0, &spec, nullptr);
  }
}

void Reactor::ReleaseOwned() {
  std::vector<std::shared_ptr<SocketObject>> owned;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_ownedArmed = false;
    // Counts sockets that are off the list but not yet dealt with, so WaitUntilOwnedReleased does
    // not take the empty list for the end.
    ++m_releasing;
    for (UINT64 id : m_owned) {
      auto it = m_sockets.find(id);
      if (it != m_sockets.end()) owned.push_back(it->second);
    }
    m_owned.clear();
  }
  // A socket whose lock is taken is in use now (mostly by its own waiter,
  // who would keep its reads out anyway): it is looked at again next time,
  // rather than have its user wake this thread when it lets the lock go.
  std::vector<UINT64> busy;
  for (auto& socket : owned) {
    std::unique_lock<std::mutex> guard(socket->lock, std::try_to_lock);
    if (!guard.owns_lock()) {
      busy.push_back(socket->id);
      continue;
    }
    socket->ownedListed = false;
    PutReadsBack(*socket);
  }
  // Listed again before m_releasing drops, so a waiting thread cannot see everything released in
  // between.
  for (UINT64 id : busy) ListOwned(id);
  {
    std::lock_guard<std::mutex> guard(m_lock);
    --m_releasing;
  }
  m_ownedChanged.notify_all();
}

void Reactor::PutReadsBack(SocketObject& socket) {
  // One waiting on it now lists it again when it leaves.
  if (socket.closed || !socket.ownedReads || socket.ownWaiterWake >= 0) return;
  socket.ownedReads = false;
  // Epoll reports the socket's reads again once nothing is known to be left
  // to read (at once, should data have come meanwhile): a receive started
  // later waits for that report.
  if (!socket.readable) WatchReads(socket, true);
}

bool Reactor::WaitUntilOwnedReleased(DWORD milliseconds) {
  std::unique_lock<std::mutex> guard(m_lock);
  return m_ownedChanged.wait_for(guard, std::chrono::milliseconds(milliseconds),
                                 [&] { return m_owned.empty() && !m_ownedArmed && m_releasing == 0; });
}

// The sockets' set is itself a member of the loop's set and shows as readable when it has reports.
// Its wake-up has key 0, so no socket id may be 0.
Reactor::Reactor() {
  m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
  m_pollerWake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = 0;
  ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_pollerWake, &ev);
  m_loopEpoll = ::epoll_create1(EPOLL_CLOEXEC);
  m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  m_vacancy = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  m_ownedTimer = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  const std::pair<int, UINT64> loopFds[] = {
      {m_wake, kLoopWake}, {m_vacancy, kVacancyTimer}, {m_epoll, kSockets}, {m_ownedTimer, kOwnedTimer}};
  for (auto [fd, key] : loopFds) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = key;
    ::epoll_ctl(m_loopEpoll, EPOLL_CTL_ADD, fd, &e);
  }
  m_loopWatchesSockets = true;
}

int Reactor::NextTimeoutLocked(Clock::time_point now) {
  if (m_deadlines.empty() && m_watched.empty()) return -1;
  Clock::time_point next = m_watched.empty() ? Clock::time_point::max() : m_nextLook;
  for (auto& [id, deadline] : m_deadlines) next = std::min(next, deadline);
  if (next <= now) return 0;
  // The cast rounds down, so 2.4 ms left becomes 2 + 1 = 3 ms; without the extra one the loop
  // would wake early and spin until the deadline.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
  return ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
}

bool Reactor::CollectLocked(const epoll_event* events, int n, std::vector<Ready>& ready) {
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

void Reactor::Serve(std::vector<Ready>& ready) {
  for (Ready& r : ready) {
    SocketObject& socket = *r.socket;
    std::lock_guard<std::mutex> guard(socket.lock);
    if (socket.closed) continue;
    // Kept even when no receive is pending, since the report will not be repeated: a receive
    // started later then tries at once. Errors and hang-ups count as readable so that the attempt
    // fetches them.
    if (r.events & (EPOLLIN | EPOLLRDHUP | EPOLLERR | EPOLLHUP)) socket.readable = true;
    if (r.events & (EPOLLRDHUP | EPOLLERR | EPOLLHUP)) socket.peerEnded = true;
    if (socket.recvOp.active && socket.readable) Progress(socket, socket.recvOp, TryRecv);
    if (socket.sendOp.active && (r.events & (EPOLLOUT | EPOLLERR | EPOLLHUP)))
      Progress(socket, socket.sendOp, TrySend);
  }
  ready.clear();
}

void Reactor::Loop() {
  epoll_event events[4];
  std::vector<std::shared_ptr<SocketObject>> expired;
  for (;;) {
    int timeout;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      const Clock::time_point now = Clock::now();
      timeout = NextTimeoutLocked(now);
      // Published under the same lock as the timeout is worked out, so a deadline noted from here
      // on can tell whether the loop would sleep past it.
      m_sleepsUntil = timeout < 0 ? Clock::time_point::max() : now + std::chrono::milliseconds(timeout);
    }
    int n = ::epoll_wait(m_loopEpoll, events, 4, timeout);
    for (int i = 0; i < n; ++i) {
      if (events[i].data.u64 == kLoopWake) DrainFd(m_wake);
      if (events[i].data.u64 == kOwnedTimer) {
        DrainFd(m_ownedTimer);
        ReleaseOwned();
      }
      if (events[i].data.u64 == kVacancyTimer) {
        DrainFd(m_vacancy);
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_holder == Holder::kVacant) SetHolderLocked(Holder::kLoop);
      }
    }
    bool holds;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      // Awake: a deadline noted from now on is seen by the next wait.
      m_sleepsUntil = Clock::time_point::min();
      holds = m_holder == Holder::kLoop;
      // Keeps PollAsWorker from taking the wait until this round is served.
      m_loopServing = holds;
    }
    // Once it has handed a packet to a worker, the worker may take the wait
    // over when it comes back idle; a helper takes it from here anyway.
    if (holds) {
      const bool handedOn = PollSockets(0);
      bool vacated = false;
      {
        std::lock_guard<std::mutex> guard(m_lock);
        m_loopServing = false;
        if (handedOn && m_helpers == 0 && m_holder == Holder::kLoop) {
          SetHolderLocked(Holder::kVacant);
          vacated = true;
        }
      }
      if (vacated) ArmVacancy(kVacantMs);
    }
    const Clock::time_point now = Clock::now();
    {
      std::lock_guard<std::mutex> guard(m_lock);
      // Sockets are just gathered here; their locks are taken after m_lock is let go, to keep the
      // lock order.
      for (auto& [id, deadline] : m_deadlines) {
        if (deadline > now) continue;
        auto it = m_sockets.find(id);
        if (it != m_sockets.end()) expired.push_back(it->second);
      }
      if (!m_watched.empty() && now >= m_nextLook) {
        std::erase_if(m_watched, [](const std::shared_ptr<PortObject>& port) { return !TickPort(*port); });
        m_nextLook = now + std::chrono::milliseconds(kLookMs);
      }
    }
    for (auto& socket : expired) {
      std::lock_guard<std::mutex> guard(socket->lock);
      for (PendingOp* op : {&socket->recvOp, &socket->sendOp}) {
        // Checked again under the socket's lock, as the deadline may have been renewed or the
        // operation completed since. A send reports the bytes already sent, a receive 0.
        if (op->active && op->hasDeadline && op->deadline <= now) {
          Complete(*socket, *op, op == &socket->sendOp ? op->done : 0, kWsaTimedOut, STATUS_IO_TIMEOUT);
        }
      }
      // The deadline held has passed: the next one, if any, replaces it.
      socket->notedDeadline = Clock::time_point::max();
      NoteDeadline(*socket);
    }
    expired.clear();
  }
}

void WatchPort(const std::shared_ptr<PortObject>& port) { Reactor::Get().Watch(port); }

}  // namespace Platform::NetCore

// Gives the socket's reads back to epoll now rather than at the timer's next firing; a handle that
// is not a socket is ignored, and a socket being waited on is left to its waiter.
void Platform::ReportSocketReads(HANDLE handle) {
  auto socket = LookupHandleAs<NetCore::SocketObject>(handle);
  if (!socket) return;
  std::lock_guard<std::mutex> guard(socket->lock);
  NetCore::Reactor::Get().PutReadsBack(*socket);
}

bool Platform::WaitUntilSocketsReported(DWORD milliseconds) {
  return NetCore::Reactor::Get().WaitUntilOwnedReleased(milliseconds);
}
