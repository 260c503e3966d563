// A packet that a worker queues on its own port while handling one is taken
// by that worker when it comes back; these tests hold the ways a worker can
// instead block or leave before it comes back: the packet must still be
// handled by another worker.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Net/IoCompletionPort.h"
#include "Platform/Sync/CriticalSection.h"
#include "Platform/Sync/Event.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/Handle.h"

namespace {

// Workers running the std::function each packet's key points to; a handler
// answering false ends its worker's thread.
class Workers {
 public:
  using Handler = std::function<bool()>;

  Workers(HANDLE port, int count) : m_port(port) {
    for (int i = 0; i < count; ++i) {
      m_threads.emplace_back([this] {
        for (;;) {
          DWORD bytes = 0;
          ULONG_PTR key = 0;
          OVERLAPPED* overlapped = nullptr;
          if (!GetQueuedCompletionStatus(m_port, &bytes, &key, &overlapped, INFINITE)) return;
          if (!(*reinterpret_cast<Handler*>(key))()) return;
        }
      });
    }
  }
  ~Workers() {
    CloseHandle(m_port);
    for (std::thread& t : m_threads) t.join();
  }

  bool Post(Handler& handler) {
    return PostQueuedCompletionStatus(m_port, 0, reinterpret_cast<ULONG_PTR>(&handler), nullptr) != FALSE;
  }

