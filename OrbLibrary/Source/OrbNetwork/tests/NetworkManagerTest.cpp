// Requests through the network manager, from the caller's call to the
// completed result, over HTTP and HTTPS against the loopback server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "OrbCommon/FileUtil.h"
#include "OrbNetwork/NetworkManager.h"
#include "OrbNetwork/Proxy.h"
#include "Platform/Net/tests/support/LoopbackListener.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Win32/Tick.h"
#include "TlsTestSupport.h"
#include "support/LoopbackHttpServer.h"

using namespace OrbNetwork;
using namespace OrbNetworkTest;

namespace {

std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = PatternByte(i);
  return s;
}

struct Outcome {
  DWORD requestFlags = 0;
  DWORD status = 0;
  DWORD flags = 0;
  bool signalled = false;
  std::string body;
  LONG requestCount = 0;
};

using Prepare = std::function<void(CHTTPSession&)>;

// How the caller waits: on the result's event, or through Wait, which has
// it work for the manager meanwhile.
enum class WaitWay { kEvent, kResultWait };

// A started manager with its own HTTP session pool.
class ManagerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TestPki::Get().ok());
    manager.AddPool(&pool);
    manager.Start();
  }
  void TearDown() override {
    manager.Stop();
    SetNetworkTimeouts(NETWORK_TIMEOUTS{});
  }

  Outcome Fetch(const std::string& url, const Prepare& prepare = {}, int waitMs = 30000,
                WaitWay way = WaitWay::kEvent) {
    Outcome o;
    auto* s = static_cast<CHTTPSession*>(pool.GetAvailableSession(CStringA(url.c_str())));
    if (!s) return o;
    CHTTPSessionResult result;
    s->m_pResult = &result;
    s->SetURL(CStringA(url.c_str()));
    if (prepare) prepare(*s);
    o.requestFlags = manager.Request(s);
    // Once under way the request may complete and its session go to another
    // caller at once: the count is read only while this caller is alone.
    if (!concurrentCallers) o.requestCount = s->m_lRequestCount;
    // Once the result is signalled the session belongs to the pool again.
    if (way == WaitWay::kResultWait && !o.requestFlags) result.Wait(waitMs);
    o.signalled = WaitForSingleObject(result.m_hCompletionEvent,
                                      o.requestFlags || way == WaitWay::kResultWait ? 0 : waitMs) == WAIT_OBJECT_0;
    o.status = result.m_dwStatus;
    o.flags = result.m_dwFlags;
    if (result.m_pBody) o.body.assign(result.m_pBody, static_cast<size_t>(result.m_llBodyLength));
    return o;
  }

  CNetworkManager manager;
  CHTTPSessionPool pool;
  bool concurrentCallers = false;  // set before callers run on several threads
};

LoopbackHttpServer* MakeServer(bool tls, const std::string& cert = "good") {
  TestPki& pki = TestPki::Get();
  return tls ? new LoopbackHttpServer(pki.Cert(cert), pki.Key(cert)) : new LoopbackHttpServer();
}

class ManagerBothSchemes : public ManagerFixture, public ::testing::WithParamInterface<bool> {};

}  // namespace

