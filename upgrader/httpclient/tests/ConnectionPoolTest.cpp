/*
 * Checks how a connection manager lends, takes back and drops curl handles, and how several
 * managers share libcurl's global set-up. The __wrap_ functions sit between the code under test
 * and libcurl: they note each call in file-wide counters or a per-handle map and then forward it,
 * so a test can ask what was set on a handle, which libcurl cannot be asked. The fixture starts a
 * pool before each test and stops it afterwards, under a hand-moved clock that makes idle times
 * exact. The counters run on for the whole process, so tests compare differences and not totals.
 */
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <cstdarg>
#include <map>
#include <memory>
#include <mutex>

#include "FakeHttpClock.h"
#include "upgrader/httpclient/HttpConnection.h"
#include "upgrader/httpclient/HttpConnectionManager.h"
#include "upgrader/httpclient/HttpHead.h"

// libcurl's global set-up and the options set on handles, counted through
// the linker's wrapping (see the module's CMakeLists.txt).
namespace {

// Never set back to zero: the fixture's own managers move it too, so a test has to copy it first
// and look at the difference.
std::atomic<int> g_globalInits{0};
std::atomic<int> g_globalCleanups{0};
// Guards g_sslVersion. It is held for the map access alone and released before the call goes on to
// libcurl.
std::mutex g_optionsLock;
// CURLOPT_SSLVERSION by handle; kReset after curl_easy_reset.
std::map<CURL*, long> g_sslVersion;
// Must differ from -1, which SslVersionOf gives for a handle with no entry, and from libcurl's own
// version values, which start at 0.
constexpr long kReset = -2;

}  // namespace

extern "C" {
// With the linker's wrapping, a reference to a wrapped name goes to its __wrap_ form and the
// __real_ form reaches libcurl. The linker matches plain symbol names, so these need C linkage and
// exact spelling.
CURLcode __real_curl_global_init(long flags);
void __real_curl_global_cleanup();
CURLcode __real_curl_easy_setopt(CURL* handle, CURLoption option, ...);
void __real_curl_easy_reset(CURL* handle);

// Overwrites the entry and does not erase it, so a test can tell a handle that was reset from one
// that was never seen.
void __wrap_curl_easy_reset(CURL* handle) {
  {
    std::lock_guard<std::mutex> guard(g_optionsLock);
    g_sslVersion[handle] = kReset;
  }
  __real_curl_easy_reset(handle);
}

CURLcode __wrap_curl_global_init(long flags) {
  ++g_globalInits;
  return __real_curl_global_init(flags);
}

void __wrap_curl_global_cleanup() {
  ++g_globalCleanups;
  __real_curl_global_cleanup();
}

// Forwards the one argument by its kind, as libcurl numbers its options.
CURLcode __wrap_curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  // A variable argument list cannot be handed on to another variadic function, so the argument is
  // read here and passed again. It has to be read with the type the caller gave it; another type
  // is undefined behaviour.
  va_list args;
  va_start(args, option);
  CURLcode result;
  // libcurl numbers an option as the base of its type plus an index: longs from 0, object pointers
  // from 10000, functions from 20000, curl_off_t from 30000, blobs from 40000. CURLOPT_SSLVERSION
  // is 32, so it falls in this branch.
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    const long value = va_arg(args, long);
    if (option == CURLOPT_SSLVERSION) {
      std::lock_guard<std::mutex> guard(g_optionsLock);
      g_sslVersion[handle] = value;
    }
    result = __real_curl_easy_setopt(handle, option, value);
  } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
    // Needs a branch of its own because curl_off_t is 64 bits even where long or a pointer has 32.
    result = __real_curl_easy_setopt(handle, option, va_arg(args, curl_off_t));
  } else {
    // Takes object pointers, function pointers and blobs alike, which relies on the platform
    // passing them all in the same way as a void*.
    result = __real_curl_easy_setopt(handle, option, va_arg(args, void*));
  }
  va_end(args);
  return result;
}
}

namespace {

// Gives the last recorded version, kReset if a reset came later, or -1 if neither was recorded for
// the handle.
long SslVersionOf(CURL* handle) {
  std::lock_guard<std::mutex> guard(g_optionsLock);
  auto it = g_sslVersion.find(handle);
  return it == g_sslVersion.end() ? -1 : it->second;
}

class ConnectionPoolTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_pool.Init()); }
  void TearDown() override { m_pool.Shutdown(); }

  static std::shared_ptr<HttpHead> Head(const std::string& url, bool http2 = true) {
    auto head = std::make_shared<HttpHead>();
    head->url = url;
    head->useHttp2 = http2;
    return head;
  }

  // The head is built here and not returned, so a test that looks at the host key written into it
  // calls GetConnection itself.
  std::shared_ptr<HttpConnection> Take(const std::string& url, bool exclusive = false) {
    return m_pool.GetConnection(Head(url), exclusive);
  }

  // Declared before the pool so that it is destroyed after it: the clock installs itself as the
  // time source when built and removes itself when destroyed.
  FakeHttpClock m_clock;
  HttpConnectionManager m_pool;
};

