// A thread waiting for an outcome helps the port meanwhile: it handles the
// packet that brings its outcome itself, other packets it takes (or passes
// on) still complete, and when it leaves, on its outcome or its time-out,
// the port goes on working with its workers.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/Net/IoCompletionPort.h"
#include "Platform/Net/Winsock.h"
#include "Platform/Net/tests/support/PortPair.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/Handle.h"

namespace {

using Platform::Testing::Pair;

constexpr DWORD kLimitMs = 5000;
constexpr ULONG_PTR kOwnKey = 1;

// Where and how often each key's packets were handled, by the helper's
// handler or by the port's workers. Whoever handles the own key tells the
// slot set for it, as a request's completion does.
class Handled {
 public:
  void Note(ULONG_PTR key) {
    Platform::PortHelpSlot* tell = nullptr;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_by[key].push_back(std::this_thread::get_id());
      m_changed.notify_all();
      if (key == kOwnKey) tell = m_slot;
    }
    if (tell) tell->Tell();
  }
  void TellOnOwn(Platform::PortHelpSlot* slot) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_slot = slot;
  }
  // The threads that handled `key`, once it was handled `count` times.
  std::vector<std::thread::id> WaitFor(ULONG_PTR key, size_t count = 1) {
    std::unique_lock<std::mutex> guard(m_lock);
    m_changed.wait_for(guard, std::chrono::milliseconds(kLimitMs), [&] { return m_by[key].size() >= count; });
    return m_by[key];
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::map<ULONG_PTR, std::vector<std::thread::id>> m_by;
  Platform::PortHelpSlot* m_slot = nullptr;
};

// Plain workers of the port: they note every packet they take.
class Workers {
 public:
  Workers(HANDLE port, int count, Handled& handled) : m_port(port) {
    for (int i = 0; i < count; ++i) {
      m_threads.emplace_back([this, &handled] {
        for (;;) {
          DWORD bytes = 0;
          ULONG_PTR key = 0;
          OVERLAPPED* overlapped = nullptr;
          if (!GetQueuedCompletionStatus(m_port, &bytes, &key, &overlapped, INFINITE) && !overlapped &&
              GetLastError() == ERROR_ABANDONED_WAIT_0)
            return;
          handled.Note(key);
        }
      });
    }
  }
  ~Workers() {
    CloseHandle(m_port);
    for (std::thread& t : m_threads) t.join();
  }

 private:
  HANDLE m_port;
  std::vector<std::thread> m_threads;
};

// The helper's side: notes what it handles; the own key's packet tells the
// slot; `refused` keys are left to the workers; `then` runs in the handler
// of the own packet before the tell.
struct Helping {
  Platform::PortHelpSlot slot;
  Handled* handled;
  ULONG_PTR refused = 0;
  HANDLE port = nullptr;
  ULONG_PTR postFirst = 0;  // posted by the own packet's handler, before the tell
  // The own key and socket named to HelpPort (the helper waits on it itself).
  SOCKET own = INVALID_SOCKET;
  // What the own packet brought.
  BOOL ok = FALSE;
  DWORD bytes = ~0u;
  DWORD error = 0;

  Platform::PortHelpHandler Handler() {
    Platform::PortHelpHandler handler{
        [](void* self, ULONG_PTR key) { return key != static_cast<Helping*>(self)->refused; },
        [](void* self, BOOL ok, DWORD bytes, ULONG_PTR key, OVERLAPPED*) {
          auto* h = static_cast<Helping*>(self);
          if (key == kOwnKey) {
            h->ok = ok;
            h->bytes = bytes;
            h->error = ok ? 0 : GetLastError();
          }
          h->handled->Note(key);
          if (key != kOwnKey) return;
          if (h->postFirst) PostQueuedCompletionStatus(h->port, 0, h->postFirst, nullptr);
          h->slot.Tell();
        },
        this};
    if (own != INVALID_SOCKET) {
      handler.key = kOwnKey;
      handler.socket = reinterpret_cast<HANDLE>(own);
    }
    return handler;
  }
};

