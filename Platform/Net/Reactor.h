// Internal: the process-wide epoll set that carries out the sockets'
// overlapped operations, and its thread: the operations' deadlines, the
// looks at ports that hold packets nobody was woken for, and the wait for
// socket readiness whenever no idle worker holds it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "Platform/Net/SocketObject.h"

struct epoll_event;

namespace Platform::NetCore {

// Counts a packet the calling thread handed to an idle worker of a port
// without pipes (PortObject::Post), which may take the wait for socket
// readiness over once it is done with it.
void NoteHandOff();

class Reactor {
 public:
  static Reactor& Get();

  // Lock order: a socket's lock, then the reactor's, then a port's. The
  // reactor's lock guards the socket table, the receive deadlines, the
  // loop's sleep and who holds the wait for socket readiness, and is never
  // held across a blocking system call (only epoll_ctl, which changes the
  // loop's set in step with the holder).

  void Track(const std::shared_ptr<SocketObject>& socket);

  // Call under the socket's lock.
  void Untrack(SocketObject& socket);

  // Has epoll report the socket from now on (call under the socket's lock
  // when an operation waits), its writes while a send waits. Reports are
  // edge-triggered: each one tells that data or room may have come, which a
  // pending operation takes up at once and a later receive finds in
  // `readable`, so an operation that waits mostly costs no call to epoll.
  void Register(SocketObject& socket);

  // Whether epoll reports the socket's reads (call under its lock). A
  // stream in full flow is not watched: its next receive finds data anyway,
  // and every arrival would wake the loop for nothing.
  void WatchReads(SocketObject& socket, bool watch);

  // Sets what epoll reports of the socket: its reads with `reads`, its
  // writes while a send waits.
  void Report(SocketObject& socket, int operation, bool reads);

  // Tells the loop the socket's nearest deadline, of its pending receive or
  // send (call under the socket's lock after one changed). A deadline left
  // behind by a finished operation costs the loop one look when it passes;
  // so does one the loop holds already that comes no later than the new
  // one, which then is noted only at that look (most receives of a kept
  // connection take the reactor's lock for no deadline).
  void NoteDeadline(SocketObject& socket);

  // Bytes moved either way renew the deadlines of the socket's pending
  // operations: a connection is idle only when nothing moves. A deadline is
  // renewed once half of its time has gone, so that a connection in full
  // flow rarely touches the loop. Call under the socket's lock.
  static void Renew(SocketObject& socket);

  // Wakes the loop's thread to look at its deadlines and watched ports again.
  void Wake();

  // Looks at the port every kLookMs until its Tick answers false.
  void Watch(const std::shared_ptr<PortObject>& port);

  // Socket readiness is waited for by one thread at a time, preferably an
  // idle worker of a port (leader and followers): the worker that waited
  // takes up the reports itself, so a packet it queues for its own port
  // costs no thread hop. A worker that waited and went to handle what came
  // leaves the wait vacant; the next idle worker takes it, and should none
  // within kVacantMs, the loop's thread does (the only way the wait passes
  // back to it), until it has handed a packet to a worker.
  //
  // A thread that waits for a result and helps its port meanwhile (a
  // helper) comes first: it takes the wait from the loop's thread without
  // waking it, a worker holding the wait is woken to give it up, and while
  // any helper is about, a worker leaving the wait hands it to the loop's
  // thread (where the next helper finds it) and workers do not take it. A
  // helper leaving the wait while no other helps leaves it vacant instead:
  // the thread most likely to want it next is that helper, for its next
  // request, and a response that comes before it is back must not wake the
  // loop's thread for nothing; should it not be back within
  // kHelperVacantMs, the loop's thread takes the wait.
  //
  // One wait of an idle worker (or a helper) of `port` for socket
  // readiness, of at most `milliseconds` (INFINITE for no end), ended early
  // by WakePoller; the reports are taken up before it returns. False at
  // once when another thread holds the wait. `wakes` is PollerWakes() as
  // read when the caller decided to wait (under its port's lock): a wake
  // since then, which another holder may have taken, ends the wait at once.
  bool PollAsWorker(const PortObject* port, DWORD milliseconds, uint64_t wakes, bool helper = false);
  uint64_t PollerWakes() const { return m_pollerWakes.load(std::memory_order_acquire); }
  // A helper starts or ends its help.
  void NoteHelper(bool joins);
  // Ends the current wait for socket readiness (a packet for the waiting
  // worker's port, or its port closed).
  void WakePoller();
  // The thread taking up reports in PollAsWorker: its packets for `port`
  // stay for it (CompletionPort.cpp asks).
  static const PortObject* ServingFor();

  static void Complete(SocketObject& socket, PendingOp& op, DWORD bytes, DWORD error, DWORD status);
  // Ends the operation without a packet.
  static void Finish(PendingOp& op);

  // One attempt at a pending operation: kPending, kDone (bytes in op.done),
  // or the errno of a failure. Completes nothing.
  static constexpr int kPending = -1;
  static constexpr int kDone = 0;
  // A read this large says the stream is in full flow (WatchReads).
  static constexpr size_t kFlowingRead = 16384;

  static int TryRecv(SocketObject& socket);

  // The socket has nothing left to read: whatever comes after this is
  // reported, and a receive waits for that report.
  static void NothingLeft(SocketObject& socket);

  // Whether a read of `n` bytes left the socket with nothing to read that
  // no report is still to tell of. A stream's read stops short of its
  // buffers only when it has taken all that had come; the peer's end is
  // reported once, so after that report the socket stays readable, and a
  // peek leaves its bytes behind.
  static bool EmptiedBy(const SocketObject& socket, const PendingOp& op, size_t n);

