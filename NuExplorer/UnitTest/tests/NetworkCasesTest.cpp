// The connectivity cases in a network namespace of their own (root): only
// the loopback link, with and without a default route; the events case
// hears the changes the test makes to its routes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "NuExplorer/UnitTest/BuiltInCases.h"
#include "NuExplorer/UnitTest/NetworkEvents.h"
#include "NuExplorer/UnitTest/tests/LogCapture.h"
#include "Platform/Sync/ThreadId.h"
#include "Platform/Window/MessageQueue.h"
#include "testsupport/Child.h"
#include "testsupport/Privileged.h"

namespace {

using unittest_tests::LogCapture;
using namespace std::chrono_literals;

std::string Utf8(const std::u16string& text) { return ToUtf8Text(text); }

// The Debug lines from `from` on that match the pattern.
std::vector<std::string> DebugLines(std::size_t from, const std::string& pattern) {
  // The starting index is a count of Debug messages taken earlier, so the scan covers just what
  // was logged since; with nothing new the result is empty.
  const auto messages = LogCapture::Get().Messages(u"Debug");
  std::vector<std::string> lines;
  for (std::size_t i = from; i < messages.size(); ++i)
    if (std::regex_search(Utf8(messages[i]), std::regex(pattern))) lines.push_back(Utf8(messages[i]));
  return lines;
}

// The test's thread, and the threads and programs it starts, in a fresh
// network namespace with its loopback link up.
class InNetworkNamespace : public ::testing::Test {
 protected:
  // The order matters: the handle to the old namespace is opened before unshare, because
  // afterwards /proc/thread-self/ns/net already names the new one.
  void SetUp() override {
    // A skip here leaves m_home at -1, which tells TearDown that there is no namespace to go back
    // to.
    if (::geteuid() != 0) KD_SKIP_UNPRIVILEGED("a network namespace needs root");
    LogCapture::Get();
    m_home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(m_home, 0);
    // Only the calling thread moves; threads and child processes it creates later inherit the new
    // namespace, which is how ip and the cases come to see it.
    ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << errno;
    Ip({"link", "set", "lo", "up"});
  }
  // Puts the thread back, so that later tests in this process run in the original network. The
  // links and routes a test made go with its namespace once nothing uses it.
  void TearDown() override {
    if (m_home < 0) return;
    EXPECT_EQ(::setns(m_home, CLONE_NEWNET), 0) << errno;
    ::close(m_home);
  }
  // Runs the ip program with the given arguments and expects status 0 within 60 seconds. A failed
  // ASSERT returns from this helper alone, not from the test that called it.
  static void Ip(std::vector<std::string> args) {
    args.insert(args.begin(), "ip");
    testsupport::Child ip;
    ASSERT_TRUE(ip.Start({.argv = args})) << ip.Describe();
    ASSERT_EQ(ip.Wait(60s), 0) << ip.Describe();
  }

