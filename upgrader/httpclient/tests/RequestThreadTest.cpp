/*
 * Runs request workers against a local test server and checks both sides: the requests the server
 * logged, and the status, texts and headers the worker reports. A test first tells the server how
 * to answer, by a channel setting or a fault, then builds a head and runs a worker on it. Where
 * one test sends several rounds, it clears the server's request log so that positions in the log
 * stay predictable. Retry waits and the slow-request limit use a fake clock, so no test waits for
 * them.
 */
#include <gtest/gtest.h>

#include <curl/curl.h>

#include "FakeHttpClock.h"
#include "WorkerFixture.h"
#include "upgrader/httpclient/ResponseHeaderCallback.h"
#include "upgrader/httpclient/ServerClock.h"
#include "upgrader/httpclient/CostLogLimit.h"

#include <algorithm>
#include <condition_variable>
#include <thread>

namespace {

using Lines = std::vector<std::string>;

std::string MetadataPath() { return "/update/c/update.json"; }

TEST_F(WorkerTest, AnInMemoryRequestCarriesEveryEntryInOrder) {
  auto head = Head(Base() + MetadataPath() + "?a b=c d");
  // One line ends in CRLF and the other in a bare LF; both must arrive as separate, clean headers.
  head->headers = "X-One: 1\r\nX-Two: 2\n";
  auto worker = Run(head);
  ASSERT_EQ(worker->GetStatus(), RequestStatus::Succeeded) << worker->GetErrorText();
  const auto log = Requests(1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["query"], "a+b=c+d");
  // The list is compared as a whole, so order matters: the head's own headers come after the
  // standard ones, and an extra or repeated header fails the test.
  const Lines expected = {"Host: 127.0.0.1:" + std::to_string(server_.UpdatePort()),
                          "User-Agent: KelmoTest/1.0",
                          "X-Request-Id: " + head->requestId,
                          "x-ocn: 17",
                          "Accept-Encoding: gzip",
                          "Content-Type: application/x-www-form-urlencoded",
                          "charsets: utf-8",
                          "Device-Language: ja_JP",
                          "X-One: 1",
                          "X-Two: 2"};
  Lines sent = HeaderLines(log[0]);
  // libcurl adds Accept (after Host and User-Agent); everything else is ours.
  sent.erase(std::remove(sent.begin(), sent.end(), "Accept: */*"), sent.end());
  EXPECT_EQ(sent, expected);

  // Spaces anywhere in the URL are sent as "+".
  server_.Control("DELETE", "/control/update/requests");
  // With the log cleared, entry 0 is this request and not the one before.
  Run(Head(Base() + "/update/c/a b?c d"));
  EXPECT_EQ(Requests(1).at(0)["path"], "/update/c/a+b");
  EXPECT_EQ(Requests(1).at(0)["query"], "c+d");
}

TEST_F(WorkerTest, AMultipartBodyLeavesOutTheFormEntries) {
  auto head = Head(Base() + MetadataPath());
  head->AddMultipartPart("field", "v", 1, nullptr);
  // The parts are closed off before the worker runs; the head then carries a multipart body in
  // place of a form.
  head->FinishMultipart();
  head->method = HttpMethod::Put;
  Run(head);
  const Lines sent = HeaderLines(Requests(1).at(0));
  for (const char* absent : {"charsets: utf-8", "Device-Language: ja_JP",
                             "Content-Type: application/x-www-form-urlencoded"}) {
    EXPECT_EQ(std::count(sent.begin(), sent.end(), absent), 0) << absent;
  }
  // libcurl appends a boundary of its own choosing, so only the start of the value can be
  // compared.
  EXPECT_NE(std::find_if(sent.begin(), sent.end(),
                         [](const std::string& l) { return l.rfind("Content-Type: multipart/form-data", 0) == 0; }),
            sent.end());
}

TEST_F(WorkerTest, FileTransfersCarryOwnHeadersAndCookiesOnlyToTrustedHosts) {
  SetCookie("a", "1");
  SetCookie("b", "2");
  struct Case {
    std::string base;
    bool trusted;
  };
  for (const Case& c : {Case{LocalhostBase(), false}, Case{Base(), true}}) {
    server_.Control("DELETE", "/control/update/requests");
    auto head = Head(c.base + MetadataPath());
    // The header callback is what makes this request a file transfer here; without one, a request
    // is handled in memory.
    head->headerCallback = std::make_shared<ResponseHeaderCallback>(nullptr, false);
    auto worker = Run(head);
    ASSERT_EQ(worker->GetStatus(), RequestStatus::Succeeded) << worker->GetErrorText();
    Lines sent = HeaderLines(Requests(1).at(0));
    sent.erase(std::remove(sent.begin(), sent.end(), "Accept: */*"), sent.end());
    auto has = [&sent](const std::string& line) { return std::find(sent.begin(), sent.end(), line) != sent.end(); };
    if (c.trusted) {
      // All cookies travel in one Cookie line, each closed by a semicolon.
      for (const std::string& own : {"X-Request-Id: " + head->requestId, std::string("x-ocn: 17"),
                                     std::string("Device-Language: ja_JP"), std::string("charsets: utf-8"),
                                     std::string("Cookie: a=1;b=2;")}) {
        EXPECT_TRUE(has(own)) << own;
      }
    } else {
      // libcurl's own Accept-Encoding (the gzip option) may stay.
      sent.erase(std::remove(sent.begin(), sent.end(), "Accept-Encoding: gzip"), sent.end());
      // Comparing everything that remains, instead of looking for known names, also catches an own
      // header that nobody thought to list.
      EXPECT_EQ(sent, (Lines{"Host: localhost:" + std::to_string(server_.UpdatePort()), "User-Agent: KelmoTest/1.0"}));
    }
  }
}

TEST_F(WorkerTest, RedirectsKeepOwnHeadersOnlyWithinTheOriginAndOnlyToHttps) {
  SetCookie("a", "1");
  const std::string port = std::to_string(server_.UpdatePort());
  // The second case changes just the host name and keeps the port, which is enough to count as
  // another origin. The third keeps host and port but drops to plain http, so the redirect is
  // refused and the server sees a single request.
  const struct Case {
    const char* name;
    std::string target;
    bool followed;
    bool ownHeadersOnSecondHop;
  } cases[] = {
      {"same origin", Base() + "/update/c/", true, true},
      {"another host", LocalhostBase() + "/update/c/", true, false},
      {"plain http", "http://127.0.0.1:" + port + "/update/c/", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Control("DELETE", "/control/update/requests");
    server_.Control("POST", "/control/update/channel", {{"channel", "r"}, {"redirect", c.target}});
    auto head = Head(Base() + "/update/r/update.json");
    auto worker = Run(head);
    const auto log = Requests(c.followed ? 2 : 1);
    const Lines first = HeaderLines(log.at(0));
    // The first hop goes to a trusted host in each case, so the cookie is there whatever happens
    // to the redirect.
    EXPECT_NE(std::find(first.begin(), first.end(), "Cookie: a=1;"), first.end());
    if (!c.followed) {
      EXPECT_EQ(worker->GetStatus(), RequestStatus::Failed);
      EXPECT_EQ(log.size(), 1u);
      continue;
    }
    ASSERT_EQ(worker->GetStatus(), RequestStatus::Succeeded) << worker->GetErrorText();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_FALSE(worker->GetResponseText().empty());
    // The 302's header stays over the 200's of the same name.
    std::string type;
    worker->GetResponseHeader("Content-Type", type);
    EXPECT_EQ(type.rfind("text/plain", 0), 0u) << type;
    const Lines second = HeaderLines(log[1]);
    for (const char* own : {"Cookie: a=1;", "x-ocn: 17", "Device-Language: ja_JP"}) {
      // The count must be exactly 1 within the origin: a header lost on the second hop fails, and
      // so does one sent twice.
      EXPECT_EQ(std::count(second.begin(), second.end(), own), c.ownHeadersOnSecondHop ? 1 : 0) << own;
    }
    EXPECT_EQ(std::count(second.begin(), second.end(), "X-Request-Id: " + head->requestId),
              c.ownHeadersOnSecondHop ? 1 : 0);
    // After a redirect the effective URL is that of the second hop, not the one in the head.
    EXPECT_EQ(worker->GetEffectiveUrl().rfind(c.target, 0), 0u) << worker->GetEffectiveUrl();
  }
}

struct ResultCase {
  const char* name;
  int status;
  const char* body;
  RequestStatus expected;
  const char* errorText;  // null: not checked
};

TEST_F(WorkerTest, HttpOutcomesMapToTheirStatusAndText) {
  // A failure with a body puts the body first in the error text and the code after it; without a
  // body a fixed sentence carries the code. 404, 423, 401 and 416 have a status of their own, and
  // 416 keeps its own even though no range was asked for. 204 is a success although it brings no
  // content.
  const ResultCase cases[] = {
      {"empty 500", 500, "", RequestStatus::Failed, "Curl return ok but http request failed, http_code[500]"},
      {"500 with body", 500, "oops", RequestStatus::Failed, "oops\n http_code=[500]"},
      {"404", 404, "x", RequestStatus::NotFound, nullptr},
      {"423", 423, "x", RequestStatus::Locked, nullptr},
      {"401", 401, "x", RequestStatus::Unauthorized, nullptr},
      {"416 at offset 0", 416, "x", RequestStatus::RangeNotSatisfiable, nullptr},
      {"204", 204, "", RequestStatus::Succeeded, ""},
  };
  for (const ResultCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each fault applies once, so it is used up by its own case and cannot leak into the next.
    Faults({{{"path", MetadataPath()}, {"kind", "error"}, {"status", c.status}, {"body", c.body}, {"times", 1}}});
    auto worker = Run(Head(Base() + MetadataPath()));
    EXPECT_EQ(worker->GetStatus(), c.expected);
    if (c.errorText != nullptr) {
      EXPECT_EQ(worker->GetErrorText(), c.errorText);
    }
    // The body is kept as the response text even when the request failed.
    EXPECT_EQ(worker->GetResponseText(), c.body);
  }
}

TEST_F(WorkerTest, TransientErrorsAreRetriedAfterOneThreeAndFiveSeconds) {
  FakeHttpClock clock;
  // Three drops hit the first attempt and two retries. The third retry gets through, which makes
  // four requests and three waits.
  Faults({{{"path", MetadataPath()}, {"kind", "drop"}, {"times", 3}}});
  auto worker = Run(Head(Base() + MetadataPath()));
  EXPECT_EQ(worker->GetStatus(), RequestStatus::Succeeded) << worker->GetErrorText();
  EXPECT_EQ(clock.TakeSleeps(), (std::vector<std::int64_t>{1000000, 3000000, 5000000}));
  EXPECT_EQ(Requests(4).size(), 4u);

  // A fourth drop also takes the last retry, so the budget reaches 0 and the error is final.
  Faults({{{"path", MetadataPath()}, {"kind", "drop"}, {"times", 4}}});
  worker = Run(Head(Base() + MetadataPath()));
  EXPECT_EQ(worker->GetStatus(), RequestStatus::Failed);
  EXPECT_NE(worker->GetErrorText().find("retry left times = [0]"), std::string::npos) << worker->GetErrorText();
}

TEST_F(WorkerTest, ARefusedConnectionIsTriedOnce) {
  FakeHttpClock clock;
  // Nothing listens on a port that was just found free, so the connection is refused.
  auto worker = Run(Head("https://127.0.0.1:" + std::to_string(tstest::FreeLoopbackPort()) + "/x"));
  EXPECT_EQ(worker->GetStatus(), RequestStatus::Failed);
  // Code 7 is not among the codes that are retried, so the budget in the text is still the full 3.
  EXPECT_EQ(worker->GetErrorText().rfind("curl perform failed,code = [7] retry left times = [3] , ", 0), 0u)
      << worker->GetErrorText();
  EXPECT_TRUE(clock.TakeSleeps().empty());
}

TEST_F(WorkerTest, AnEmptyUrlReachesItsHandlerOnce) {
  auto handler = std::make_shared<RecordingHandler>();
  auto worker = Run(Head(""), handler);
  // The two sides differ: the worker itself ends as PrepareFailed while its handler is told
  // ConnectionFailed.
  EXPECT_EQ(worker->GetStatus(), RequestStatus::PrepareFailed);
  ASSERT_EQ(handler->errors.size(), 1u);
  EXPECT_EQ(handler->errors[0].first, RequestStatus::ConnectionFailed);
  EXPECT_TRUE(worker->IsEndReported());
  EXPECT_TRUE(handler->responses.empty());
}

// Signals the first progress report of a transfer.
class FirstProgress : public IRequestProgressIndicator {
 public:
  void OnRequestFinished(const std::shared_ptr<RequestThread>&) override {}
  void OnRequestProgress(const std::shared_ptr<RequestThread>&) override {
    // Reports arrive on the thread that runs the worker while the test waits on its own, so the
    // flag needs the lock.
    std::lock_guard<std::mutex> guard(m_lock);
    m_seen = true;
    m_changed.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> guard(m_lock);
    // The flag stays set, so a report that came before the wait is not missed. The limit of 60
    // seconds turns a transfer that makes no progress into a failed wait instead of a hang.
    return m_changed.wait_for(guard, std::chrono::seconds(60), [this] { return m_seen; });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_seen = false;
};

TEST_F(WorkerTest, ACancelDuringAThrottledTransferEndsItCancelled) {
  // 1 << 20 is 1048576 bytes, which at 1024 bytes per second leaves ample time to cancel midway.
  server_.Control("POST", "/control/update/publish",
                  {{"channel", "big"}, {"package", {{"name", "big.bin"}, {"size", 1 << 20}}}});
  Faults({{{"path", "/update/big/big.bin"}, {"kind", "throttle"}, {"bytesPerSecond", 1024}}});
  auto head = Head(Base() + "/update/big/big.bin");
  head->transferTimeout = 3600;  // the whole body would take 1024 s
  FirstProgress progress;
  // The worker gets a plain pointer to progress, which therefore has to outlive the run; the join
  // below sees to that.
  auto worker = RequestThread::Create(manager_, head, nullptr, &progress, 1, true);
  std::thread runner([&] { worker->run(); });
  // Cancel once bytes are flowing.
  ASSERT_TRUE(progress.Wait());
  worker->Cancel();
  runner.join();
  // The status is read after the join, when the worker has stopped changing it.
  EXPECT_EQ(worker->GetStatus(), RequestStatus::Cancelled);
}

TEST_F(WorkerTest, SlowRequestsLogInDetailAtMostSixtyTimesAMinute) {
  FakeHttpClock clock;
  // The limit is shared by the whole process. It is reset here so that earlier requests do not
  // count, and again at the end for the tests that follow.
  ResetCostLogLimit();
  auto handler = std::make_shared<RecordingHandler>();
  auto head = Head(Base() + MetadataPath());
  head->postData = "k=secret";
  head->postDataMask = [](const std::string&) { return std::string("k=***"); };
  auto worker = RequestThread::Create(manager_, head, handler, nullptr, 0, true);
  // A handle that never connected: no TLS connect time, so every attempt is slow.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
  // Performs one timing report and tells whether it was detailed. It clears the handler's logs
  // first, so references into them last only until the next call.
  auto detailed = [&] {
    handler->logs.clear();
    EXPECT_EQ(worker->LogTiming(handle.get(), false), 0);
    EXPECT_EQ(handler->logs.size(), 1u);  // one text per attempt, empty when not detailed
    return !handler->logs.empty() && !handler->logs.back().empty();
  };
  ASSERT_TRUE(detailed());
  const std::string& text = handler->logs.back();
  // The id and the timeout limit open the text, and the post data appears in its masked form
  // alone.
  EXPECT_EQ(text.rfind("Client request id: " + head->requestId + "\nrequest transfer timeout limit: ", 0), 0u) << text;
  EXPECT_NE(text.find("\nrequest post data: k=***\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nrequest app connection time: 0 microseconds\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("secret"), std::string::npos);
  int logged = 1;
  // The call above was the first, and 60 more make 61. One of them must come back empty.
  for (int i = 1; i < 61; ++i) logged += detailed() ? 1 : 0;
  EXPECT_EQ(logged, 60);
  // The limit holds well beyond a minute: 599 seconds later a slow request is still refused
  // detail, and at 601 seconds it is granted again.
  clock.AdvanceSeconds(599);
  EXPECT_FALSE(detailed());
  clock.AdvanceSeconds(2);
  EXPECT_TRUE(detailed());
  // A later attempt leaves out the request's own lines.
  handler->logs.clear();
  // The second argument marks a later attempt.
  worker->LogTiming(handle.get(), true);
  EXPECT_EQ(handler->logs.at(0).find("Client request: "), std::string::npos);
  // Without a handle there are no timings to read, which is reported as -1.
  EXPECT_EQ(worker->LogTiming(nullptr, false), -1);
  ResetCostLogLimit();
}

TEST_F(WorkerTest, ResponseHeadersKeepTheFirstValueAndFeedTheServerClock) {
  // Two cookies give two headers of the same name, and the fixed date gives the server clock a
  // known value.
  server_.Control("POST", "/control/update/channel",
                  {{"channel", "c"}, {"setCookies", {"s1=a; Path=/", "s2=b; Path=/"}}, {"date", "Sun, 06 Nov 1994 08:49:37 GMT"}});
  auto head = Head(Base() + MetadataPath());
  head->useCookieEngine = true;
  auto worker = Run(head);
  ASSERT_EQ(worker->GetStatus(), RequestStatus::Succeeded) << worker->GetErrorText();
  std::string cookie;
  // The lookup returns the first of the two set-cookie values.
  worker->GetResponseHeader("set-cookie", cookie);
  EXPECT_EQ(cookie.rfind("s1=a", 0), 0u);
  // The formatted dump replaces cookie values by dots, so they do not reach a log that prints it.
  EXPECT_NE(worker->FormatResponseHeaders().find("set-cookie : ......\n"), std::string::npos);
  // This is the Date header above in Unix seconds, so the clock follows the server's time and not
  // the machine's.
  EXPECT_EQ(ServerNow(), 784111777);
  std::string value;
  // With the cookie engine on, a cookie set by the response can be looked up afterwards.
  EXPECT_TRUE(GetCookie("s1", value));
  EXPECT_EQ(value, "a");
}

}  // namespace