// Runs HelpPort on a thread of its own; Join answers its result.
class Helper {
 public:
  Helper(HANDLE port, Helping& helping, DWORD milliseconds)
      : m_thread([this, port, &helping, milliseconds] {
          m_id = std::this_thread::get_id();
          m_result = Platform::HelpPort(port, helping.slot, milliseconds, helping.Handler());
        }) {}
  DWORD Join() {
    m_thread.join();
    return m_result;
  }
  std::thread::id Id() const { return m_id; }
  ~Helper() {
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  std::thread::id m_id;
  DWORD m_result = ~0u;
  std::thread m_thread;
};

struct OwnCase {
  const char* name;
  int workers;
  bool namesSocket;  // the helper waits on its own socket
};

class HelperOwnCompletion : public ::testing::TestWithParam<OwnCase> {};

// With or without idle workers about, and whether or not the helper waits
// on its own socket, the response the helper waits for is handled on the
// helper's thread.
TEST_P(HelperOwnCompletion, IsHandledOnTheHelpersThread) {
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  ASSERT_NE(port, nullptr);
  Pair pair(port, kOwnKey);
  Handled handled;
  Workers workers(port, GetParam().workers, handled);
  ASSERT_TRUE(Platform::WaitForIdlePortWorkers(port, GetParam().workers, kLimitMs));
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    Helping helping;
    helping.handled = &handled;
    if (GetParam().namesSocket) helping.own = pair.client;
    pair.PostReceive();
    Helper helper(port, helping, kLimitMs);
    ASSERT_TRUE(Platform::WaitForIdlePortWorkers(port, GetParam().workers + 1, kLimitMs));
    ASSERT_EQ(send(pair.server, "r", 1, 0), 1);
    EXPECT_EQ(helper.Join(), 0u);
    const auto by = handled.WaitFor(kOwnKey, round + 1);
    ASSERT_EQ(by.size(), static_cast<size_t>(round + 1));
    EXPECT_EQ(by.back(), helper.Id());
  }
}