 private:
  HANDLE m_port;
  std::vector<std::thread> m_threads;
};

// What the first handler does after queueing the second packet, until that
// packet has been handled (or five seconds have passed).
enum class Blocks { OnEvent, InSleep, OnCriticalSection, OnConditionVariable, OnOtherPort, ByEnding };

struct Case {
  const char* name;
  Blocks how;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class OwnPackets : public ::testing::TestWithParam<Case> {};

TEST_P(OwnPackets, AreHandledByAnotherWorkerWhenThePosterDoesNotComeBack) {
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  ASSERT_NE(port, nullptr);
  const Blocks how = GetParam().how;
  HANDLE handled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
  std::thread::id poster, taker;
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  std::atomic<bool> sectionHeld{false};
  std::thread holder;  // holds the critical section until the packet is handled

  Workers::Handler second = [&] {
    std::lock_guard<std::mutex> guard(lock);
    taker = std::this_thread::get_id();
    done = true;
    changed.notify_all();
    SetEvent(handled);
    return true;
  };
  const auto untilDone = [&] {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait_for(guard, std::chrono::seconds(5), [&] { return done; });
  };
  std::unique_ptr<Workers> workers;
  Workers::Handler first = [&] {
    poster = std::this_thread::get_id();
    EXPECT_TRUE(workers->Post(second));
    switch (how) {
      case Blocks::OnEvent:
        EXPECT_EQ(WaitForSingleObject(handled, 5000), WAIT_OBJECT_0);
        break;
      case Blocks::InSleep:
        for (int i = 0; i < 500 && WaitForSingleObject(handled, 0) != WAIT_OBJECT_0; ++i) Sleep(10);
        break;
      case Blocks::OnCriticalSection:
        EnterCriticalSection(&section);
        LeaveCriticalSection(&section);
        break;
      case Blocks::OnConditionVariable:
        untilDone();
        break;
      case Blocks::OnOtherPort: {
        HANDLE other = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
        DWORD bytes;
        ULONG_PTR key;
        OVERLAPPED* overlapped;
        EXPECT_FALSE(GetQueuedCompletionStatus(other, &bytes, &key, &overlapped, 1500));
        CloseHandle(other);
        break;
      }
      case Blocks::ByEnding:
        return false;
    }
    return true;
  };

  if (how == Blocks::OnCriticalSection) {
    holder = std::thread([&] {
      EnterCriticalSection(&section);
      sectionHeld = true;
      untilDone();
      LeaveCriticalSection(&section);
    });
    while (!sectionHeld) std::this_thread::yield();
  }
  workers = std::make_unique<Workers>(port, 2);
  // Both workers idle on the port first: nobody comes to it by chance.
  ASSERT_TRUE(Platform::WaitForIdlePortWorkers(port, 2, 10000));
  ASSERT_TRUE(workers->Post(first));
  if (how == Blocks::OnOtherPort) {
    // That wait only ends at its time-out: the packet must not wait for it.
    EXPECT_EQ(WaitForSingleObject(handled, 1000), WAIT_OBJECT_0);
  }
  untilDone();
  {
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_TRUE(done);
    EXPECT_NE(taker, poster);
  }
  if (holder.joinable()) holder.join();
  workers.reset();
  DeleteCriticalSection(&section);
  CloseHandle(handled);
}

INSTANTIATE_TEST_SUITE_P(Ways, OwnPackets,
                         ::testing::Values(Case{"OnEvent", Blocks::OnEvent}, Case{"InSleep", Blocks::InSleep},
                                           Case{"OnCriticalSection", Blocks::OnCriticalSection},
                                           Case{"OnConditionVariable", Blocks::OnConditionVariable},
                                           Case{"OnOtherPort", Blocks::OnOtherPort},
                                           Case{"ByEnding", Blocks::ByEnding}),
                         [](const auto& info) { return std::string(info.param.name); });

// A worker that posts many packets and then takes them back itself leaves
// none behind and hands none to a worker that is gone.
TEST(OwnPacketsBurst, EveryPacketIsTakenOnce) {
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  ASSERT_NE(port, nullptr);
  constexpr int kRounds = 2000;
  constexpr int kFanOut = 3;
  std::atomic<int> taken{0};
  HANDLE all = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Workers::Handler leaf = [&] {
    if (++taken == kRounds * kFanOut) SetEvent(all);
    return true;
  };
  std::unique_ptr<Workers> workers;
  Workers::Handler root = [&] {
    for (int i = 0; i < kFanOut; ++i) EXPECT_TRUE(workers->Post(leaf));
    return true;
  };
  workers = std::make_unique<Workers>(port, 4);
  for (int i = 0; i < kRounds; ++i) ASSERT_TRUE(workers->Post(root));
  EXPECT_EQ(WaitForSingleObject(all, 10000), WAIT_OBJECT_0);
  workers.reset();
  EXPECT_EQ(taken.load(), kRounds * kFanOut);
  CloseHandle(all);
}

}  // namespace

// Two packets posted from outside while a worker that just came back spins
// for the next one: the spinning worker takes one, an idle worker the other.
// Each handler waits for the other, so they meet only on two workers.
TEST(SpinningWorker, LeavesFurtherPacketsToIdleWorkers) {
  for (int round = 0; round < 20; ++round) {
    HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
    ASSERT_NE(port, nullptr);
    std::mutex lock;
    std::condition_variable changed;
    int arrived = 0;
    bool returning = false;
    bool met = true;
    Workers::Handler warmUp = [&] {
      std::lock_guard<std::mutex> guard(lock);
      returning = true;
      changed.notify_all();
      return true;
    };
    Workers::Handler meet = [&] {
      std::unique_lock<std::mutex> guard(lock);
      ++arrived;
      changed.notify_all();
      if (!changed.wait_for(guard, std::chrono::seconds(5), [&] { return arrived == 2; })) met = false;
      return true;
    };
    {
      Workers workers(port, 3);
      ASSERT_TRUE(Platform::WaitForIdlePortWorkers(port, 3, 10000));
      ASSERT_TRUE(workers.Post(warmUp));
      {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return returning; });
      }
      ASSERT_TRUE(workers.Post(meet));
      ASSERT_TRUE(workers.Post(meet));
      std::unique_lock<std::mutex> guard(lock);
      changed.wait_for(guard, std::chrono::seconds(10), [&] { return arrived == 2; });
    }
    EXPECT_TRUE(met) << "round " << round;
    EXPECT_EQ(arrived, 2) << "round " << round;
  }
}