TEST_P(ManagerBothSchemes, RequestsFromTheCallToTheResultOverOneKeptConnection) {
  std::unique_ptr<LoopbackHttpServer> server(MakeServer(GetParam()));
  ASSERT_TRUE(server->started());

  Outcome small = Fetch(server->Url("/bytes/11"));
  EXPECT_EQ(small.requestFlags, 0u);
  EXPECT_TRUE(small.signalled);
  EXPECT_EQ(small.status, 200u);
  EXPECT_EQ(small.flags, 0u);
  EXPECT_EQ(small.body, Pattern(11));
  EXPECT_EQ(small.requestCount, 1);

  // A body of many receives and, over TLS, many records.
  Outcome large = Fetch(server->Url("/bytes/1048576"));
  EXPECT_EQ(large.status, 200u);
  EXPECT_EQ(large.flags, 0u);
  EXPECT_TRUE(large.body == Pattern(1048576)) << large.body.size();
  EXPECT_EQ(large.requestCount, 2);

  // Request bodies: in memory with the head, and from a file, both larger
  // than one TLS record.
  std::string payload = Pattern(200000);
  Outcome posted = Fetch(server->Url("/sum"), [&](CHTTPSession& s) {
    s.SetPostBody(payload.data(), static_cast<INT64>(payload.size()));
  });
  EXPECT_EQ(posted.status, 200u);
  EXPECT_EQ(posted.body, BodySum(payload));

  mqtt_test::TempDir dir;
  std::string file = dir.File("upload.bin");
  std::string content = Pattern(300001);
  const CString windowsPath(Platform::FromNativePath(file).c_str());
  ASSERT_TRUE(WriteFileData(windowsPath, reinterpret_cast<const BYTE*>(content.data()),
                                       static_cast<std::int64_t>(content.size())));
  Outcome put = Fetch(server->Url("/sum"), [&](CHTTPSession& s) { s.SetPutFile(windowsPath); });
  EXPECT_EQ(put.status, 200u);
  EXPECT_EQ(put.body, BodySum(content));

  EXPECT_EQ(server->Connections(), 1);
  EXPECT_EQ(server->Requests(), 4);
}

TEST_P(ManagerBothSchemes, ManyRequestsAtOnceOnTheWorkers) {
  std::unique_ptr<LoopbackHttpServer> server(MakeServer(GetParam()));
  ASSERT_TRUE(server->started());
  constexpr int kThreads = 16;
  constexpr int kEach = 12;
  std::atomic<int> good{0};
  std::vector<std::thread> callers;
  concurrentCallers = true;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        size_t size = 1 + static_cast<size_t>((t * 7919 + i * 104729) % 150000);
        // Half the callers work for the manager while they wait.
        Outcome o = Fetch(server->Url("/bytes/" + std::to_string(size)), {}, 30000,
                          t % 2 ? WaitWay::kResultWait : WaitWay::kEvent);
        if (o.status == 200 && o.flags == 0 && o.body == Pattern(size)) ++good;

      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(good, kThreads * kEach);
  // Connections were kept and reused across the callers.
  EXPECT_LT(server->Connections(), kThreads * kEach / 2);
}

// A caller waiting through Wait handles responses on its thread, but never
// runs the progress callback of another request: its own locks may be held.
namespace {

std::mutex g_callbackLock;
std::vector<std::thread::id> g_callbackThreads;
std::atomic<INT64> g_callbackBytes{0};

int NoteCallback(CSession*, INT64, const char*, DWORD length, DWORD phase) {
  if (phase == PROGRESS_PHASE_DATA) g_callbackBytes += length;
  std::lock_guard<std::mutex> guard(g_callbackLock);
  g_callbackThreads.push_back(std::this_thread::get_id());
  return 0;
}

}  // namespace

TEST_P(ManagerBothSchemes, WaitingCallersNeverRunAnotherRequestsCallback) {
  std::unique_ptr<LoopbackHttpServer> server(MakeServer(GetParam()));
  ASSERT_TRUE(server->started());
  g_callbackThreads.clear();
  g_callbackBytes = 0;
  constexpr size_t kLarge = 4 << 20;
  auto* streamed = static_cast<CHTTPSession*>(pool.GetAvailableSession(CStringA(server->Url("/").c_str())));
  ASSERT_NE(streamed, nullptr);
  CHTTPSessionResult streamedResult;
  streamedResult.m_pfnProgress = &NoteCallback;
  streamed->m_pResult = &streamedResult;
  streamed->SetURL(CStringA(server->Url("/bytes/" + std::to_string(kLarge)).c_str()));
  ASSERT_EQ(manager.Request(streamed), 0u);
  // Small requests waited for through Wait while the body streams in.
  int done = 0;
  while (WaitForSingleObject(streamedResult.m_hCompletionEvent, 0) != WAIT_OBJECT_0 || done < 5) {
    Outcome o = Fetch(server->Url("/bytes/11"), {}, 30000, WaitWay::kResultWait);
    ASSERT_EQ(o.status, 200u);
    ASSERT_EQ(o.body, Pattern(11));
    ASSERT_LT(++done, 100000);
  }
  EXPECT_EQ(streamedResult.m_dwFlags, 0u);
  EXPECT_EQ(g_callbackBytes.load(), static_cast<INT64>(kLarge));
  std::lock_guard<std::mutex> guard(g_callbackLock);
  EXPECT_FALSE(g_callbackThreads.empty());
  EXPECT_EQ(std::count(g_callbackThreads.begin(), g_callbackThreads.end(), std::this_thread::get_id()), 0);
}

