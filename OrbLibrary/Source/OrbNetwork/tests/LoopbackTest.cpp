// Requests over loopback against the scripted server, driven by the network
// manager's completion port.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "OrbCommon/FileUtil.h"
#include "OrbCommon/PathUtil.h"
#include "OrbNetwork/Connect.h"
#include "OrbNetwork/NetworkManager.h"
#include "Platform/Net/IoCompletionPort.h"
#include "OrbNetwork/SessionPool.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Win32/Tick.h"
#include "Platform/Net/tests/support/LoopbackListener.h"
#include "testsupport/ScriptServer.h"
#include "testsupport/TempDir.h"

using namespace OrbNetwork;
using testsupport::Reply;
using testsupport::ScriptServer;
using testsupport::Whole;

namespace {

CStringA A(const std::string& s) { return CStringA(s.c_str()); }

// A copy of what one request left behind. Run's CHTTPSessionResult lives only as long as that
// call, so the tests compare these values instead.
struct Outcome {
  DWORD requestFlags = 0;
  // Stays 0 when Run skips the wait, and is also 0 when the request failed or timed out. On
  // success it is the HTTP status.
  DWORD waited = 0;  // Wait's answer
  DWORD status = 0;
  DWORD flags = 0;
  DWORD lastError = 0;
  std::string body;
  std::string headers;
  // Borrowed from the pool, which keeps its sessions until Stop(1). Tests compare it to see which
  // session was handed out.
  CHTTPSession* session = nullptr;
};

using Prepare = std::function<void(CHTTPSession&, CHTTPSessionResult&)>;

// Gives each test a started manager and its own pool. A request goes from Take, which picks the
// session, through Run, which sends it and waits, to an Outcome. Get joins the two steps for tests
// that don't mind which session they receive.
class Loopback : public ::testing::Test {
 protected:
  // Runs after the test body, when its local servers are already gone. The time-outs are set
  // through a free function and not on the pool or manager, so without the reset the 200 ms
  // connect limit of ConnectTimeOut would carry over into later tests.
  void TearDown() override {
    pool.Stop(1);
    SetNetworkTimeouts(NETWORK_TIMEOUTS{});
  }

  CHTTPSession* Take(const std::string& url) {
    return static_cast<CHTTPSession*>(pool.GetAvailableSession(A(url)));
  }

  // Sends one request on the given session and blocks until its result is in. The prepare callback
  // runs after the URL is set and before Request, so it can add headers, a body or limits;
  // afterRequest runs only when Request reported no error, which is where streamed body data is
  // sent.
  Outcome Run(CHTTPSession* s, const std::string& url, const Prepare& prepare = {},
              const std::function<void(CHTTPSession&)>& afterRequest = {}) {
    Outcome o;
    CHTTPSessionResult result;
    // The session points at a local object, so the pointer has to be taken back before returning.
    s->m_pResult = &result;
    s->SetURL(A(url));
    if (prepare) prepare(*s, result);
    o.requestFlags = engine.Request(s);
    if (o.requestFlags == 0 && afterRequest) afterRequest(*s);
    // With these two flags the wait is skipped. Other refusals, such as a failed connect or a used
    // session, are still waited on, and the tests then expect their flags unchanged. An expired
    // Wait would write ERROR_NETWORK_TIMEOUT into the result, so the fields are copied only
    // afterwards.
    if (!(o.requestFlags & (ERROR_NETWORK_NO_SESSION_RESULT | ERROR_NETWORK_CREATEFILE))) o.waited = result.Wait(10000);
    o.status = result.m_dwStatus;
    o.flags = result.m_dwFlags;
    o.lastError = result.m_dwLastError;
    o.headers = result.m_strHeaders.GetString();
    // The body is in memory only when it went neither to a file nor to a callback. The 404 case in
    // BodiesToFilesCallbacksAndErrorBodies sets a file path and still expects a body here, so it
    // relies on the path being empty again once the error body is kept in memory.
    if (result.m_strFilePath.IsEmpty() && !result.m_pfnProgress && result.m_pBody)
      o.body.assign(result.m_pBody, static_cast<size_t>(result.m_llBodyLength));
    o.session = s;
    s->m_pResult = nullptr;
    return o;
  }