// The key is scheme, host and port in lower case, without path and query. The last-used time stays
// 0 until the connection is first released.
TEST_F(ConnectionPoolTest, HandsOutAFreshHandleWithTls12AndTheHostKey) {
  auto head = Head("https://Api.Kelmo.Localhost:8443/v1/x?y=1");
  auto connection = m_pool.GetConnection(head, false);
  ASSERT_TRUE(connection);
  ASSERT_NE(connection->GetHandle(), nullptr);
  EXPECT_EQ(head->hostKey, "https://api.kelmo.localhost:8443");
  EXPECT_EQ(connection->GetHostKey(), "https://api.kelmo.localhost:8443");
  EXPECT_EQ(connection->GetLastUsed(), 0);
  EXPECT_TRUE(connection->IsReusable());
  EXPECT_EQ(SslVersionOf(connection->GetHandle()), static_cast<long>(CURL_SSLVERSION_TLSv1_2));
}

// The key is preset so that a failed request which still wrote to the head would show.
TEST_F(ConnectionPoolTest, AnEmptyUrlGivesNoConnectionAndLeavesTheKey) {
  auto head = Head("");
  head->hostKey = "earlier";
  EXPECT_FALSE(m_pool.GetConnection(head, false));
  EXPECT_EQ(head->hostKey, "earlier");
  EXPECT_FALSE(m_pool.GetConnection(nullptr, false));
}