// The thread that queues a request head is held right after queueing it (at
// its "Request-Line" log line). The response must not complete meanwhile:
// once it does, the session belongs to its next caller while this request
// is still being set up.
namespace {

std::atomic<CHTTPSessionResult*> g_heldResult{nullptr};
std::atomic<int> g_completedWhileHeld{0};

void HoldAfterHead(LPCWSTR line) {
  CHTTPSessionResult* result = g_heldResult;
  if (!result || std::u16string_view(line).find(u"Request-Line") == std::u16string_view::npos) return;
  for (ULONGLONG start = GetTickCount64(); GetTickCount64() - start < 100;) {
    if (std::atomic_ref<BOOL>(result->m_bCompleted).load()) {
      ++g_completedWhileHeld;
      return;
    }
    std::this_thread::yield();
  }
}

}  // namespace

TEST_P(ManagerBothSchemes, NoResponseCompletesWhileItsRequestIsBeingSetUp) {
  std::unique_ptr<LoopbackHttpServer> server(MakeServer(GetParam()));
  ASSERT_TRUE(server->started());
  LogCapture log({u"API"});
  OrbCommon::Detail::g_logDebugOutput = &HoldAfterHead;
  g_completedWhileHeld = 0;
  const std::string url = server->Url("/bytes/13");
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    auto* s = static_cast<CHTTPSession*>(pool.GetAvailableSession(CStringA(url.c_str())));
    ASSERT_NE(s, nullptr);
    CHTTPSessionResult result;
    s->m_pResult = &result;
    s->SetURL(CStringA(url.c_str()));
    g_heldResult = &result;
    ASSERT_EQ(manager.Request(s), 0u);
    const DWORD status = result.Wait(5000);
    g_heldResult = nullptr;
    ASSERT_EQ(status, 200u) << std::hex << result.m_dwFlags;
    EXPECT_EQ(result.m_llBodyLength, 13);
  }
  EXPECT_EQ(g_completedWhileHeld, 0);
  EXPECT_EQ(server->Connections(), 1);
}