  Outcome Get(const std::string& url, const Prepare& prepare = {}) { return Run(Take(url), url, prepare); }

  // Starting in the constructor means the manager is running before a test sends anything. Being
  // declared before the pool, it is destroyed after it, so the sessions go first.
  struct StartedManager : CNetworkManager {
    StartedManager() { Start(); }
  } engine;
  CHTTPSessionPool pool;
};

// Content-Length 11 matches "hello world", so the connection can be kept once those bytes are
// read.
const char kLengthResponse[] = "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world";
// The same 11 bytes as chunks of 5 and 6. The chunk extension and the trailer have to be skipped:
// neither may appear in the body, and a trailer left unread would spoil the next response on the
// connection.
const char kChunkedResponse[] =
    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
    "5;name=value\r\nhello\r\n6\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n";
// Neither a length nor chunks, so the end of the connection marks the end of the body.
const char kCloseResponse[] = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nhello world";

// A folder of its own under the temporary folder, in the program's path form.
struct TempFolder {
  // Puts a drive in front of the native path and turns its slashes: /tmp/x becomes C:\tmp\x. The
  // member order matters, since native is initialised from dir.
  TempFolder() : dir("orbnet"), native(dir.Path()) {
    windows = CString(u"C:") + CString(CStringA(native.c_str()));
    windows.Replace(u'/', u'\\');
  }
  // Runs before the members are destroyed, so the tree is deleted while dir still exists.
  ~TempFolder() { OrbCommon::DeleteDirectoryTree(windows); }
  CString Path(const char16_t* name) const { return windows + u"\\" + name; }
  testsupport::TempDir dir;
  std::string native;
  CString windows;
};

}  // namespace

TEST_F(Loopback, EveryFramingAtEveryBoundaryOverOneKeptConnection) {
  // Each response is cut in two at every position. The length response has 50 bytes, which gives
  // 49 requests; k = 16, for example, falls between the CR and the LF of the status line.
  for (std::string response : {std::string(kLengthResponse), std::string(kChunkedResponse)}) {
    ScriptServer server;
    // All replies are queued before the first request and are used in order, so reply k answers
    // request k of the loop below.
    for (size_t k = 1; k < response.size(); ++k)
      server.Add(Reply{{response.substr(0, k), response.substr(k)}, 3, Reply::Keep});
    for (size_t k = 1; k < response.size(); ++k) {
      Outcome o = Get(server.Url("/f"));
      ASSERT_EQ(o.waited, 200u) << "split " << k << " flags " << o.flags;
      EXPECT_EQ(o.body, "hello world") << "split " << k;
      EXPECT_EQ(o.flags, 0u);
    }
    // One connection for all splits shows that each response was consumed exactly to its end. A
    // byte too many or too few would have upset the next one.
    EXPECT_EQ(server.Connections(), 1);
  }
}

TEST_F(Loopback, BodyUntilCloseAtEveryBoundary) {
  std::string response = kCloseResponse;
  ScriptServer server;
  // Closing is part of this framing, so unlike the early close in EachFailureEndsWithItsFlags it
  // must count as success.
  for (size_t k = 1; k < response.size(); ++k)
    server.Add(Reply{{response.substr(0, k), response.substr(k)}, 3, Reply::Close});
  for (size_t k = 1; k < response.size(); ++k) {
    Outcome o = Get(server.Url("/f"));
    ASSERT_EQ(o.waited, 200u) << "split " << k << " flags " << o.flags;
    EXPECT_EQ(o.body, "hello world") << "split " << k;
  }
  // Nothing can be reused after a close, so there is one connection per split: 55 for the 56-byte
  // response.
  EXPECT_EQ(server.Connections(), static_cast<int>(response.size() - 1));
}

