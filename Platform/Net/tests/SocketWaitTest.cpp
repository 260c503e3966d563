// Socket readiness is waited for by an idle worker of a port when it can:
// that worker must still take packets posted to its port meanwhile, and
// sockets must still progress while the worker that waited on them is busy.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "Platform/Net/IoCompletionPort.h"
#include "Platform/Net/Winsock.h"
#include "Platform/Net/tests/support/PortPair.h"
#include "Platform/Win32/Handle.h"

namespace {

using Platform::Testing::Pair;

constexpr auto kLimit = std::chrono::seconds(5);

// Worker threads that note the key of every packet they take; a packet
// whose key is kBlockKey holds its worker until Release.
class Workers {
 public:
  static constexpr ULONG_PTR kBlockKey = 1000;

  Workers(HANDLE port, int count) : m_port(port) {
    for (int i = 0; i < count; ++i) {
      m_threads.emplace_back([this] {
        for (;;) {
          DWORD bytes = 0;
          ULONG_PTR key = 0;
          OVERLAPPED* overlapped = nullptr;
          if (!GetQueuedCompletionStatus(m_port, &bytes, &key, &overlapped, INFINITE) && !overlapped) return;
          std::unique_lock<std::mutex> guard(m_lock);
          m_taken.insert(key);
          m_changed.notify_all();
          if (key == kBlockKey) m_changed.wait(guard, [this] { return m_released; });
        }
      });
    }
  }
  ~Workers() {
    Release();
    CloseHandle(m_port);
    for (std::thread& t : m_threads) t.join();
  }
  // Until `count` packets with `key` were taken; false after kLimit.
  bool WaitTaken(ULONG_PTR key, size_t count = 1) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, kLimit, [&] { return m_taken.count(key) >= count; });
  }
  void Release() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_released = true;
    m_changed.notify_all();
  }

 private:
  HANDLE m_port;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::multiset<ULONG_PTR> m_taken;
  bool m_released = false;
  std::vector<std::thread> m_threads;
};

}  // namespace

// The one worker mostly waits on the socket itself once it has handled a
// receive; a packet posted to its port must still reach it at once.
TEST(SocketWait, TheWorkerWaitingOnSocketsTakesPacketsPostedToItsPort) {
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  ASSERT_NE(port, nullptr);
  Pair pair(port, 1);
  Workers workers(port, 1);
  for (ULONG_PTR round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    pair.PostReceive();
    ASSERT_EQ(send(pair.server, "x", 1, 0), 1);
    // Receives and markers are told apart by their keys: the socket's is 1.
    ASSERT_TRUE(workers.WaitTaken(1, round + 1));
    const ULONG_PTR marker = 100 + round;
    ASSERT_TRUE(PostQueuedCompletionStatus(port, 0, marker, nullptr));
    ASSERT_TRUE(workers.WaitTaken(marker));
  }
}

// The worker that took the first socket's packet is held in its handler;
// the other waits on the queue. The second socket's data must still be
// received and handed to that other worker.
TEST(SocketWait, SocketsProgressWhileTheWorkerThatWaitedOnThemIsHeld) {
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  ASSERT_NE(port, nullptr);
  Pair held(port, Workers::kBlockKey);
  Pair other(port, 2);
  Workers workers(port, 2);
  held.PostReceive();
  other.PostReceive();
  ASSERT_EQ(send(held.server, "h", 1, 0), 1);
  ASSERT_TRUE(workers.WaitTaken(Workers::kBlockKey));
  ASSERT_EQ(send(other.server, "o", 1, 0), 1);
  EXPECT_TRUE(workers.WaitTaken(2));
}