TEST_P(ManagerBothSchemes, MemoryBodiesStayInsideTheirLimits) {
  std::unique_ptr<LoopbackHttpServer> server(MakeServer(GetParam()));
  ASSERT_TRUE(server->started());
  constexpr size_t kGuard = 16;
  struct Case {
    const char* name;
    size_t size;
    INT64 maxBody;         // 0: the default
    INT64 callerCapacity;  // 0: the result's own buffer
    bool stored;
  } cases[] = {
      {"past the maximum body size", 5000, 4096, 0, false},
      {"past a caller's buffer", 5000, 0, 1024, false},
      {"exactly a caller's buffer", 4, 0, 4, true},
      {"a caller's buffer with room", 70000, 0, 100000, true},
      {"larger than the first capacity", 300001, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string url = server->Url("/bytes/" + std::to_string(c.size));
    auto* s = static_cast<CHTTPSession*>(pool.GetAvailableSession(CStringA(url.c_str())));
    ASSERT_NE(s, nullptr);
    std::vector<char> buffer(static_cast<size_t>(c.callerCapacity) + kGuard, '#');
    CHTTPSessionResult result;
    result.m_llMaxBodySize = c.maxBody;
    if (c.callerCapacity) {
      result.m_pBody = buffer.data();
      result.m_llCapacity = c.callerCapacity;
      result.m_bCallerBuffer = TRUE;
    }
    s->m_pResult = &result;
    s->SetURL(CStringA(url.c_str()));
    ASSERT_EQ(manager.Request(s), 0u);
    result.Wait(30000);
    if (c.stored) {
      EXPECT_EQ(result.m_dwFlags, 0u);
      ASSERT_EQ(result.m_llBodyLength, static_cast<INT64>(c.size));
      EXPECT_TRUE(std::string(result.m_pBody, c.size) == Pattern(c.size));
    } else {
      EXPECT_NE(result.m_dwFlags & ERROR_NETWORK_BODY_STORE, 0u) << std::hex << result.m_dwFlags;
      EXPECT_EQ(result.m_llBodyLength, 0);
    }
    if (c.callerCapacity) {
      // Never written past its end, and no terminating zero where it is full.
      const size_t capacity = static_cast<size_t>(c.callerCapacity);
      const size_t from = c.stored && c.size == capacity ? capacity : std::min(capacity, c.size) + (c.stored ? 1 : 0);
      EXPECT_EQ(std::string(buffer.data() + from, buffer.size() - from), std::string(buffer.size() - from, '#'));
      result.m_pBody = nullptr;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Schemes, ManagerBothSchemes, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "HTTPS" : "HTTP"; });

TEST_F(ManagerFixture, HttpsCertificateFailuresEndWithTheHandshakeFlag) {
  struct Case {
    const char* cert;
    const char16_t* logged;
  } cases[] = {
      {"wrong-host", u"Server certificate policy failed. dwError=0x800B010F (target=127.0.0.1)"},
      {"unknown-ca", u"Certificate chain trust error."},
      {"expired", u"Certificate chain trust error."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cert);
    LogCapture log({u"NetworkError"});
    std::unique_ptr<LoopbackHttpServer> server(MakeServer(true, c.cert));
    ASSERT_TRUE(server->started());
    Outcome o = Fetch(server->Url("/bytes/5"));
    EXPECT_EQ(o.requestFlags, 0u);
    EXPECT_TRUE(o.signalled);
    EXPECT_TRUE(o.flags & ERROR_NETWORK_SSL_CONNECT) << std::hex << o.flags;
    EXPECT_EQ(o.status, 0u);
    EXPECT_TRUE(log.Has(c.logged)) << Platform::Utf16ToUtf8(LogCapture::Text());
    EXPECT_EQ(server->Requests(), 0);
  }
  // The session that failed its handshake serves the next request.
  std::unique_ptr<LoopbackHttpServer> good(MakeServer(true));
  EXPECT_EQ(Fetch(good->Url("/bytes/3")).body, "abc");
}

TEST_F(ManagerFixture, RefusalsAndUrlRules) {
  std::unique_ptr<LoopbackHttpServer> tls(MakeServer(true));
  std::unique_ptr<LoopbackHttpServer> plain(MakeServer(false));
  const std::string port = std::to_string(plain->port());

  // Upper-case scheme still selects TLS; no scheme means plain HTTP.
  EXPECT_EQ(Fetch("HTTPS://127.0.0.1:" + std::to_string(tls->port()) + "/bytes/4").body, "abcd");
  EXPECT_EQ(Fetch("127.0.0.1:" + port + "/bytes/2").body, "ab");

  struct Case {
    const char* name;
    std::string url;
    Prepare prepare;
    DWORD flags;
    bool signalled;
  } cases[] = {
      {"other scheme keeps an empty port", "ftp://127.0.0.1/x", {}, ERROR_NETWORK_CONNECT, true},
      {"URL longer than the working buffer",
       "http://127.0.0.1:" + std::to_string(mqtt_test::FreeLoopbackPort()) + "/" + std::string(5000, 'a'), {},
       ERROR_NETWORK_CONNECT, true},
      {"nobody listens", "http://127.0.0.1:" + std::to_string(mqtt_test::FreeLoopbackPort()) + "/", {},
       ERROR_NETWORK_CONNECT, true},
      {"already used", "http://127.0.0.1:" + port + "/bytes/1", [](CHTTPSession& s) { s.m_bActivity = TRUE; },
       ERROR_NETWORK_ALREADY_USED, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = Fetch(c.url, c.prepare);
    EXPECT_EQ(o.requestFlags, c.flags);
    EXPECT_EQ(o.signalled, c.signalled);
    EXPECT_EQ(o.flags, c.flags);
  }

  // Without a result nothing can be signalled.
  CSession* s = pool.GetAvailableSession(CStringA(plain->Url("/").c_str()));
  s->SetURL(CStringA(plain->Url("/").c_str()));
  EXPECT_EQ(manager.Request(s), ERROR_NETWORK_NO_SESSION_RESULT);
  EXPECT_FALSE(s->m_bReserved);

  // A manager that was never started signals nothing.
  CNetworkManager idle;
  CHTTPSession lone(99);
  CHTTPSessionResult result;
  lone.m_pResult = &result;
  lone.SetURL(CStringA(plain->Url("/bytes/1").c_str()));
  EXPECT_EQ(idle.Request(&lone), ERROR_NETWORK_NOT_STARTED);
  EXPECT_NE(WaitForSingleObject(result.m_hCompletionEvent, 0), WAIT_OBJECT_0);
}

TEST_F(ManagerFixture, StalledPeersNeverHangTheCaller) {
  NETWORK_TIMEOUTS timeouts;
  timeouts.connectMs = 500;
  timeouts.idleReceiveMs = 400;
  SetNetworkTimeouts(timeouts);

  // A server that takes the request and never answers.
  std::unique_ptr<LoopbackHttpServer> server(MakeServer(false));
  Outcome stalled = Fetch(server->Url("/stall"));
  EXPECT_TRUE(stalled.signalled);
  EXPECT_TRUE(stalled.flags & ERROR_NETWORK_TIMEOUT) << std::hex << stalled.flags;

  // A TLS peer that accepts the connection and never answers the hello.
  USHORT silentPort = 0;
  SOCKET silent = Platform::Testing::ListenOnLoopback(AF_INET, 8, &silentPort);
  ASSERT_NE(silent, INVALID_SOCKET);
  Outcome handshake = Fetch("https://127.0.0.1:" + std::to_string(silentPort) + "/");
  EXPECT_EQ(handshake.requestFlags, 0u);
  EXPECT_TRUE(handshake.signalled);
  EXPECT_TRUE(handshake.flags & ERROR_NETWORK_TIMEOUT) << std::hex << handshake.flags;

  // A proxy that accepts the connection and never answers the CONNECT.
  DeleteProxy();
  SetProxy("HTTP", "127.0.0.1", CStringA(std::to_string(silentPort).c_str()), "", "");
  ULONGLONG start = GetTickCount64();
  Outcome proxied = Fetch(server->Url("/bytes/1"));
  EXPECT_LT(GetTickCount64() - start, 10000u);
  EXPECT_EQ(proxied.requestFlags, ERROR_NETWORK_CONNECT);
  DeleteProxy();
  closesocket(silent);
}

// A caller whose Wait ends before its request does leaves the request to
// the workers: it still ends (here at its idle time-out), and the next
// caller's request goes through.
TEST_F(ManagerFixture, ACallerWhoseWaitEndsLeavesTheRequestToTheWorkers) {
  NETWORK_TIMEOUTS timeouts;
  timeouts.idleReceiveMs = 300;
  SetNetworkTimeouts(timeouts);
  std::unique_ptr<LoopbackHttpServer> server(MakeServer(false));
  auto* s = static_cast<CHTTPSession*>(pool.GetAvailableSession(CStringA(server->Url("/").c_str())));
  ASSERT_NE(s, nullptr);
  CHTTPSessionResult result;
  s->m_pResult = &result;
  s->SetURL(CStringA(server->Url("/stall").c_str()));
  ASSERT_EQ(manager.Request(s), 0u);
  EXPECT_EQ(result.Wait(20), 0u);
  EXPECT_TRUE(result.m_dwFlags & ERROR_NETWORK_TIMEOUT);
  ASSERT_EQ(WaitForSingleObject(result.m_hCompletionEvent, 10000), WAIT_OBJECT_0);
  for (int i = 0; i < 3; ++i) {
    Outcome o = Fetch(server->Url("/bytes/5"), {}, 30000, WaitWay::kResultWait);
    EXPECT_EQ(o.status, 200u);
    EXPECT_EQ(o.body, Pattern(5));
  }
}

// A server that answers early and never reads the upload: the send makes
// no progress, the send's deadline ends the request, and the worker that
// waited for the send is free again.
TEST_F(ManagerFixture, UploadThatTheServerStopsReadingEndsAtTheIdleTimeOut) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "HTTPS" : "HTTP");
    std::unique_ptr<LoopbackHttpServer> server(MakeServer(tls));
    const std::string upload(64 << 20, 'u');
    NETWORK_TIMEOUTS timeouts;
    timeouts.idleReceiveMs = 1000;
    SetNetworkTimeouts(timeouts);
    Outcome o = Fetch(server->Url("/early"), [&](CHTTPSession& s) { s.SetPutBuffer(upload.data(), upload.size()); });
    EXPECT_EQ(o.requestFlags, 0u);
    EXPECT_TRUE(o.signalled);
    // Either the piece in flight stalls (the send times out) or sending
    // stops after it; the connection does not carry another request.
    EXPECT_TRUE(o.flags & (ERROR_NETWORK_TIMEOUT | ERROR_NETWORK_SEND_STOP)) << std::hex << o.flags;
    SetNetworkTimeouts(NETWORK_TIMEOUTS{});
    Outcome next = Fetch(server->Url("/bytes/3"));
    // A request completed before its connection's close would let this one
    // onto the connection being torn down.
    EXPECT_EQ(next.body, "abc") << "flags 0x" << std::hex << next.flags << ", requests on the connection "
                                << std::dec << next.requestCount;
  }
}

