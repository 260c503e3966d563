// Downloads that go on after the call: streamed piece by piece to a
// callback, and to a file in the background, against the test server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "NuExplorer/ServerManager/AsyncTransfer.h"
#include "NuExplorer/DriveService/DownloadStrategies.h"
#include "NuExplorer/DriveService/GETImpl.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/DriveService/tests/DriveTestServer.h"
#include "NuExplorer/DriveService/tests/PooledSessions.h"
#include "NuExplorer/DriveService/tests/TestManager.h"
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "NuExplorer/ServerManager/TransferStateRegistry.h"
#include "Platform/Sync/Wait.h"
#include "testsupport/TempDir.h"

namespace {

using tstest::json;
using namespace std::chrono_literals;

const CString kBig = u"\\My Drive\\big.bin";
const CString kSmall = u"\\My Drive\\small.bin";
// Equal to the sizes seeded in SetUp: 1 << 20 is 1048576. The two places must change together.
constexpr int kBigSize = 1 << 20;
constexpr int kSmallSize = 5000;
// A guard against a hang, never a pace.
constexpr auto kGuard = 60s;

// What one stream delivered.
struct Received {
  // Guards the fields below while the stream's callback writes them and the test waits.
  std::mutex lock;
  std::condition_variable ended;
  std::string bytes;
  bool inOrder = true;
  int terminal = 0;
  // 99 is none of the modes the callback handles, so an end that was not recorded shows in the
  // checks.
  DWORD mode = 99;
  DWORD length = 0;

  // True once a terminal call has come, also when it came before the wait began; false after the
  // guard time. The tests then read the fields without the lock, so they rely on no call following
  // the terminal one.
  bool WaitEnd() {
    std::unique_lock guard(lock);
    return ended.wait_for(guard, kGuard, [&] { return terminal > 0; });
  }
};

// The stream's callback. Mode 0 is a piece with more to follow, 1 the normal end, which may bring
// a last piece, and 2 a failure.
int Collect(OrbNetwork::CSession*, void* userData, INT64 offset, const char* data, DWORD length, DWORD mode) {
  auto& r = *static_cast<Received*>(userData);
  std::lock_guard guard(r.lock);
  // In mode 2 the length holds error flags, not a byte count, so appending would read memory that
  // is not the stream's.
  if (mode != 2) {
    if (offset != static_cast<INT64>(r.bytes.size())) r.inOrder = false;
    if (data) r.bytes.append(data, length);
  }
  if (mode != 0) {
    // Counted instead of set to true, so that a second terminal call is noticed.
    ++r.terminal;
    r.mode = mode;
    r.length = length;
    // Notified under the lock: the waiter cannot return, and its owner destroy the condition
    // variable, while this call runs.
    r.ended.notify_all();
  }
  return 0;
}

// Counts the results the streaming strategy makes and frees.
std::mutex g_countLock;
// Signalled on a free only, since making a result cannot bring the two counts together.
std::condition_variable g_countChanged;
int g_made = 0;
int g_freed = 0;

// Counts construction and destruction, so a result that leaks keeps g_freed below g_made and one
// freed twice would push it past.
class CountingResult : public CProgressSessionResult {
 public:
  CountingResult() {
    std::lock_guard guard(g_countLock);
    ++g_made;
  }
  ~CountingResult() override {
    std::lock_guard guard(g_countLock);
    ++g_freed;
    g_countChanged.notify_all();
  }
};

class CountingStrategy : public DownloadWithProgressStrategy {
 public:
  using DownloadWithProgressStrategy::DownloadWithProgressStrategy;

 protected:
  // The one step replaced; the rest of the request runs as in the base strategy.
  CProgressSessionResult* MakeResult() override { return new CountingResult; }
};

// Also true at once when both counts are 0, so start the streams first and check g_made
// afterwards.
bool WaitAllFreed() {
  std::unique_lock guard(g_countLock);
  return g_countChanged.wait_for(guard, kGuard, [] { return g_freed == g_made; });
}

// A file that cannot be opened gives an empty string.
std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A stream is started through the manager or through a strategy, goes on after the call returns,
// and reports to a Received or an event that the test waits for. The server is shared by the
// suite, so the seed is renewed before each case and the fault rules are removed after it.
class StreamingDownloads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_server = &DriveTestServer(); }
  void SetUp() override {
    s_server->Seed(json::parse(R"({"myDrive":[{"name":"big.bin","size":1048576},{"name":"small.bin","size":5000}]})"));
    m_client.SetCookie(tstest::TestServer::kCookie);
    m_manager = std::make_unique<TestManager>(nullptr, &m_client, "00000000005E");
  }
  void TearDown() override { s_server->Control("DELETE", "/control/faults"); }

  // Starts one counted stream; 1 when it started.
  int StartCounted(const CString& path, Received& received) {
    // The request object is gone when this returns while the stream still writes to received, so
    // the caller must keep received alive until the end is reported.
    KelmoDriveGETImpl request(m_manager.get(), path, 0, kRangeToEnd,
                              std::make_unique<CountingStrategy>(m_manager.get(), Collect, &received, 0, kRangeToEnd));
    return request.GET();
  }

  static inline tstest::TestServer* s_server = nullptr;
  // Declared before the manager, which is given its address, and therefore destroyed after it.
  CKelmoDriveClient m_client;
  std::unique_ptr<TestManager> m_manager;
  testsupport::TempDir m_dir{"streaming-downloads"};
};