  int m_home = -1;
};

TEST_F(InNetworkNamespace, TheListManagerCaseFollowsTheDefaultRoute) {
  // A new namespace starts without a default route, and the loopback link alone does not count as
  // a connection.
  EXPECT_TRUE(std::regex_match(Utf8(UnitTest::NetworkListManagerCase()),
                               std::regex(R"(Is not connected to internet\(\d+ms\))")));
  Ip({"route", "add", "default", "dev", "lo"});
  EXPECT_TRUE(std::regex_match(Utf8(UnitTest::NetworkListManagerCase()),
                               std::regex(R"(Is connected to internet\(\d+ms\))")));
}

TEST_F(InNetworkNamespace, TheConnectivityProbesGiveTheirVerdictsAndTheShellProbeNone) {
  const std::size_t from = LogCapture::Get().Messages(u"Debug").size();
  EXPECT_EQ(Utf8(UnitTest::NetworkConnectivityCase()), "Test done");
  // The pattern names four probes but three lines are expected; the next three checks account for
  // each of them, so netshell logs none.
  EXPECT_EQ(DebugLines(from, "^(INetworkListManager|InternetGetConnectedState|netshell|NetworkLibrary)").size(), 3u);
  EXPECT_EQ(DebugLines(from, R"(^INetworkListManager: Off\(\d+ms\)$)").size(), 1u);
  EXPECT_EQ(DebugLines(from, R"(^InternetGetConnectedState: Off\(\d+ms\)$)").size(), 1u);
  EXPECT_EQ(DebugLines(from, R"(^NetworkLibrary::IsNetworkAvailable: Off\(\d+ms\)$)").size(), 1u);

  // A link of its own, up with an address, and the default route through it.
  Ip({"link", "add", "kd0", "type", "veth", "peer", "name", "kd1"});
  Ip({"addr", "add", "10.77.0.1/24", "dev", "kd0"});
  Ip({"link", "set", "kd0", "up"});
  // A veth end has a carrier only while its peer is up too, so kd1 is raised although nothing else
  // uses it.
  Ip({"link", "set", "kd1", "up"});
  Ip({"route", "add", "default", "via", "10.77.0.2"});
  const std::size_t again = LogCapture::Get().Messages(u"Debug").size();
  EXPECT_EQ(Utf8(UnitTest::NetworkConnectivityCase()), "Test done");
  EXPECT_EQ(DebugLines(again, R"(^INetworkListManager: On\(\d+ms\)$)").size(), 1u);
  EXPECT_EQ(DebugLines(again, R"(^InternetGetConnectedState: On\(\d+ms\)$)").size(), 1u);
}

TEST_F(InNetworkNamespace, TheEventsCaseLogsEachChangeUntilItsThreadQuits) {
  LogCapture& capture = LogCapture::Get();
  const std::size_t from = capture.Messages(u"Debug").size();
  // Written by the case's thread and read by the test's, hence atomic. It is set before the case
  // starts, so it is valid once the start line has been seen.
  std::atomic<DWORD> caseThread{0};
  auto result = std::async(std::launch::async, [&] {
    caseThread = GetCurrentThreadId();
    return UnitTest::NetworkListManagerEventsCase();
  });
  // The routes change only after this line, so that the case is already running when the first
  // change comes.
  ASSERT_TRUE(capture.WaitForMessage(u"Debug", u"INetrowkListManagerEvents 테스트 시작(종료 방법: 테스트 창 끄기)", 60s));
  Ip({"route", "add", "default", "dev", "lo"});
  ASSERT_TRUE(capture.WaitForMessage(u"Debug", u"Network connected(0x40).", 60s));
  Ip({"route", "del", "default", "dev", "lo"});
  ASSERT_TRUE(capture.WaitForMessage(u"Debug", u"Network disconnected(0x0).", 60s));
  // A local network alone says nothing: the next line is the one after it.
  Ip({"route", "add", "10.0.0.0/8", "dev", "lo"});
  Ip({"route", "add", "default", "dev", "lo"});
  // 0x60 is the earlier 0x40 together with 0x20, the bit that logs nothing on its own in the sink
  // test below.
  ASSERT_TRUE(capture.WaitForMessage(u"Debug", u"Network connected(0x60).", 60s));
  EXPECT_EQ(DebugLines(from, "^Network "), (std::vector<std::string>{"Network connected(0x40).",
                                                                     "Network disconnected(0x0).",
                                                                     "Network connected(0x60)."}));
  // The case keeps running on its thread until this message reaches it; the bounded wait below
  // then makes sure that get() does not block.
  ASSERT_TRUE(PostThreadMessageW(caseThread, WM_QUIT, 0, 0));
  ASSERT_EQ(result.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(Utf8(result.get()), "Test done");
}

TEST(NetworkEvents, TheSinkLogsConnectedAndDisconnectedOnly) {
  LogCapture& capture = LogCapture::Get();
  auto* sink = new UnitTest::CNetworkEvents;
  // Bits that log nothing, 0x20 and 0x210, stand beside ones that count as connected; 0x420
  // contains 0x20 and still logs, so one silent bit does not suppress the line. Zero alone gives
  // the disconnected line.
  const struct {
    NLM_CONNECTIVITY bits;
    const char* line;  // null: nothing
  } cases[] = {
      {0x20, nullptr},   {0x10 | 0x200, nullptr}, {0x40, "Network connected(0x40)."},
      {0x1, "Network connected(0x1)."}, {0x420, "Network connected(0x420)."},
      {0, "Network disconnected(0x0)."},
  };
  for (const auto& c : cases) {
    const std::size_t from = capture.Messages(u"Debug").size();
    EXPECT_EQ(sink->ConnectivityChanged(c.bits), S_OK);
    const auto lines = DebugLines(from, "^Network ");
    EXPECT_EQ(lines, c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{}) << c.bits;
  }
  // Starts as a non-null value, so the null check shows that a refused QueryInterface clears the
  // pointer.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(sink->QueryInterface(IID_INetworkListManager, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  // Success adds a reference to the one held since construction, which is why the two Release
  // calls below answer 1 and then 0. The sink must not be used after the second.
  ASSERT_EQ(sink->QueryInterface(IID_INetworkListManagerEvents, &out), S_OK);
  EXPECT_EQ(out, static_cast<INetworkListManagerEvents*>(sink));
  EXPECT_EQ(sink->Release(), 1u);
  EXPECT_EQ(sink->Release(), 0u);
}

TEST(NetworkEvents, WithoutRouteEventsTheCaseFailsToAdvise) {
  LogCapture& capture = LogCapture::Get();
  // The switch is global to the process, so it is turned back on right after the call, before the
  // checks.
  Platform::ConnectivityMonitor::SetEnabled(false);
  const std::u16string result = UnitTest::NetworkListManagerEventsCase();
  Platform::ConnectivityMonitor::SetEnabled(true);
  EXPECT_EQ(Utf8(result), "Test failed");
  // The code is printed as a signed decimal; the same 32 bits are 0x80040202.
  EXPECT_TRUE(capture.WaitForMessage(
      u"Debug", u"Failed to advise INetworkListManagerEvents interface. Error code = -2147220990", 1s));
}

}  // namespace