INSTANTIATE_TEST_SUITE_P(Workers, HelperOwnCompletion,
                         ::testing::Values(OwnCase{"Alone", 0, false}, OwnCase{"BesideTwoWorkers", 2, false},
                                           OwnCase{"AloneOnItsSocket", 0, true},
                                           OwnCase{"OnItsSocketBesideTwoWorkers", 2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct OtherCase {
  const char* name;
  bool accepted;
  int workers;
};

class HelperOtherPacket : public ::testing::TestWithParam<OtherCase> {};

// Another request's packet that reaches the helper first completes: by the
// helper when its handler accepts it, else by a worker; the helper's own
// completes too (alone, on the helper; beside a worker, on whichever was
// idle when it came).
TEST_P(HelperOtherPacket, StillCompletes) {
  constexpr ULONG_PTR kOther = 2;
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  ASSERT_NE(port, nullptr);
  Pair pair(port, kOwnKey);
  Handled handled;
  Workers workers(port, GetParam().workers, handled);
  ASSERT_TRUE(Platform::WaitForIdlePortWorkers(port, GetParam().workers, kLimitMs));
  Helping helping;
  helping.handled = &handled;
  handled.TellOnOwn(&helping.slot);
  if (!GetParam().accepted) helping.refused = kOther;
  pair.PostReceive();
  Helper helper(port, helping, kLimitMs);
  ASSERT_TRUE(Platform::WaitForIdlePortWorkers(port, GetParam().workers + 1, kLimitMs));
  ASSERT_TRUE(PostQueuedCompletionStatus(port, 0, kOther, nullptr));
  const auto other = handled.WaitFor(kOther);
  ASSERT_EQ(other.size(), 1u);
  if (GetParam().accepted) EXPECT_EQ(other[0], helper.Id());
  else EXPECT_NE(other[0], helper.Id());
  ASSERT_EQ(send(pair.server, "r", 1, 0), 1);
  EXPECT_EQ(helper.Join(), 0u);
  const auto own = handled.WaitFor(kOwnKey);
  ASSERT_EQ(own.size(), 1u);
  if (GetParam().workers == 0) EXPECT_EQ(own[0], helper.Id());
}

INSTANTIATE_TEST_SUITE_P(Handler, HelperOtherPacket,
                         ::testing::Values(OtherCase{"Accepted", true, 0}, OtherCase{"Refused", false, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

struct LeaveCase {
  const char* name;
  bool told;         // else it times out
  bool namesSocket;  // it waits on its own socket
};

class HelperLeaving : public ::testing::TestWithParam<LeaveCase> {};

// A helper that leaves after it held the wait for socket readiness, on its
// outcome or its time-out, and does not come back leaves the port working:
// later receives reach its worker. (The first helper takes the wait from
// the worker, so that the worker is idle on the queue when the second
// helper takes the wait.)
TEST_P(HelperLeaving, LeavesThePortWorking) {
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  ASSERT_NE(port, nullptr);
  Pair pair(port, kOwnKey);
  Handled handled;
  Workers workers(port, 1, handled);
  ASSERT_TRUE(Platform::WaitForIdlePortWorkers(port, 1, kLimitMs));
  std::thread::id helperId;
  size_t handledBefore = 0;
  for (bool last : {false, true}) {
    const bool told = !last || GetParam().told;
    Helping helping;
    helping.handled = &handled;
    if (GetParam().namesSocket) helping.own = pair.client;
    pair.PostReceive();
    Helper helper(port, helping, told ? kLimitMs : 50);
    if (told) {
      ASSERT_TRUE(Platform::WaitForIdlePortWorkers(port, 2, kLimitMs));
      ASSERT_EQ(send(pair.server, "r", 1, 0), 1);
      EXPECT_EQ(helper.Join(), 0u);
      ASSERT_EQ(handled.WaitFor(kOwnKey, ++handledBefore).size(), handledBefore);
    } else {
      EXPECT_EQ(helper.Join(), static_cast<DWORD>(WAIT_TIMEOUT));
    }
    helperId = helper.Id();
  }
  for (size_t round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    if (round > 1 || GetParam().told) pair.PostReceive();
    ASSERT_EQ(send(pair.server, "r", 1, 0), 1);
    const auto by = handled.WaitFor(kOwnKey, handledBefore + round);
    ASSERT_EQ(by.size(), handledBefore + round);
    EXPECT_NE(by.back(), helperId);
  }
}

INSTANTIATE_TEST_SUITE_P(Leaving, HelperLeaving,
                         ::testing::Values(LeaveCase{"TimedOut", false, false}, LeaveCase{"Told", true, false},
                                           LeaveCase{"TimedOutOnItsSocket", false, true},
                                           LeaveCase{"ToldOnItsSocket", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct EndCase {
  const char* name;
  bool closedHere;  // else the peer ends the connection
  bool ok;
  DWORD bytes;
  DWORD error;
};

class HelperOnItsSocket : public ::testing::TestWithParam<EndCase> {};

// The end of the socket a helper waits on itself ends its wait with its
// receive's outcome, handled on the helper's thread: closed here (which
// wakes no poll by itself), the receive is cancelled; ended by the peer,
// it completes with no bytes.
TEST_P(HelperOnItsSocket, TheSocketsEndEndsTheWait) {
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  ASSERT_NE(port, nullptr);
  auto pair = std::make_unique<Pair>(port, kOwnKey);
  Handled handled;
  Helping helping;
  helping.handled = &handled;
  helping.own = pair->client;
  pair->PostReceive();
  Helper helper(port, helping, kLimitMs);
  ASSERT_TRUE(Platform::WaitForIdlePortWorkers(port, 1, kLimitMs));
  if (GetParam().closedHere) {
    closesocket(pair->client);
    pair->client = INVALID_SOCKET;
  } else {
    closesocket(pair->server);
    pair->server = INVALID_SOCKET;
  }
  EXPECT_EQ(helper.Join(), 0u);
  const auto own = handled.WaitFor(kOwnKey);
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0], helper.Id());
  EXPECT_EQ(helping.ok, GetParam().ok);
  EXPECT_EQ(helping.bytes, GetParam().bytes);
  EXPECT_EQ(helping.error, GetParam().error);
  pair.reset();
  CloseHandle(port);
}

INSTANTIATE_TEST_SUITE_P(Ends, HelperOnItsSocket,
                         ::testing::Values(EndCase{"ClosedHere", true, FALSE, 0, ERROR_OPERATION_ABORTED},
                                           EndCase{"EndedByThePeer", false, TRUE, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Once a helper that waited on its own socket left and the socket's reads
// are reported again (after the reactor's look, or at once when asked), a
// receive that no thread waits on itself completes on a worker, whether it
// was started before that or after.
TEST(PortHelp, AfterAHelperOnItsSocketAReceiveReachesTheWorkers) {
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    const bool startedBefore = way == 0;
    HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
    ASSERT_NE(port, nullptr);
    Pair pair(port, kOwnKey);
    Handled handled;
    {
      Helping helping;
      helping.handled = &handled;
      helping.own = pair.client;
      pair.PostReceive();
      Helper helper(port, helping, kLimitMs);
      ASSERT_TRUE(Platform::WaitForIdlePortWorkers(port, 1, kLimitMs));
      ASSERT_EQ(send(pair.server, "r", 1, 0), 1);
      EXPECT_EQ(helper.Join(), 0u);
    }
    if (startedBefore) pair.PostReceive();
    if (way == 2) Platform::ReportSocketReads(reinterpret_cast<HANDLE>(pair.client));
    else ASSERT_TRUE(Platform::WaitUntilSocketsReported(kLimitMs));
    if (!startedBefore) pair.PostReceive();
    Workers workers(port, 1, handled);
    ASSERT_TRUE(Platform::WaitForIdlePortWorkers(port, 1, kLimitMs));
    ASSERT_EQ(send(pair.server, "s", 1, 0), 1);
    const auto by = handled.WaitFor(kOwnKey, 2);
    ASSERT_EQ(by.size(), 2u);
  }
}

// What the helper held back for itself when its outcome came (a packet its
// handler queued) goes to a worker once it leaves.
TEST(PortHelp, LeavingHandsOnWhatTheHelperHeldBack) {
  constexpr ULONG_PTR kQueued = 3;
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  ASSERT_NE(port, nullptr);
  Pair pair(port, kOwnKey);
  Handled handled;
  Workers workers(port, 1, handled);
  ASSERT_TRUE(Platform::WaitForIdlePortWorkers(port, 1, kLimitMs));
  Helping helping;
  helping.handled = &handled;
  helping.port = port;
  helping.postFirst = kQueued;
  pair.PostReceive();
  Helper helper(port, helping, kLimitMs);
  ASSERT_TRUE(Platform::WaitForIdlePortWorkers(port, 2, kLimitMs));
  ASSERT_EQ(send(pair.server, "r", 1, 0), 1);
  EXPECT_EQ(helper.Join(), 0u);
  const auto own = handled.WaitFor(kOwnKey);
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0], helper.Id());
  const auto queued = handled.WaitFor(kQueued);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_NE(queued[0], helper.Id());
}

// A thread handling a packet of the port (a handler that waits for another
// outcome) does not help: the caller waits its own way.
TEST(PortHelp, AThreadHandlingAPacketDoesNotHelp) {
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  ASSERT_NE(port, nullptr);
  DWORD nested = 0;
  std::thread worker([&] {
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* overlapped = nullptr;
    ASSERT_TRUE(GetQueuedCompletionStatus(port, &bytes, &key, &overlapped, kLimitMs));
    Platform::PortHelpSlot slot;
    Platform::PortHelpHandler handler{nullptr, [](void*, BOOL, DWORD, ULONG_PTR, OVERLAPPED*) {}, nullptr};
    nested = Platform::HelpPort(port, slot, kLimitMs, handler);
  });
  ASSERT_TRUE(PostQueuedCompletionStatus(port, 0, 7, nullptr));
  worker.join();
  EXPECT_EQ(nested, static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  CloseHandle(port);
}

// A slot told before the help starts answers at once.
TEST(PortHelp, ASlotToldBeforehandAnswersAtOnce) {
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  ASSERT_NE(port, nullptr);
  Platform::PortHelpSlot slot;
  slot.Tell();
  Platform::PortHelpHandler handler{nullptr, [](void*, BOOL, DWORD, ULONG_PTR, OVERLAPPED*) {}, nullptr};
  EXPECT_EQ(Platform::HelpPort(port, slot, INFINITE, handler), 0u);
  slot.Reset();
  EXPECT_FALSE(slot.Told());
  CloseHandle(port);
}

}  // namespace