TEST_F(StreamingDownloads, PiecesArriveInOrderAndEndWithTheLastOne) {
  Received received;
  ASSERT_EQ(m_manager->GET(kBig, Collect, &received, 0, kRangeToEnd), 1) << GetServerLastError();
  ASSERT_TRUE(received.WaitEnd());
  EXPECT_EQ(received.mode, 1u);
  EXPECT_EQ(received.terminal, 1);
  EXPECT_TRUE(received.inOrder);
  EXPECT_EQ(received.bytes, tstest::PatternBytes(kBigSize));

  Received range;
  // Both bounds are inclusive: 1000 to 1999 is 1000 bytes.
  ASSERT_EQ(m_manager->GET(kBig, Collect, &range, 1000, 1999), 1);
  ASSERT_TRUE(range.WaitEnd());
  EXPECT_EQ(range.bytes, tstest::PatternBytes(kBigSize).substr(1000, 1000));
}

TEST_F(StreamingDownloads, EveryResultIsFreedOnceUnderManyStreamsAndADroppedBody) {
  {
    std::lock_guard guard(g_countLock);
    // The counts are global to the test program, so a case that checks them starts from zero, with
    // no counted stream still running.
    g_made = g_freed = 0;
  }
  // More streams at once than one wait can watch.
  constexpr int kStreams = 100;
  // Held by pointer because the callbacks keep the address: the vector may move its elements as it
  // grows.
  std::vector<std::unique_ptr<Received>> streams;
  for (int i = 0; i < kStreams; ++i) {
    streams.push_back(std::make_unique<Received>());
    ASSERT_EQ(StartCounted(kSmall, *streams.back()), 1) << i << ": " << GetServerLastError();
  }
  for (auto& stream : streams) {
    ASSERT_TRUE(stream->WaitEnd());
    EXPECT_EQ(stream->mode, 1u);
    EXPECT_EQ(stream->bytes.size(), static_cast<size_t>(kSmallSize));
  }
  // The terminal call does not prove that the result is freed yet, so the free has its own wait.
  ASSERT_TRUE(WaitAllFreed());
  EXPECT_EQ(g_made, kStreams);

  // The body is cut after 70000 of 1048576 bytes, so the stream starts normally and fails midway.
  s_server->Control("PUT", "/control/faults",
                    json::parse(R"({"rules":[{"path":"/download/","match":"prefix","kind":"truncate",
                                              "truncateAfter":70000}]})"));
  Received dropped;
  ASSERT_EQ(StartCounted(kBig, dropped), 1);
  ASSERT_TRUE(dropped.WaitEnd());
  EXPECT_EQ(dropped.mode, 2u);
  EXPECT_EQ(dropped.terminal, 1);
  EXPECT_NE(dropped.length, 0u) << "the error flags come in the length";
  EXPECT_LT(dropped.bytes.size(), static_cast<size_t>(kBigSize));
  ASSERT_TRUE(WaitAllFreed());
  EXPECT_EQ(g_made, kStreams + 1);
  EXPECT_EQ(HeldSessions(), 0) << "every session went back to the pool";
}

TEST_F(StreamingDownloads, AStartThatFailsFreesAtOnce) {
  {
    std::lock_guard guard(g_countLock);
    g_made = g_freed = 0;
  }
  Received received;
  CountingStrategy strategy(m_manager.get(), Collect, &received, 0, kRangeToEnd);
  // The plain http address is refused, but the result object exists by then, so Cleanup has to
  // free it.
  EXPECT_NE(strategy.Request(u"http://api.kelmo.localhost/download/x"), 0u);
  strategy.Cleanup();
  // No wait is needed: the free is expected to be complete when Cleanup returns.
  std::lock_guard guard(g_countLock);
  EXPECT_EQ(g_made, 1);
  EXPECT_EQ(g_freed, 1);
  // The failure went back to the caller as the return value; the callback hears nothing.
  EXPECT_EQ(received.terminal, 0);
}

