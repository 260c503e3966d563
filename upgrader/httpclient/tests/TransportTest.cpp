// The transfer against other real servers: connection reuse over HTTP/2,
// proxies with passwords, and a peer that never speaks TLS.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <fstream>
#include <optional>

#include "FakeHttpClock.h"
#include "WorkerFixture.h"
#include "testsupport/ScriptServer.h"
#include "testsupport/Servers.h"
#include "upgrader/httpclient/CostLogLimit.h"
#include "upgrader/httpclient/HttpConnection.h"

namespace {

// Plain substring search that stops at the first text holding `part`. An empty list gives false,
// and an empty `part` is found in any text.
bool Contains(const std::vector<std::string>& texts, const std::string& part) {
  for (const std::string& text : texts) {
    if (text.find(part) != std::string::npos) return true;
  }
  return false;
}

// libcurl reports a connect time of zero for a transfer that ran on an already open connection, so
// this log line is the test's sign of reuse.
constexpr const char* kReusedConnection = "request app connection time: 0 microseconds";

TEST_F(WorkerTest, OnlyHttp2ConnectionsArePooledAndReused) {
  ResetCostLogLimit();
  // The update service speaks HTTP/1.1 only: asked for HTTP/2, it answers
  // over 1.1 and the connection is closed.
  auto overOne = Head(Base() + "/update/c/update.json");
  overOne->useHttp2 = true;
  ASSERT_EQ(Run(overOne)->GetStatus(), RequestStatus::Succeeded);
  // A last-used value of 0 stands for a connection that has carried no transfer yet. The same
  // query after the HTTP/2 runs below expects a nonzero value.
  EXPECT_EQ(manager_->GetConnection(Head(Base() + "/update/c/update.json"), false)->GetLastUsed(), 0)
      << "an HTTP/1.1 connection was pooled";

  testsupport::Nghttpd h2(server_.CertFile(), server_.KeyFile());
  ASSERT_TRUE(h2.started()) << h2.Describe();
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the first request asks for it.
  std::ofstream(h2.Root() + "/a.json") << "{\"a\":1}";
  const std::string url = "https://127.0.0.1:" + std::to_string(h2.port()) + "/a.json";
  std::vector<std::shared_ptr<RecordingHandler>> handlers;
  // The runs go one after the other, so the first connection is free again when the second request
  // looks for one. Each run gets its own handler, which keeps the two logs apart.
  for (int i = 0; i < 2; ++i) {
    auto head = Head(url);
    head->useHttp2 = true;
    handlers.push_back(std::make_shared<RecordingHandler>());
    auto worker = Run(head, handlers.back());
    ASSERT_EQ(worker->GetStatus(), RequestStatus::Succeeded) << worker->GetErrorText();
    EXPECT_EQ(worker->GetResponseText(), "{\"a\":1}");
  }
  // The first request made its TLS connection; the second ran on it.
  EXPECT_FALSE(Contains(handlers[0]->logs, kReusedConnection));
  EXPECT_TRUE(Contains(handlers[1]->logs, kReusedConnection));
  auto pooled = Head(url);
  pooled->useHttp2 = true;
  EXPECT_NE(manager_->GetConnection(pooled, false)->GetLastUsed(), 0);
  ResetCostLogLimit();
}

TEST_F(WorkerTest, ProxiesWithPasswordsCarryTheRequest) {
  // `password` is what the proxy demands and `sent` is what the client offers. In the last row
  // `sent` is the right password with %41 decoded to A; it must fail, while the row before it
  // passes, which shows that the password travels literally and is not percent-decoded.
  const struct Case {
    const char* name;
    bool socks;  // tinyproxy's configuration takes only plain passwords
    const char* password;
    const char* sent;
    bool passes;
  } cases[] = {
      {"tinyproxy", false, "plain-secret", "plain-secret", true},
      {"tinyproxy, wrong password", false, "plain-secret", "wrong-secret", false},
      {"socks5, password with : @ %", true, "p:a@s%41", "p:a@s%41", true},
      {"socks5, wrong password", true, "p:a@s%41", "p:a@sA", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The request log is emptied for each case, so the count checked further down belongs to this
    // case alone.
    server_.Control("DELETE", "/control/update/requests");
    const testsupport::Credentials credentials{"kd", c.password};
    // Both optionals live outside the branches, so the server that gets built stays up, and
    // `proxy` stays valid, until the end of the loop pass.
    std::optional<testsupport::TinyProxy> tinyproxy;
    std::optional<testsupport::MicroSocks> socks;
    testsupport::Server* proxy = nullptr;
    if (c.socks) {
      proxy = &socks.emplace(credentials);
    } else {
      proxy = &tinyproxy.emplace(server_.UpdatePort(), credentials);
    }
    ASSERT_TRUE(proxy->started()) << proxy->Describe();
    HttpSettings& settings = GetHttpSettings();
    settings.proxy = std::string(c.socks ? "socks5://" : "http://") + "127.0.0.1:" + std::to_string(proxy->port());
    settings.proxyUser = "kd";
    settings.proxyPassword = c.sent;
    auto head = Head(Base() + "/update/c/update.json");
    // With retries off, a refused password is reported after a single attempt.
    head->retryEnabled = false;
    auto handler = std::make_shared<RecordingHandler>();
    auto worker = Run(head, handler);
    // The settings are global. Clearing the proxy right after the run keeps it from later
    // requests; user and password are overwritten by the next case or restored in TearDown.
    settings.proxy.clear();
    EXPECT_EQ(worker->GetStatus() == RequestStatus::Succeeded, c.passes) << worker->GetErrorText() << "\n"
                                                                         << proxy->Log();
    // A passing case asks for a log holding at least one entry. A failing case asks for 0, since
    // no request may have got through to the service.
    EXPECT_EQ(Requests(c.passes ? 1 : 0).size(), c.passes ? 1u : 0u);
    std::vector<std::string> texts = handler->logs;
    texts.push_back(worker->GetErrorText());
    texts.push_back(worker->GetResponseText());
    texts.push_back(worker->FormatResponseHeaders());
    // Neither password may show up in logs, error text, body or headers. Both are searched,
    // because they differ in the rows with a wrong password.
    EXPECT_FALSE(Contains(texts, c.sent));
    EXPECT_FALSE(Contains(texts, c.password));
  }
}

TEST_F(WorkerTest, ATimeOutBeforeTlsIsRetriedAtOnceWithTwiceTheConnectTime) {
  FakeHttpClock clock;
  testsupport::ScriptServer silent;  // takes connections, waits for a request line forever
  auto head = Head("https://127.0.0.1:" + std::to_string(silent.Port()) + "/x");
  head->transferTimeout = 3;
  head->connectTimeout = 1;
  // One retry means two attempts in all: the checks below expect two connections and a count of 0
  // retries left in the error text.
  head->retriesLeft = 1;
  auto worker = Run(head, std::make_shared<RecordingHandler>());
  EXPECT_EQ(worker->GetStatus(), RequestStatus::TimedOut);
  // rfind with start position 0 can match only at the beginning, so this is a prefix check; what
  // follows the last comma is left open.
  EXPECT_EQ(worker->GetErrorText().rfind("curl perform failed,code = [28] retry left times = [0] , " +
                                             std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) + ", ",
                                         0),
            0u)
      << worker->GetErrorText();
  // The doubled time is written back to the caller's head: 1 second for the first attempt, 2 for
  // the retry.
  EXPECT_EQ(head->connectTimeout, 2);
  EXPECT_EQ(silent.Connections(), 2);
  // The fake clock records the requested waits; a positive one would mean that the retry was
  // delayed.
  for (std::int64_t sleep : clock.TakeSleeps()) EXPECT_LE(sleep, 0);
}

}  // namespace
