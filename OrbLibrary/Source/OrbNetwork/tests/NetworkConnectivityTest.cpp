/*
 * Checks how network changes become callbacks, and how routing table entries become connectivity
 * bits. In the fixture tests the test thread feeds changes to a watcher and moves a fake clock,
 * while the watcher's worker waits on that clock and calls a recorder. Because two threads are
 * involved, a test first waits for the worker to sleep or for a call to be recorded, and only then
 * reads the recorded calls. The last two tests need neither watcher nor fake clock: one maps fixed
 * route lists, the other starts the real monitor.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "OrbNetwork/NetworkConnectivity.h"
#include "Platform/Net/ConnectivityMonitor.h"
#include "Platform/Thread/FakeClock.h"

namespace {

using namespace std::chrono_literals;

// Records the callbacks; a held callback blocks the worker inside it.
class Recorder {
 public:
  // The call is recorded and announced before the wait, so WaitForCalls can return while the
  // worker is still held here. Waiting gives up the mutex, which lets Calls and Hold run
  // meanwhile.
  void operator()(int connected) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_calls.push_back(connected);
    m_changed.notify_all();
    m_release.wait(lock, [&] { return !m_hold; });
  }
  // The 10 s are real time, not fake clock time, and only bound a failing test: false means the
  // calls never came.
  bool WaitForCalls(std::size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, 10s, [&] { return m_calls.size() >= count; });
  }
  std::vector<int> Calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }
  void Hold(bool hold) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hold = hold;
    m_release.notify_all();
  }

 private:
  // Guards both the calls and the hold flag. The two condition variables keep the directions
  // apart: m_changed wakes the test thread, m_release the worker.
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::condition_variable m_release;
  std::vector<int> m_calls;
  bool m_hold = false;
};

// The watcher under the hand-moved clock, with the system's route events off.
class NetworkConnectivityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both switches come before the watcher exists, so that its worker meets no real route event
    // and no real clock.
    Platform::ConnectivityMonitor::SetEnabled(false);
    m_clock = &Platform::FakeClock::Install();
    m_watcher = std::make_unique<CNetworkConnectivity>([this](int connected) { m_recorder(connected); });
  }
  void TearDown() override {
    // A test that failed early may have left the worker held in the callback, so it is let go
    // before the watcher is destroyed. The clock goes last because the worker waits on it.
    m_recorder.Hold(false);
    m_watcher.reset();
    Platform::FakeClock::Uninstall();
    Platform::ConnectivityMonitor::SetEnabled(true);
  }
  void Change(DWORD bits) { m_watcher->ConnectivityChanged(bits); }
  // Moves the clock to now + ms through the worker's 500 ms settle waits,
  // each step once the worker is blocked in its next wait.
  void Settle(ULONGLONG ms) {
    // With a wait begun at the current time, Settle(4999) makes nine steps of 500 and one of 499.
    // It returns right after the last step, perhaps before the worker has reacted, so callers
    // synchronise before they look at the calls.
    const ULONGLONG target = m_clock->Now() + ms;
    while (m_clock->Now() < target) {
      ASSERT_TRUE(m_clock->WaitForSleepers(1));
      ULONGLONG deadline = m_clock->NextDeadline();
      m_clock->Advance(std::min(deadline, target) - m_clock->Now());
    }
  }
  // The worker is back in a settle wait: it has not called back meanwhile.
  void ExpectStillSettling() { ASSERT_TRUE(m_clock->WaitForSleepers(1)); }
  // Nothing more comes however far the clock moves: a later change, settled,
  // is the next call. The worker takes events in order, so a stray call
  // would come before it.
  void ExpectNoMoreCallsThan(std::vector<int> calls) {
    // One jump is enough here, as an idle worker has no settle waits to step through. Given {1},
    // the calls must end as {1, 1}: a settled change is reported even when its value equals the
    // last one.
    m_clock->Advance(60000);
    Change(NLM_CONNECTIVITY_IPV4_INTERNET);
    Settle(5000);
    calls.push_back(1);
    ASSERT_TRUE(m_recorder.WaitForCalls(calls.size()));
    EXPECT_EQ(m_recorder.Calls(), calls);
  }

  Platform::FakeClock* m_clock = nullptr;
  // Declared before the watcher, whose callback uses it, so it is also destroyed after it.
  Recorder m_recorder;
  std::unique_ptr<CNetworkConnectivity> m_watcher;
};

TEST_F(NetworkConnectivityTest, BurstGivesOneCallbackFiveSecondsAfterTheLastChange) {
  Change(NLM_CONNECTIVITY_DISCONNECTED);
  Settle(1000);
  Change(NLM_CONNECTIVITY_IPV4_INTERNET);
  Settle(1000);
  Change(NLM_CONNECTIVITY_DISCONNECTED);
  Settle(1000);
  Change(NLM_CONNECTIVITY_IPV6_INTERNET | NLM_CONNECTIVITY_IPV4_LOCALNETWORK);
  // The changes came at 0, 1000, 2000 and 3000 ms, so the call is due at 8000. This stops at 7999.
  Settle(4999);
  ExpectStillSettling();
  EXPECT_TRUE(m_recorder.Calls().empty());
  Settle(1);
  ASSERT_TRUE(m_recorder.WaitForCalls(1));
  ExpectNoMoreCallsThan({1});
}

TEST_F(NetworkConnectivityTest, NetworkBackWithinTheSettleTimeReportsOnlyConnected) {
  Change(NLM_CONNECTIVITY_DISCONNECTED);
  Settle(4000);
  Change(NLM_CONNECTIVITY_IPV4_INTERNET);
  // The loss alone would have been reported at 5000 ms; the return at 4000 moves the call to 9000.
  Settle(4500);  // 8.5 s after the loss, 4.5 s after the return
  ExpectStillSettling();
  EXPECT_TRUE(m_recorder.Calls().empty());
  Settle(500);
  ASSERT_TRUE(m_recorder.WaitForCalls(1));
  ExpectNoMoreCallsThan({1});
}

TEST_F(NetworkConnectivityTest, ConnectedFlagFollowsTheInternetBitsOnly) {
  struct Case {
    DWORD bits;
    int connected;
  } cases[] = {
      {NLM_CONNECTIVITY_DISCONNECTED, 0},
      {NLM_CONNECTIVITY_IPV4_LOCALNETWORK | NLM_CONNECTIVITY_IPV6_LOCALNETWORK, 0},
      {NLM_CONNECTIVITY_IPV4_SUBNET | NLM_CONNECTIVITY_IPV4_NOTRAFFIC | NLM_CONNECTIVITY_IPV6_NOTRAFFIC, 0},
      {NLM_CONNECTIVITY_IPV4_INTERNET, 1},
      {NLM_CONNECTIVITY_IPV6_INTERNET, 1},
      {NLM_CONNECTIVITY_IPV4_LOCALNETWORK | NLM_CONNECTIVITY_IPV6_INTERNET, 1},
  };
  // IsConnected follows a change at once, without settling. The clock stands still in this loop,
  // so the cases and the change after it form one burst with a single callback.
  for (const Case& c : cases) {
    EXPECT_EQ(m_watcher->ConnectivityChanged(c.bits), S_OK);
    EXPECT_EQ(m_watcher->IsConnected(), c.connected) << c.bits;
  }
  // Local network only counts as not connected.
  Change(NLM_CONNECTIVITY_IPV4_LOCALNETWORK);
  Settle(5000);
  ASSERT_TRUE(m_recorder.WaitForCalls(1));
  EXPECT_EQ(m_recorder.Calls(), std::vector<int>{0});
}

TEST_F(NetworkConnectivityTest, WithoutChangesNoCallbackAndConnected) {
  EXPECT_EQ(m_watcher->IsConnected(), 1);
  ExpectNoMoreCallsThan({});
}

TEST_F(NetworkConnectivityTest, DestroyedWhileSettlingCallsNothing) {
  Change(NLM_CONNECTIVITY_DISCONNECTED);
  Settle(4000);
  ExpectStillSettling();
  m_watcher.reset();  // ends the worker at its stop event, without the clock moving
  // No settle wait is left that a moving clock could end.
  EXPECT_EQ(m_clock->Sleepers(), 0u);
  // Well past 5000 ms, when the pending loss would have been reported.
  m_clock->Advance(60000);
  EXPECT_TRUE(m_recorder.Calls().empty());
}

TEST_F(NetworkConnectivityTest, ChangeDuringTheCallbackIsReportedAfterItsOwnSettling) {
  m_recorder.Hold(true);
  Change(NLM_CONNECTIVITY_IPV4_INTERNET);
  Settle(5000);
  ASSERT_TRUE(m_recorder.WaitForCalls(1));  // the worker is inside the callback now
  Change(NLM_CONNECTIVITY_DISCONNECTED);
  // The hold must end before Settle, which waits for a sleeping worker and would fail while it is
  // still in the callback.
  m_recorder.Hold(false);
  Settle(4500);
  ExpectStillSettling();
  EXPECT_EQ(m_recorder.Calls().size(), 1u);
  Settle(500);
  ASSERT_TRUE(m_recorder.WaitForCalls(2));
  EXPECT_EQ(m_recorder.Calls(), (std::vector<int>{1, 0}));
}

TEST_F(NetworkConnectivityTest, SecondChangeAfterACallbackSettlesAgain) {
  Change(NLM_CONNECTIVITY_DISCONNECTED);
  Settle(5000);
  ASSERT_TRUE(m_recorder.WaitForCalls(1));
  // Puts the second change at 5100 ms, off the 500 ms grid of the first. Its call is due at 10100,
  // not at 10000.
  m_clock->Advance(100);
  Change(NLM_CONNECTIVITY_IPV4_INTERNET);
  Settle(4900);
  ExpectStillSettling();
  EXPECT_EQ(m_recorder.Calls().size(), 1u);
  Settle(100);
  ASSERT_TRUE(m_recorder.WaitForCalls(2));
  EXPECT_EQ(m_recorder.Calls(), (std::vector<int>{0, 1}));
}

TEST(ConnectivityRoutesTest, BitsFromTheRoutingTable) {
  using Platform::Details::RouteEntry;
  constexpr int kV4 = 2, kV6 = 10;               // AF_INET, AF_INET6
  constexpr unsigned kMain = 254, kLocal = 255;  // RT_TABLE_*
  constexpr unsigned char kUnicast = 1, kLocalType = 2, kUniverse = 0, kLink = 253, kHost = 254;
  struct Case {
    const char* what;
    std::vector<RouteEntry> routes;
    DWORD bits;
  } cases[] = {
      {"nothing", {}, 0},
      {"loopback only", {{kV4, kLocal, kLocalType, 32, kHost, false}, {kV6, kLocal, kLocalType, 128, kUniverse, false}}, 0},
      {"IPv4 subnet", {{kV4, kMain, kUnicast, 24, kLink, false}}, NLM_CONNECTIVITY_IPV4_LOCALNETWORK},
      {"IPv4 default", {{kV4, kMain, kUnicast, 24, kLink, false}, {kV4, kMain, kUnicast, 0, kUniverse, false}},
       NLM_CONNECTIVITY_IPV4_INTERNET | NLM_CONNECTIVITY_IPV4_LOCALNETWORK},
      {"IPv6 link-local only", {{kV6, kMain, kUnicast, 64, kUniverse, true}}, 0},
      {"IPv6 default", {{kV6, kMain, kUnicast, 0, kUniverse, false}}, NLM_CONNECTIVITY_IPV6_INTERNET},
      {"default of another table", {{kV4, 100, kUnicast, 0, kUniverse, false}}, 0},
      {"unreachable default", {{kV4, kMain, 7, 0, kUniverse, false}}, 0},
  };
  // Routes add up: a subnet route gives the local network bit and a default route, prefix length
  // 0, the Internet bit, so the IPv4 pair yields both. A default route counts only as unicast in
  // the main table, hence 0 for table 100 and for type 7.
  for (const Case& c : cases) EXPECT_EQ(Platform::Details::ConnectivityFromRoutes(c.routes), c.bits) << c.what;
}

TEST(ConnectivityRoutesTest, MonitorStartsAndStopsOnThisMachine) {
  // Declared before the monitor, so it outlives the callback that refers to it even if the
  // assertion below returns early.
  std::atomic<int> calls{0};
  auto monitor = Platform::ConnectivityMonitor::Start([&](DWORD) { ++calls; });
  ASSERT_NE(monitor, nullptr);
  DWORD now = Platform::ConnectivityMonitor::CurrentConnectivity();
  // The machine's real network state is unknown, so only the range is checked: a value such as
  // 0x0800 would fail.
  EXPECT_EQ(now & ~0x0773u, 0u);
  monitor.reset();
  Platform::ConnectivityMonitor::SetEnabled(false);
  EXPECT_EQ(Platform::ConnectivityMonitor::Start([](DWORD) {}), nullptr);
  // The switch is shared by the whole process, so it is turned on again for later tests.
  Platform::ConnectivityMonitor::SetEnabled(true);
}

}  // namespace