TEST_F(StreamingDownloads, BackgroundDownloadsHandOverTheirHolderAndRegisterTheirState) {
  const std::filesystem::path target = std::filesystem::path(m_dir.Path()) / "sync.bin";
  const CString local(target.u16string().c_str());
  m_manager->m_strTransferKeyPrefix = u"TavvoKelmoDriveSync";
  SAsyncTransfer* holder = m_manager->AsyncGET(kSmall, local, 0, kRangeToEnd);
  ASSERT_NE(holder, nullptr) << GetServerLastError();
  // The event marks the end of the background transfer; the status and the file mean nothing
  // before it.
  ASSERT_EQ(WaitForSingleObject(holder->result.m_hCompletionEvent, 60000), WAIT_OBJECT_0);
  EXPECT_EQ(holder->result.m_dwStatus, 200u);
  EXPECT_EQ(holder->state, 0);
  // The key is the prefix, a colon and the local path.
  OrbNetwork::CTransferState* state = FindTransferState(CString(u"TavvoKelmoDriveSync:") + local);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->m_owner, 0u) << "a download registers a total of 0";
  ReleaseAsyncTransfer(holder);
  EXPECT_EQ(FileBytes(target), tstest::PatternBytes(kSmallSize));

  const std::filesystem::path quiet = std::filesystem::path(m_dir.Path()) / "quiet.bin";
  // With an empty prefix no state is registered, not even under the key that starts with the bare
  // colon.
  m_manager->m_strTransferKeyPrefix.Empty();
  holder = m_manager->AsyncGET(kSmall, CString(quiet.u16string().c_str()), 0, kRangeToEnd);
  ASSERT_NE(holder, nullptr);
  ASSERT_EQ(WaitForSingleObject(holder->result.m_hCompletionEvent, 60000), WAIT_OBJECT_0);
  ReleaseAsyncTransfer(holder);
  EXPECT_EQ(FindTransferState(CString(u":") + CString(quiet.u16string().c_str())), nullptr);

  // A path with no item gives no holder, so there is nothing to release and the reason is in the
  // last error.
  EXPECT_EQ(m_manager->AsyncGET(u"\\My Drive\\none.bin", local, 0, kRangeToEnd), nullptr);
  EXPECT_EQ(GetServerLastError(), static_cast<DWORD>(kServerNoItem));
}

TEST_F(StreamingDownloads, ASecondRequestReleasesTheFirstHolderAndAFailedStartGivesNone) {
  const std::filesystem::path target = std::filesystem::path(m_dir.Path()) / "twice.bin";
  // The strategy takes a download address, not a drive path, so the test first asks the API for
  // one.
  const tstest::HttpReply item = s_server->Api("GET", "/rl/7/v1/files?filePath=%2Fsmall.bin");
  ASSERT_EQ(item.status, 200) << item.body;
  // The address as the client meets it: on the deployment's API host.
  std::string address = item.Json()["downloadUrl"].get<std::string>();
  address.replace(address.find("127.0.0.1"), 9, "api.kelmo.localhost");
  const CString url(address.c_str());

  // Sessions are compared with this count, so the case does not depend on what is held already.
  const int before = HeldSessions();
  AsyncDownloadToFileStrategy strategy(m_manager.get(), CString(target.u16string().c_str()), 0, kRangeToEnd);
  ASSERT_EQ(strategy.Request(url), 0u);
  ASSERT_EQ(strategy.Request(url), 0u);
  EXPECT_EQ(HeldSessions(), before + 1) << "the first holder went with its session";
  SAsyncTransfer* holder = strategy.DetachAsyncResult();
  ASSERT_NE(holder, nullptr);
  // Detaching passes ownership to the caller, who must release the holder; the strategy has none
  // left to give.
  EXPECT_EQ(strategy.DetachAsyncResult(), nullptr);
  ASSERT_EQ(WaitForSingleObject(holder->result.m_hCompletionEvent, 60000), WAIT_OBJECT_0);
  ReleaseAsyncTransfer(holder);
  EXPECT_EQ(HeldSessions(), before);
  EXPECT_EQ(FileBytes(target), tstest::PatternBytes(kSmallSize));

  AsyncDownloadToFileStrategy refused(m_manager.get(), CString(target.u16string().c_str()), 0, kRangeToEnd);
  EXPECT_NE(refused.Request(u"http://api.kelmo.localhost/download/x"), 0u);
  // A start that failed leaves no holder behind to detach.
  EXPECT_EQ(refused.DetachAsyncResult(), nullptr);
}

}  // namespace