  static int TrySend(SocketObject& socket);

  // Runs an attempt from the epoll thread and queues its packet when it ended.
  static void Progress(SocketObject& socket, PendingOp& op, int (*attempt)(SocketObject&));

  // A thread whose outcome the socket's pending receive brings may wait for
  // the socket's readiness itself (a helper of `port` for `key`), rather
  // than have the thread holding the common wait take the report up and
  // wake it with a second hop. While it waits, epoll does not report the
  // socket's reads; `wake` (an eventfd) ends its wait when the socket
  // closes.
  enum class OwnWait {
    kWait,    // *fd is the descriptor to wait on
    kServed,  // the receive was tried at once (data may have come)
    kNone,    // no receive of this port's `key` waits on the socket
  };
  //
  // The socket's reads stay out of epoll's reports after the wait, for its
  // waiter's next request on the connection (a response that comes before
  // that waiter is back waits for it in the socket, rather than wake the
  // common wait's holder), until the loop's next look at such sockets, at
  // most kOwnedVacantMs later, puts them back for those no thread waits on
  // or works on then (one in use is looked at again next time). So its
  // waiter changes epoll's set about once per look, not twice per request.
  static OwnWait BeginOwnWait(SocketObject& socket, const PortObject* port, ULONG_PTR key, int wake, int* fd);
  // Ends it: `events` (poll's) are what the wait found on the descriptor,
  // taken up as epoll's report would be.
  static void EndOwnWait(SocketObject& socket, short events);

 private:
  Reactor();

  static constexpr int kLookMs = 1;
  static constexpr int kVacantMs = 1;
  // A wait a lone helper left: longer than the gap between the requests of
  // a caller that sends one every millisecond.
  static constexpr int kHelperVacantMs = 2;
  // How long at most a socket's reads stay out of the reports for its own
  // waiter's next wait (BeginOwnWait).
  static constexpr int kOwnedVacantMs = 8;

  // Has the loop look at the socket within kOwnedVacantMs.
  void ListOwned(UINT64 id);
  // The loop's look: the listed sockets nobody waits on now are reported
  // again.
  void ReleaseOwned();

 public:
  // Under the socket's lock: its reads are reported again unless its own
  // waiter waits now (Platform::ReportSocketReads).
  void PutReadsBack(SocketObject& socket);
  // Until no socket is listed for the loop's look (Platform::WaitUntilSocketsReported).
  bool WaitUntilOwnedReleased(DWORD milliseconds);

 private:

  enum class Holder { kLoop, kWorker, kVacant };

  // Harvests the readiness reports at hand (`timeout` as epoll_wait's) and
  // takes them up; answers whether any packet went to another thread.
  bool PollSockets(int timeout);
  // The loop's thread takes a wait still vacant then (0: no look).
  void ArmVacancy(int milliseconds);
  // Hands the wait to `holder`; the loop's epoll set reports the sockets
  // only while the loop's thread holds it (call under m_lock).
  void SetHolderLocked(Holder holder);

  int NextTimeoutLocked(Clock::time_point now);

  struct Ready {
    std::shared_ptr<SocketObject> socket;
    uint32_t events;
  };

  // The reported sockets still associated (call under m_lock); whether the
  // wake-up event was among the reports.
  bool CollectLocked(const epoll_event* events, int n, std::vector<Ready>& ready);

  // Takes up the reports: the pending operations they may let on.
  static void Serve(std::vector<Ready>& ready);

  void Loop();

  int m_epoll = -1;     // the sockets, and m_pollerWake
  int m_pollerWake = -1;
  int m_loopEpoll = -1; // the loop's wake-up, the vacancy timer, and m_epoll while the loop holds the wait
  int m_wake = -1;
  int m_vacancy = -1;   // timerfd: the wait stayed vacant too long
  int m_ownedTimer = -1;  // timerfd: the loop's look at m_owned
  std::vector<UINT64> m_owned;  // sockets left out of the reports for their own waiters (under m_lock)
  bool m_ownedArmed = false;    // m_ownedTimer runs (under m_lock)
  int m_releasing = 0;          // the loop's look at them is under way (under m_lock)
  std::condition_variable m_ownedChanged;  // with m_lock: it is over
  Holder m_holder = Holder::kLoop;  // of the wait for socket readiness (under m_lock)
  bool m_holderHelps = false;         // the worker holding it is a helper (under m_lock)
  bool m_loopServing = false;         // the loop's thread takes up reports (under m_lock)
  int m_helpers = 0;                  // threads helping a port now (under m_lock)
  std::atomic<uint64_t> m_pollerWakes{0};  // WakePoller calls so far
  bool m_loopWatchesSockets = false;  // m_epoll reported to the loop (under m_lock)
  bool m_started = false;
  // Until when the loop's epoll_wait sleeps; min() while it is awake.
  Clock::time_point m_sleepsUntil = Clock::time_point::min();
  std::mutex m_lock;
  std::unordered_map<UINT64, std::shared_ptr<SocketObject>> m_sockets;  // the associated ones
  std::unordered_map<UINT64, Clock::time_point> m_deadlines;           // of their pending receives
  std::vector<std::shared_ptr<PortObject>> m_watched;                  // ports holding unannounced packets
  Clock::time_point m_nextLook = Clock::time_point::max();            // of the watched ports
};

}  // namespace Platform::NetCore