TEST_F(Loopback, RequestBytesOnTheWire) {
  TempFolder folder;
  std::string fileData(70000, '\0');
  // A repeating alphabet instead of one byte value, so that pieces sent out of order or from a
  // wrong offset are likely to show in the comparison.
  for (size_t i = 0; i < fileData.size(); ++i) fileData[i] = static_cast<char>('a' + i % 26);
  CString file = folder.Path(u"up.bin");
  ASSERT_TRUE(OrbCommon::WriteFileData(file, reinterpret_cast<const BYTE*>(fileData.data()),
                                       static_cast<std::int64_t>(fileData.size())));
  // 255 bytes, so that the chunk size on the wire has two hexadecimal digits, FF.
  std::string chunk(255, 'c');

  for (int family : {AF_INET, AF_INET6}) {
    SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
    // A machine without an IPv6 loopback skips that half instead of failing.
    if (family == AF_INET6 && !Platform::Testing::HasIpv6Loopback()) continue;
    ScriptServer server(family == AF_INET6);
    const std::string host = "Host: " + server.Authority() + "\r\n";
    for (int i = 0; i < 4; ++i) server.Add(Whole("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));

    // The URL checks two rules at once: the space goes out as %20, and the fragment is not sent.
    // The headers added here show up in sorted order after Host, with the lower-case x-client
    // last.
    Outcome get = Get(server.Url("/a b/c?x=1#frag"), [](CHTTPSession& s, CHTTPSessionResult&) {
      s.AddHeaderA("Cookie", "sid=1");
      s.AddHeaderA("x-client", "t");
    });
    EXPECT_EQ(get.waited, 200u);
    // Setting a body is enough to turn the GET into a POST; likewise SetPutFile and SetPutBody
    // below give a PUT.
    Outcome post = Get(server.Url("/form"), [](CHTTPSession& s, CHTTPSessionResult&) { s.SetPostBody("k=v", 3); });
    EXPECT_EQ(post.waited, 200u);
    Outcome put = Get(server.Url("/file"), [&](CHTTPSession& s, CHTTPSessionResult&) { s.SetPutFile(file); });
    EXPECT_EQ(put.waited, 200u);
    // The upload position counts body bytes only, so it ends at the file size without the request
    // head.
    EXPECT_EQ(put.session->m_llUploadPosition, 70000);
    // Taken separately because Get has no way to pass the afterRequest step that sends the chunk.
    // The length of -1 means it is not known beforehand, which makes the request use chunked
    // transfer encoding.
    CHTTPSession* streamed = Take(server.Url("/stream"));
    Outcome chunked = Run(
        streamed, server.Url("/stream"), [](CHTTPSession& s, CHTTPSessionResult&) { s.SetPutBody(-1); },
        [&](CHTTPSession& s) {
          // Sent before the head may be queued: it still follows the head.
          EXPECT_EQ(s.Send(chunk.data(), static_cast<INT64>(chunk.size()), nullptr, TRUE), 0u);
          // The empty send ends the body: it becomes the closing "0" chunk. Without it the server
          // could not tell that the request is complete.
          EXPECT_EQ(s.Send("", 0, nullptr, TRUE), 0u);
        });
    EXPECT_EQ(chunked.waited, 200u);

    std::vector<std::string> requests = server.Requests();
    // An ASSERT because the lines below index the list up to 3.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0], "GET /a%20b/c?x=1 HTTP/1.1\r\n" + host +
                               "Connection: Keep-Alive\r\nCookie: sid=1\r\nUser-Agent: NetworkManager\r\n"
                               "x-client: t\r\n\r\n");
    EXPECT_EQ(requests[1], "POST /form HTTP/1.1\r\n" + host +
                               "Connection: Keep-Alive\r\nContent-Length: 3\r\nContent-Type: application/octet-stream\r\n"
                               "User-Agent: NetworkManager\r\n\r\nk=v");
    // Comparing inside EXPECT_TRUE keeps 70000 bytes of file data out of a failure message.
    EXPECT_TRUE(requests[2] == "PUT /file HTTP/1.1\r\n" + host +
                                   "Connection: Keep-Alive\r\nContent-Length: 70000\r\n"
                                   "Content-Type: application/octet-stream\r\nUser-Agent: NetworkManager\r\n\r\n" +
                                   fileData);
    EXPECT_EQ(requests[3], "PUT /stream HTTP/1.1\r\n" + host +
                               "Connection: Keep-Alive\r\nContent-Type: application/octet-stream\r\n"
                               "Transfer-Encoding: chunked\r\nUser-Agent: NetworkManager\r\n\r\nFF\r\n" +
                               chunk + "\r\n0\r\n\r\n");
    EXPECT_EQ(server.Connections(), 1);
  }
}

TEST_F(Loopback, KeepAliveReuseAndExpiryFollowThePoolRules) {
  ScriptServer a, b;
  for (int i = 0; i < 8; ++i) a.Add(Whole("HTTP/1.1 200 OK\r\nKeep-Alive: timeout=3, max=50\r\nContent-Length: 1\r\n\r\na"));
  b.Add(Whole("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\nb"));
  b.Add(Whole("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nb"));

  // Reuse: the same session and connection, request count 2.
  Outcome first = Get(a.Url("/1"));
  Outcome second = Get(a.Url("/2"));
  // Stops here on failure, since the later steps depend on a working kept connection to the first
  // server.
  ASSERT_EQ(second.waited, 200u);
  EXPECT_EQ(second.session, first.session);
  EXPECT_EQ(second.session->m_lRequestCount, 2);
  EXPECT_EQ(a.Connections(), 1);
  EXPECT_EQ(static_cast<CHTTPSession*>(second.session)->m_dwKeepAliveTimeout, 3u);

  // Another server never takes the connected session; "Connection: close"
  // makes the next request reconnect.
  Outcome other = Get(b.Url("/1"));
  EXPECT_NE(other.session, first.session);
  EXPECT_EQ(first.session->m_lConnectionState, CONNECTION_CONNECTED);
  // The answer may be delivered before the connection is closed. Without this wait the next
  // request could be made while the session still counts as connected.
  ASSERT_TRUE(other.session->WaitUntilClosed(20000));
  Outcome again = Get(b.Url("/2"));
  EXPECT_EQ(again.waited, 200u);
  EXPECT_EQ(b.Connections(), 2);

  // Idle longer than (timeout - 1) seconds: closed at the next choice and not
  // handed out.
  first.session->m_dwLastActivity = GetTickCount() - 2500;
  Outcome expired = Get(a.Url("/3"));
  EXPECT_EQ(expired.waited, 200u);
  EXPECT_NE(expired.session, first.session);
  EXPECT_EQ(a.Connections(), 2);

  // A held session is never handed out.
  expired.session->m_bHeld = TRUE;
  // The held session is connected to the right server and would otherwise be the natural choice,
  // so a different one shows that the mark is respected.
  Outcome beside = Get(a.Url("/4"));
  EXPECT_NE(beside.session, expired.session);
  expired.session->m_bHeld = FALSE;

  // Stop without destroying closes every connection and keeps the sessions.
  size_t count = pool.m_pSessionList->size();
  pool.Stop(0);
  for (CSession* s : *pool.m_pSessionList) {
    // Stop(0) is not relied on to have finished closing when it returns, so each session is waited
    // for before its state is checked.
    EXPECT_TRUE(s->WaitUntilClosed(20000));
    EXPECT_EQ(s->m_lConnectionState, CONNECTION_NONE);
  }
  EXPECT_EQ(pool.m_pSessionList->size(), count);
  pool.Stop(1);
  // TearDown calls Stop(1) once more after this, so Stop has to cope with a list that is already
  // gone.
  EXPECT_EQ(pool.m_pSessionList, nullptr);
}

// Of the kept connections to the server, the one idle longest is taken, on
// a tie the later one in the list; one to another server never is.
TEST_F(Loopback, TheLeastRecentlyUsedKeptConnectionIsTaken) {
  ScriptServer a, b;
  // Three replies for the requests that open the connections and four for the cases below.
  for (int i = 0; i < 7; ++i) a.Add(Whole("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\na"));
  b.Add(Whole("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nb"));
  // Taken before any is answered: four sessions, four connections.
  CHTTPSession* kept[3] = {Take(a.Url("/1")), Take(a.Url("/2")), Take(a.Url("/3"))};
  CHTTPSession* elsewhere = Take(b.Url("/1"));
  // Each session is run directly, without the pool choosing, so that each opens a connection of
  // its own and kept[i] stays a known session.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Run(kept[i], a.Url("/" + std::to_string(i + 1))).waited, 200u);
  ASSERT_EQ(Run(elsewhere, b.Url("/1")).waited, 200u);
  ASSERT_EQ(a.Connections(), 3);

  // The session to the other server has been idle for 900 ms in every case, longer than any kept
  // one. A choice made by idle time alone would pick it and fail.
  struct Case {
    const char* name;
    DWORD idle[3];  // ms before now, per kept session
    DWORD elsewhereIdle;
    int taken;
  } cases[] = {
      {"the oldest first", {300, 500, 100}, 900, 1},
      {"the oldest last", {100, 200, 400}, 900, 2},
      {"a tie goes to the later one", {400, 400, 100}, 900, 1},
      {"a three-way tie", {250, 250, 250}, 900, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One reading for all sessions keeps the ties exact; separate readings could differ by a tick.
    const DWORD now = GetTickCount();
    // Rewritten for each case because the request of the previous case used one of the sessions.
    // With idle times 300, 500 and 100, kept[1] has waited longest and is expected.
    for (int i = 0; i < 3; ++i) kept[i]->m_dwLastActivity = now - c.idle[i];
    elsewhere->m_dwLastActivity = now - c.elsewhereIdle;
    Outcome o = Get(a.Url("/x"));
    EXPECT_EQ(o.waited, 200u);
    EXPECT_EQ(o.session, kept[c.taken]);
  }
  // No case opened a connection or added a session, so each request really went out on a kept one.
  EXPECT_EQ(a.Connections(), 3);
  EXPECT_EQ(pool.m_pSessionList->size(), 4u);
}

// A session whose connection closed and that then connected to another
// server is never handed out for the first server's requests.
TEST_F(Loopback, ASessionMovedToAnotherServerIsNotTakenForTheFirst) {
  ScriptServer a, b;
  a.Add(Whole("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\na"));
  // The second answer ends the connection, which frees this session to be connected elsewhere.
  a.Add(Whole("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\na"));
  a.Add(Whole("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\na"));
  for (int i = 0; i < 2; ++i) b.Add(Whole("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nb"));

  CSession* moved = Get(a.Url("/1")).session;
  CSession* kept = Get(b.Url("/1")).session;  // looks at the first session's server
  ASSERT_NE(kept, moved);
  ASSERT_EQ(Get(a.Url("/2")).session, moved);  // which closes after this answer
  ASSERT_TRUE(moved->WaitUntilClosed(10000));
  // Holding the session that is connected to b forces the pool to choose another, and the closed
  // session is then the one that moves to b.
  kept->m_bHeld = TRUE;
  Outcome onB = Get(b.Url("/2"));
  kept->m_bHeld = FALSE;
  ASSERT_EQ(onB.session, moved);
  ASSERT_EQ(onB.body, "b");

  // The moved session is connected, but to b. Handing it out because it once served a would send
  // this request to the wrong server, and the body would be "b".
  Outcome onA = Get(a.Url("/3"));
  EXPECT_EQ(onA.body, "a");
  EXPECT_NE(onA.session, moved);
  // One connection carried /1 and /2, the other /3. The two on b belong to the kept and the moved
  // session.
  EXPECT_EQ(a.Connections(), 2);
  EXPECT_EQ(b.Connections(), 2);
}

// Compares URLs without any request. The host is matched without regard to case, a missing scheme
// counts as http, and a missing port becomes 80 or 443 by scheme, which is why https without a
// port differs from port 80.
TEST_F(Loopback, SameServerTest) {
  EXPECT_TRUE(CSessionPool::IsSameServer("https://Host/a", "https://host:443/b"));
  EXPECT_TRUE(CSessionPool::IsSameServer("http://h/a", "h:80/b"));
  EXPECT_FALSE(CSessionPool::IsSameServer("https://h/", "https://h:80/"));
  EXPECT_FALSE(CSessionPool::IsSameServer("http://h/", "https://h/"));
  EXPECT_TRUE(CSessionPool::IsSameServer("http://[::1]:81/", "http://[::1]:81/x"));
  EXPECT_FALSE(CSessionPool::IsSameServer("http://[::1]:81/", "http://[::1]:82/"));
}

TEST_F(Loopback, EachFailureEndsWithItsFlags) {
  // Refused.
  USHORT freed;
  {
    ScriptServer gone;
    // The port is remembered past the end of the block. The server is destroyed there, so nothing
    // listens on it when the request connects.
    freed = gone.Port();
  }
  Outcome refused = Get("http://127.0.0.1:" + std::to_string(freed) + "/");
  // The connect happens inside Request, so the failure is returned at once and also written to the
  // result, whose wait then gives 0.
  EXPECT_EQ(refused.requestFlags, ERROR_NETWORK_CONNECT);
  EXPECT_EQ(refused.flags, ERROR_NETWORK_CONNECT);
  EXPECT_EQ(refused.lastError, static_cast<DWORD>(WSAECONNREFUSED));
  EXPECT_EQ(refused.waited, 0u);

  ScriptServer server;
  // Reset in the middle of the body.
  server.Add(Reply{{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc", ""}, 100, Reply::Reset});
  Outcome reset = Get(server.Url("/reset"));
  EXPECT_EQ(reset.waited, 0u);
  // The head had arrived, so the status stays 200 although the wait answers 0. Callers have to go
  // by the wait or the flags, not by the status alone.
  EXPECT_EQ(reset.status, 200u);
  EXPECT_EQ(reset.flags, ERROR_NETWORK_FORCE_CLOSE | ERROR_NETWORK_ABNORMAL_CLOSE);
  EXPECT_EQ(reset.lastError, static_cast<DWORD>(ERROR_NETNAME_DELETED));

  // Closed before the end of the body.
  server.Add(Whole("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc", Reply::Close));
  Outcome early = Get(server.Url("/early"));
  EXPECT_EQ(early.waited, 0u);
  // No ERROR_NETWORK_FORCE_CLOSE here: the server closed in the normal way, and only the missing
  // 97 of 100 bytes make it a failure.
  EXPECT_EQ(early.flags, ERROR_NETWORK_ABNORMAL_CLOSE);

  // Stalled: nothing more within the idle time-out.
  server.Add(Whole("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc", Reply::Stall));
  Outcome stalled = Get(server.Url("/stall"), [](CHTTPSession& s, CHTTPSessionResult&) { s.m_dwIdleReceiveTimeout = 200; });
  EXPECT_EQ(stalled.waited, 0u);
  EXPECT_EQ(stalled.flags, ERROR_NETWORK_TIMEOUT | ERROR_NETWORK_FORCE_CLOSE | ERROR_NETWORK_ABNORMAL_CLOSE);
  EXPECT_EQ(stalled.lastError, static_cast<DWORD>(WSAETIMEDOUT));

  // Trickling: bytes keep coming, but the whole request outlives its limit.
  Reply drip{{"HTTP/1.1 200 OK\r\nContent-Length: 60\r\n\r\n"}, 50, Reply::Stall};
  // Sixty pieces of one byte match the Content-Length of 60, so the response would be complete if
  // it were given enough time.
  for (int i = 0; i < 60; ++i) drip.pieces.push_back("x");
  server.Add(drip);
  Outcome slow = Get(server.Url("/drip"), [](CHTTPSession& s, CHTTPSessionResult&) {
    // The request limit of 400 is below the idle limit of 1000, so the time-out comes from the
    // former even if the bytes stopped.
    s.m_dwIdleReceiveTimeout = 1000;
    s.m_dwRequestTimeout = 400;
  });
  EXPECT_EQ(slow.waited, 0u);
  // Only the time-out bit is checked; other flags may be set beside it.
  EXPECT_EQ(slow.flags & ERROR_NETWORK_TIMEOUT, ERROR_NETWORK_TIMEOUT);
  EXPECT_EQ(slow.lastError, static_cast<DWORD>(WSAETIMEDOUT));

  // A session that was used and not reset is refused, and its result told.
  server.Add(Whole(kLengthResponse));
  // Both runs use the same pointer and bypass the pool's choice. One queued reply is enough,
  // because the second request is refused before it is sent.
  CHTTPSession* used = Take(server.Url("/"));
  Outcome ok = Run(used, server.Url("/"));
  EXPECT_EQ(ok.waited, 200u);
  Outcome twice = Run(used, server.Url("/"));
  EXPECT_EQ(twice.requestFlags, ERROR_NETWORK_ALREADY_USED);
  EXPECT_EQ(twice.flags, ERROR_NETWORK_ALREADY_USED);

  // Bad response head.
  server.Add(Whole("SMTP ready\r\n\r\n"));
  Outcome junk = Get(server.Url("/junk"));
  EXPECT_EQ(junk.waited, 0u);
  EXPECT_EQ(junk.flags & ERROR_NETWORK_HEADER_NO_HTTP, ERROR_NETWORK_HEADER_NO_HTTP);
}

TEST_F(Loopback, ConnectTimeOut) {
  // A listener whose backlog is full drops further handshakes.
  SOCKET full = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // The port stays 0, so the system picks a free one, and getsockname reads it back after the
  // bind.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(full, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(full, 0), 0);
  int length = sizeof(address);
  getsockname(full, reinterpret_cast<sockaddr*>(&address), &length);
  std::string port = std::to_string(ntohs(address.sin_port));
  NETWORK_TIMEOUTS timeouts;
  // Short enough to keep the test quick; TearDown puts the default back.
  timeouts.connectMs = 200;
  SetNetworkTimeouts(timeouts);
  std::vector<SOCKET> fillers;
  // How many connections the queue takes depends on the system, so connecting goes on until one
  // attempt fails, at most four times. The sockets have to stay open until the request has been
  // tried, or places in the queue could become free.
  for (int i = 0; i < 4; ++i) {
    SOCKET s = ConnectDirect("127.0.0.1", A(port), 200);
    if (s == INVALID_SOCKET) break;
    fillers.push_back(s);
  }
  Outcome o = Get("http://127.0.0.1:" + port + "/");
  EXPECT_EQ(o.requestFlags, ERROR_NETWORK_CONNECT);
  EXPECT_EQ(o.lastError, static_cast<DWORD>(WSAETIMEDOUT));
  for (SOCKET s : fillers) closesocket(s);
  closesocket(full);
}

TEST_F(Loopback, BodiesToFilesCallbacksAndErrorBodies) {
  TempFolder folder;
  ScriptServer server;
  // The replies are used in this order: chunked for the file, 404 for the error body, and plain
  // length for the callback.
  server.Add(Whole(kChunkedResponse));
  server.Add(Whole("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found"));
  server.Add(Whole(kLengthResponse));

  // A download file in folders that do not exist yet, with progress.
  CString path = folder.Path(u"new\\deeper\\file.txt");
  CTransferState state(7);
  Outcome file = Get(server.Url("/f"), [&](CHTTPSession&, CHTTPSessionResult& r) {
    r.m_strFilePath = path;
    r.m_pTransferState = &state;
  });
  EXPECT_EQ(file.waited, 200u);
  std::int64_t size = 0;
  // The buffer belongs to the caller and is released below with ::operator delete.
  BYTE* data = ReadWholeFile(path, size);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), "hello world");
  ::operator delete(data);
  // Counts the 11 decoded body bytes, not the chunk sizes or the trailer.
  EXPECT_EQ(state.m_llTransferred, 11);
  EXPECT_EQ(state.m_lFinished, 1);
  EXPECT_EQ(state.m_lDirection, 0);

  // An error status with the error body kept in memory: the file goes.
  CString errorPath = folder.Path(u"error.txt");
  Outcome missing = Get(server.Url("/missing"), [&](CHTTPSession&, CHTTPSessionResult& r) {
    r.m_strFilePath = errorPath;
    r.m_bErrorBodyToMemory = TRUE;
  });
  EXPECT_EQ(missing.waited, 404u);
  EXPECT_EQ(missing.body, "not found");
  EXPECT_FALSE(OrbCommon::IsPathExist(errorPath));

  // A progress callback gets the pieces and then the final call.
  static std::string pieces;
  static std::vector<DWORD> phases;
  pieces.clear();
  phases.clear();
  Outcome streamed = Get(server.Url("/cb"), [](CHTTPSession&, CHTTPSessionResult& r) {
    r.m_pfnProgress = [](CSession*, INT64 offset, const char* data, DWORD length, DWORD phase) {
      // The offset is the number of bytes delivered before this call, so a gap or a repeated piece
      // fails here. The check also covers the final call.
      EXPECT_EQ(offset, static_cast<INT64>(pieces.size()));
      if (length) pieces.append(data, length);
      phases.push_back(phase);
      return 0;
    };
  });
  EXPECT_EQ(streamed.waited, 200u);
  EXPECT_EQ(pieces, "hello world");
  ASSERT_FALSE(phases.empty());
  EXPECT_EQ(phases.back(), PROGRESS_PHASE_COMPLETE);
}

// Needs no server: it drives a result object by hand through reset, wait and a failed reset.
TEST(SessionResult, ResetAndWaitRules) {
  CHTTPSessionResult r;
  EXPECT_EQ(r.m_pBody, nullptr);
  // The buffer is not there after construction; ResetResult provides it with the initial capacity
  // and sets the size limit.
  EXPECT_EQ(r.ResetResult(), 0u);
  EXPECT_EQ(r.m_llCapacity, kInitialBodyCapacity);
  EXPECT_EQ(r.m_llMaxBodySize, kDefaultMaxBodySize);
  r.m_dwStatus = 201;
  EXPECT_EQ(r.Wait(0), 201u);  // at once, signalled or not
  // Nothing has signalled the result, so a real wait runs out and gives 0 even though the status
  // is 201. It also leaves the time-out flag, which the reset below clears.
  EXPECT_EQ(r.Wait(20), 0u);
  EXPECT_EQ(r.m_dwFlags, ERROR_NETWORK_TIMEOUT);
  EXPECT_EQ(r.ResetResult(), 0u);
  EXPECT_EQ(r.m_dwFlags, 0u);
  EXPECT_EQ(r.m_dwStatus, 0u);

  // A download file that cannot be created.
  r.m_strFilePath = u"C:\\proc\\no\\such\\place\\f.bin";
  EXPECT_EQ(r.ResetResult(), ERROR_NETWORK_CREATEFILE);
  EXPECT_NE(r.m_dwLastError, 0u);
  EXPECT_EQ(r.GetBody(), nullptr);
}

// Works without the pool or the manager. The test owns the completion port and handles the one
// completion itself, which lets it shorten the file at an exact point between two pieces.
TEST_F(Loopback, UploadFileThatShrinksWhileSendingStopsTheSend) {
  TempFolder folder;
  CString file = folder.Path(u"shrinks.bin");
  std::string data(100000, 'u');
  ASSERT_TRUE(OrbCommon::WriteFileData(file, reinterpret_cast<const BYTE*>(data.data()), 100000));
  ScriptServer server;
  CHTTPSession s(99);
  CHTTPSessionResult result;
  s.m_pResult = &result;
  s.m_socket = ConnectDirect("127.0.0.1", A(std::to_string(server.Port())), 5000);
  ASSERT_NE(s.m_socket, INVALID_SOCKET);
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  // The socket must be tied to the port before anything is sent, or the completion of the first
  // piece would not arrive there.
  ASSERT_NE(CreateIoCompletionPort(reinterpret_cast<HANDLE>(s.m_socket.load()), port, 1, 0), nullptr);

  // The first piece is read and posted as soon as the file is queued.
  ASSERT_EQ(s.AddFileSource(file), 0u);
  DWORD bytes = 0;
  ULONG_PTR key = 0;
  OVERLAPPED* ov = nullptr;
  ASSERT_TRUE(GetQueuedCompletionStatus(port, &bytes, &key, &ov, 5000));
  EXPECT_EQ(ov, &s.m_send.overlapped);
  // A full piece went out, so the 100000-byte file was not yet cut when it was read.
  EXPECT_EQ(bytes, kSendPieceSize);
  // No manager handles this completion, so the test does the bookkeeping: it clears the pending
  // mark here and adds the bytes to m_dwPieceSent before asking for the next piece.
  s.m_send.pending = 0;

  // Cut the file short underneath the queued source.
  HANDLE writer = CreateFileW(file.GetString(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  // Only 100 bytes remain, far less than has been sent already, so the next read starts past the
  // end of the file.
  SetFilePointer(writer, 100, nullptr, FILE_BEGIN);
  ASSERT_TRUE(SetEndOfFile(writer));
  CloseHandle(writer);

  s.m_sendInfo.m_dwPieceSent += bytes;
  // The length was fixed when the file was queued, so running out early is an error and not a
  // short upload. The source is stopped, and no send is left outstanding to wait for.
  EXPECT_EQ(s.WSASend(), ERROR_NETWORK_READFILE);
  EXPECT_EQ(s.m_dwLastError, static_cast<DWORD>(ERROR_HANDLE_EOF));
  EXPECT_TRUE(s.m_sendInfo.m_bStopped);
  EXPECT_EQ(s.WaitForSendCompletion(0), 1);
  CloseHandle(port);
}