TEST_F(ConnectionPoolTest, ConnectionsAreReusedOnlyUnderTheirOwnKeyFirstPooledFirst) {
  auto first = Take("https://a.localhost/1");
  auto second = Take("https://a.localhost/2");
  auto other = Take("https://b.localhost/1");
  CURL* firstHandle = first->GetHandle();
  CURL* secondHandle = second->GetHandle();
  CURL* otherHandle = other->GetHandle();
  m_pool.ReleaseConnection(first);
  m_pool.ReleaseConnection(second);
  m_pool.ReleaseConnection(other);
  EXPECT_EQ(first->GetLastUsed(), m_clock.UnixSeconds());
  EXPECT_EQ(SslVersionOf(firstHandle), kReset);  // a pooled handle is reset

  // Other keys: the same host over another scheme or port is another key.
  for (const char* url : {"http://a.localhost/", "https://a.localhost:444/", "https://c.localhost/"}) {
    // Dropped at the end of each round without being released, so these connections do not join
    // the pool and disturb the checks below.
    auto fresh = m_pool.GetConnection(Head(url), false);
    EXPECT_NE(fresh->GetHandle(), firstHandle) << url;
    EXPECT_NE(fresh->GetHandle(), secondHandle) << url;
    EXPECT_NE(fresh->GetHandle(), otherHandle) << url;
  }
  // Another path and an upper-case host still give the same key, and the connection released first
  // comes out first.
  auto again = Take("https://A.localhost/other/path");
  EXPECT_EQ(again.get(), first.get());
  auto then = Take("https://a.localhost/");
  EXPECT_EQ(then.get(), second.get());
  EXPECT_EQ(Take("https://b.localhost/").get(), other.get());
  // Taken again, it is reset and gets the TLS minimum back.
  EXPECT_EQ(SslVersionOf(firstHandle), static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  auto reused = m_pool.GetConnection(Head("https://a.localhost/"), false);
  EXPECT_NE(reused.get(), first.get());  // both a.localhost connections are lent out
  // One release puts exactly this connection back, so the next request for the key gets it and not
  // a new one.
  m_pool.ReleaseConnection(again);
  EXPECT_EQ(m_pool.GetConnection(Head("https://a.localhost/"), false).get(), first.get());
}

// The pool holds a connection with the very key that is asked for, so a new handle here can come
// only from the exclusive flag.
TEST_F(ConnectionPoolTest, ExclusiveRequestsNeverTakeAPooledHandle) {
  auto pooled = Take("https://a.localhost/");
  m_pool.ReleaseConnection(pooled);
  auto exclusive = m_pool.GetConnection(Head("https://a.localhost/"), true);
  EXPECT_NE(exclusive.get(), pooled.get());
  EXPECT_NE(exclusive->GetHandle(), pooled->GetHandle());
  EXPECT_EQ(SslVersionOf(exclusive->GetHandle()), static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // The pooled one is still there for a shared request.
  EXPECT_EQ(m_pool.GetConnection(Head("https://a.localhost/"), false).get(), pooled.get());
}

TEST_F(ConnectionPoolTest, UnreusableConnectionsAreNotPooledAndFreedWhenDropped) {
  auto connection = Take("https://a.localhost/");
  // A weak pointer does not keep the connection alive, so it expires only when the pool holds no
  // reference either. The test's own reference has to go first.
  std::weak_ptr<HttpConnection> watch = connection;
  connection->SetReusable(false);
  m_pool.ReleaseConnection(connection);
  connection.reset();
  EXPECT_TRUE(watch.expired());
  // A null pointer, an empty key and a null handle must each be accepted without a crash; there is
  // no result to compare.
  m_pool.ReleaseConnection(nullptr);
  m_pool.ReleaseConnection(std::make_shared<HttpConnection>("", nullptr));
  m_pool.ReleaseConnection(std::make_shared<HttpConnection>("https://a.localhost", nullptr));
}

// Counted from the first release, early goes in at 0 s and late at 10 s. Sweeps at 15, 16, 25 and
// 26 s find early idle for 15 and 16 s, then late for 15 and 16 s, so both sides of the limit are
// seen for each.
TEST_F(ConnectionPoolTest, IdleConnectionsLeaveAfterMoreThanFifteenSeconds) {
  auto early = Take("https://a.localhost/");
  std::weak_ptr<HttpConnection> earlyWatch = early;
  m_pool.ReleaseConnection(early);
  early.reset();
  m_clock.AdvanceSeconds(10);
  auto late = Take("https://b.localhost/");
  std::weak_ptr<HttpConnection> lateWatch = late;
  m_pool.ReleaseConnection(late);
  late.reset();

  m_clock.AdvanceSeconds(5);  // early idle exactly 15 s: kept
  m_pool.Sweep();
  EXPECT_FALSE(earlyWatch.expired());
  m_clock.AdvanceSeconds(1);  // 16 s: gone; late (6 s) stays
  m_pool.Sweep();
  EXPECT_TRUE(earlyWatch.expired());
  EXPECT_FALSE(lateWatch.expired());
  m_clock.AdvanceSeconds(9);  // late at 15 s
  m_pool.Sweep();
  EXPECT_FALSE(lateWatch.expired());
  m_clock.AdvanceSeconds(1);
  m_pool.Sweep();
  EXPECT_TRUE(lateWatch.expired());
  m_pool.Sweep();  // nothing left
}

TEST_F(ConnectionPoolTest, ShutdownEmptiesThePool) {
  auto connection = Take("https://a.localhost/");
  std::weak_ptr<HttpConnection> watch = connection;
  m_pool.ReleaseConnection(connection);
  connection.reset();
  m_pool.Shutdown();
  EXPECT_TRUE(watch.expired());
  m_pool.Shutdown();  // a second stop changes nothing
  // Shows that a stopped pool can start again, and leaves it running for TearDown to stop.
  ASSERT_TRUE(m_pool.Init());
}

// Does without the fixture on purpose: its pool would already hold the global set-up, and the
// first Init here would then add nothing to the count.
TEST(ConnectionPoolGlobal, ManagersShareOneGlobalInitialisation) {
  const int inits = g_globalInits, cleanups = g_globalCleanups;
  auto one = std::make_unique<HttpConnectionManager>();
  auto two = std::make_unique<HttpConnectionManager>();
  ASSERT_TRUE(one->Init());
  ASSERT_TRUE(two->Init());
  EXPECT_EQ(g_globalInits - inits, 1);
  one->Shutdown();
  EXPECT_EQ(g_globalCleanups - cleanups, 0);
  two->Shutdown();
  EXPECT_EQ(g_globalCleanups - cleanups, 1);
  // A repeated stop of the same manager must not count as another manager leaving, so the number
  // of clean-ups stays at 1.
  two->Shutdown();
  EXPECT_EQ(g_globalCleanups - cleanups, 1);
  ASSERT_TRUE(one->Init());  // a later start initialises again
  EXPECT_EQ(g_globalInits - inits, 2);
  one->Shutdown();
  EXPECT_EQ(g_globalCleanups - cleanups, 2);
}

}  // namespace