// Pool growth is capped at as many workers as Start made, and the extra
// ones end once idle.
TEST_F(ManagerFixture, ExtraWorkersAreCappedAndEndWhenIdle) {
  const LONG base = static_cast<LONG>(manager.WorkerCount());
  ASSERT_TRUE(manager.WaitForRunningWorkers(base, 10000));
  int started = 0;
  while (manager.StartExtraWorker()) ASSERT_LE(++started, base);
  EXPECT_EQ(started, base);
  EXPECT_TRUE(manager.WaitForRunningWorkers(2 * base, 10000));

  CNetworkManager quick;
  quick.SetExtraWorkerIdleTime(50);
  quick.Start();
  for (LONG i = 0; i < base; ++i) quick.StartExtraWorker();
  // Each ends once it has waited its idle time without a packet; the
  // workers of Start stay.
  EXPECT_TRUE(quick.WaitForRunningWorkers(base, 20000)) << quick.RunningWorkers();
  std::unique_ptr<LoopbackHttpServer> server(MakeServer(false));
  CHTTPSessionPool quickPool;
  quick.AddPool(&quickPool);
  auto* s = quickPool.GetAvailableSession(CStringA(server->Url("/bytes/2").c_str()));
  CHTTPSessionResult result;
  s->m_pResult = &result;
  s->SetURL(CStringA(server->Url("/bytes/2").c_str()));
  ASSERT_EQ(quick.Request(s), 0u);
  EXPECT_EQ(result.Wait(10000), 200u);
  quick.Stop();
}

