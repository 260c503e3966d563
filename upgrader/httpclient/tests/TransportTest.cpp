// The transfer against other real servers: connection reuse over HTTP/2,
// proxies with basic authentication, and a peer that never speaks TLS.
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

bool Contains(const std::vector<std::string>& texts, const std::string& part) {
  for (const std::string& text : texts) {
    if (text.find(part) != std::string::npos) return true;
  }
  return false;
}

constexpr const char* kReusedConnection = "request app connection time: 0 microseconds";

TEST_F(WorkerTest, OnlyHttp2ConnectionsArePooledAndReused) {
  ResetCostLogLimit();
  // The update service speaks HTTP/1.1 only: asked for HTTP/2, it answers
  // over 1.1 and the connection is closed.
  auto overOne = Head(Base() + "/update/c/update.json");
  overOne->useHttp2 = true;
  ASSERT_EQ(Run(overOne)->GetStatus(), RequestStatus::Succeeded);
  EXPECT_EQ(manager_->GetConnection(Head(Base() + "/update/c/update.json"), false)->GetLastUsed(), 0)
      << "an HTTP/1.1 connection was pooled";

  testsupport::Nghttpd h2(server_.CertFile(), server_.KeyFile());
  ASSERT_TRUE(h2.started()) << h2.Describe();
  std::ofstream(h2.Root() + "/a.json") << "{\"a\":1}";
  const std::string url = "https://127.0.0.1:" + std::to_string(h2.port()) + "/a.json";
  std::vector<std::shared_ptr<RecordingHandler>> handlers;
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

TEST_F(WorkerTest, ProxiesWithBasicAuthenticationCarryTheRequest) {
  const struct Case {
    const char* name;
    bool squid;  // tinyproxy's configuration takes only plain passwords
    const char* password;
    const char* sent;
    bool passes;
  } cases[] = {
      {"tinyproxy", false, "plain-secret", "plain-secret", true},
      {"tinyproxy, wrong password", false, "plain-secret", "wrong-secret", false},
      {"squid, password with : @ %", true, "p:a@s%s", "p:a@s%s", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Control("DELETE", "/control/update/requests");
    const testsupport::Credentials credentials{"kd", c.password};
    std::optional<testsupport::TinyProxy> tinyproxy;
    std::optional<testsupport::Squid> squid;
    int port = 0;
    if (c.squid) {
      squid.emplace(server_.UpdatePort(), credentials);
      ASSERT_TRUE(squid->started()) << squid->Describe();
      port = squid->port();
    } else {
      tinyproxy.emplace(server_.UpdatePort(), credentials);
      ASSERT_TRUE(tinyproxy->started()) << tinyproxy->Describe();
      port = tinyproxy->port();
    }
    HttpSettings& settings = GetHttpSettings();
    settings.proxy = "http://127.0.0.1:" + std::to_string(port);
    settings.proxyUser = "kd";
    settings.proxyPassword = c.sent;
    auto head = Head(Base() + "/update/c/update.json");
    head->retryEnabled = false;
    auto handler = std::make_shared<RecordingHandler>();
    auto worker = Run(head, handler);
    settings.proxy.clear();
    EXPECT_EQ(worker->GetStatus() == RequestStatus::Succeeded, c.passes) << worker->GetErrorText();
    EXPECT_EQ(Requests().size(), c.passes ? 1u : 0u);
    std::vector<std::string> texts = handler->logs;
    texts.push_back(worker->GetErrorText());
    texts.push_back(worker->GetResponseText());
    texts.push_back(worker->FormatResponseHeaders());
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
  head->retriesLeft = 1;
  auto worker = Run(head, std::make_shared<RecordingHandler>());
  EXPECT_EQ(worker->GetStatus(), RequestStatus::TimedOut);
  EXPECT_EQ(worker->GetErrorText().rfind("curl perform failed,code = [28] retry left times = [0] , " +
                                             std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) + ", ",
                                         0),
            0u)
      << worker->GetErrorText();
  EXPECT_EQ(head->connectTimeout, 2);
  EXPECT_EQ(silent.Connections(), 2);
  for (std::int64_t sleep : clock.TakeSleeps()) EXPECT_LE(sleep, 0);
}

}  // namespace