// A completion packet of the session's last connection that never comes
// fails the next request instead of being taken for one of its packets.
TEST_F(ManagerFixture, PacketsStillOwedFailTheNextRequest) {
  std::unique_ptr<LoopbackHttpServer> server(MakeServer(false));
  const std::string url = server->Url("/bytes/1");
  CSession* s = pool.GetAvailableSession(CStringA(url.c_str()));
  s->m_recv.pending = 1;
  s->WriteOffPendingOperations();
  ASSERT_EQ(s->m_lOwedPackets, 1);
  CHTTPSessionResult result;
  s->m_pResult = &result;
  s->SetURL(CStringA(url.c_str()));
  EXPECT_EQ(manager.Request(s) & ERROR_NETWORK_CONNECT, ERROR_NETWORK_CONNECT);
  EXPECT_EQ(WaitForSingleObject(result.m_hCompletionEvent, 0), WAIT_OBJECT_0);
  s->PayOwedPacket();
  s->m_pResult = nullptr;
  EXPECT_EQ(Fetch(url).body, "a");
}

TEST_F(ManagerFixture, RealProxiesThroughTheManager) {
  std::unique_ptr<LoopbackHttpServer> server(MakeServer(true));
  mqtt_test::TestHttpProxy http(server->port());
  mqtt_test::TestSocksProxy socks;
  ASSERT_TRUE(http.started());
  ASSERT_TRUE(socks.started());
  using H = mqtt_test::TestHttpProxy;
  using S = mqtt_test::TestSocksProxy;
  struct Case {
    const char* type;
    int port;
    const char* user;
    const char* password;
    DWORD flags;
  } cases[] = {
      {"HTTP", http.port(), H::kUser, H::kPassword, 0},
      {"HTTP", http.port(), "", "", ERROR_NETWORK_PROXY_AUTH_FAIL},
      {"HTTP", http.port(), H::kUser, "wrong", ERROR_NETWORK_CONNECT},
      {"SOCKS5", socks.port(), S::kUser, S::kPassword, 0},
      {"SOCKS5", socks.port(), S::kUser, "wrong", ERROR_NETWORK_PROXY_AUTH_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.user + "/" + c.password);
    DeleteProxy();
    SetProxy(c.type, "127.0.0.1", CStringA(std::to_string(c.port).c_str()), c.user, c.password);
    Outcome o = Fetch(server->Url("/bytes/6"));
    EXPECT_EQ(o.requestFlags, c.flags);
    if (c.flags == 0) {
      EXPECT_EQ(o.status, 200u);
      EXPECT_EQ(o.body, "abcdef");
    }
    pool.Stop(0);  // the next case connects anew, through its own proxy
    EXPECT_TRUE(server->WaitUntilAllClosed(20000));
  }
  DeleteProxy();
}

TEST_F(ManagerFixture, StopWithRequestsInFlightSignalsEveryCallerAndJoinsTheWorkers) {
  std::unique_ptr<LoopbackHttpServer> plain(MakeServer(false));
  std::unique_ptr<LoopbackHttpServer> tls(MakeServer(true));
  constexpr int kRequests = 8;
  std::vector<std::unique_ptr<CHTTPSessionResult>> results;
  for (int i = 0; i < kRequests; ++i) {
    const std::string url = (i % 2 ? tls : plain)->Url("/stall");
    auto* s = pool.GetAvailableSession(CStringA(url.c_str()));
    results.push_back(std::make_unique<CHTTPSessionResult>());
    s->m_pResult = results.back().get();
    s->SetURL(CStringA(url.c_str()));
    ASSERT_EQ(manager.Request(s), 0u);
  }
  for (int i = 0; i < 400 && plain->StalledRequests() + tls->StalledRequests() < kRequests; ++i) Sleep(10);
  ASSERT_EQ(plain->StalledRequests() + tls->StalledRequests(), kRequests);
  // A worker added by pool growth is joined too.
  const size_t started = manager.WorkerCount();
  EXPECT_GE(started, 2u);
  ASSERT_TRUE(manager.StartExtraWorker());
  EXPECT_EQ(manager.WorkerCount(), started + 1);

  manager.Stop();
  EXPECT_FALSE(manager.IsStarted());
  EXPECT_EQ(manager.WorkerCount(), 0u);
  for (auto& r : results) {
    EXPECT_EQ(WaitForSingleObject(r->m_hCompletionEvent, 0), WAIT_OBJECT_0);
    EXPECT_NE(r->m_dwFlags, 0u);
    EXPECT_EQ(r->m_dwStatus, 0u);
  }
  // Started again, it carries requests as before.
  manager.AddPool(&pool);
  manager.Start();
  EXPECT_EQ(Fetch(plain->Url("/bytes/2")).body, "ab");
}

TEST(HTTPNetworkManager, TheProcessInstanceIsStartedOnFirstUse) {
  ASSERT_TRUE(TestPki::Get().ok());
  LoopbackHttpServer server;
  CHTTPNetworkManager& instance = CHTTPNetworkManager::GetInstance();
  EXPECT_EQ(&instance, &CHTTPNetworkManager::GetInstance());
  EXPECT_TRUE(instance.m_manager.IsStarted());
  auto* s = static_cast<CHTTPSession*>(instance.m_pool.GetAvailableSession(CStringA(server.Url("/").c_str())));
  CHTTPSessionResult result;
  s->m_pResult = &result;
  s->SetURL(CStringA(server.Url("/bytes/3").c_str()));
  ASSERT_EQ(CHTTPNetworkManager::Request(s), 0u);
  EXPECT_EQ(result.Wait(10000), 200u);
  EXPECT_EQ(std::string(result.GetBody(), static_cast<size_t>(result.GetBodyLength())), "abc");
}
