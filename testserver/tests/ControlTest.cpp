// The control API: faults on chosen paths, the request log, changes made as
// another client (with their push messages), quota, clock and session.
#include "testserver/harness/TestServerHarness.h"

#include <gtest/gtest.h>
#include <mosquitto.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

namespace tstest {
namespace {

// Tests address the drive's items below "/my" and the shared folder's below "/sf". "big.bin" has a
// size but no content, so its bytes are the generated pattern that PatternBytes repeats. The
// resource locations seen in the tests are 7 for the drive and 9 for the shared folder.
const char* kSeed = R"({"myDrive": [
  {"name": "Docs", "children": [{"name": "a.txt", "content": "hello world"}, {"name": "b.txt", "content": "bee"}]},
  {"name": "big.bin", "size": 200000}],
  "sharedFolders": [{"name": "Plans", "sharedFolderId": "SF1", "resourceLocation": 9,
                     "children": [{"name": "plan.txt", "content": "plan"}]}]})";

TEST(Faults, AnInjectedErrorAppearsOnlyOnItsPathAndOnlyAsOftenAsAsked) {
  TestServer server;
  auto ids = server.Seed(json::parse(kSeed));
  std::string a = "/rl/7/v1/files/" + ids["/my/Docs/a.txt"], b = "/rl/7/v1/files/" + ids["/my/Docs/b.txt"];
  // The extra pair of braces makes "rules" an array holding one object. With "times" at 2, the two
  // requests of the loop use the rule up and the third gets the file.
  server.Control("PUT", "/control/faults",
                 {{"rules", {{{"path", a}, {"kind", "error"}, {"status", 503}, {"code", "SERVICE_UNAVAILABLE"},
                              {"description", "try later"}, {"times", 2}, {"method", "GET"}}}}});
  for (int i = 0; i < 2; ++i) {
    HttpReply r = server.Api("GET", a + "?service=drive");
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.Json(), json({{"code", "SERVICE_UNAVAILABLE"}, {"description", "try later"}}));
  }
  EXPECT_EQ(server.Api("GET", a + "?service=drive").status, 200);  // used up
  EXPECT_EQ(server.Api("GET", b + "?service=drive").status, 200);  // another path
}

TEST(Faults, DroppedConnectionsTruncatedBodiesAndLatency) {
  TestServer server;
  auto ids = server.Seed(json::parse(kSeed));
  HttpReply item = server.Api("GET", "/rl/7/v1/files/" + ids["/my/big.bin"] + "?service=drive");
  std::string url = item.Json().value("downloadUrl", "");
  // A rule names a bare path, so the host before "/download/" and the query after it are cut from
  // the download address.
  std::string downloadPath = url.substr(url.find("/download/"));
  downloadPath = downloadPath.substr(0, downloadPath.find('?'));
  std::string slow = "/rl/7/v1/files/" + ids["/my/Docs/b.txt"];
  // Three rules stand side by side, each on a path of its own and good for one request, so the
  // order of the requests below does not mix them up.
  server.Control("PUT", "/control/faults",
                 {{"rules",
                   {{{"path", "/v1/users/me/quota"}, {"kind", "drop"}, {"times", 1}},
                    {{"path", downloadPath}, {"kind", "truncate"}, {"truncateAfter", 1000}, {"times", 1}},
                    {{"path", slow}, {"kind", "latency"}, {"latencyMs", 300}, {"times", 1}}}}});

  HttpReply dropped = server.Api("GET", "/v1/users/me/quota?service=drive");
  // Status 0 with a curl error means that no HTTP answer arrived at all, unlike an injected error
  // status.
  EXPECT_EQ(dropped.status, 0);
  EXPECT_NE(dropped.curlCode, 0);
  EXPECT_EQ(server.Api("GET", "/v1/users/me/quota?service=drive").status, 200);

  HttpRequest get;
  get.url = url;
  get.headers = {std::string("Cookie: ") + TestServer::kCookie};
  HttpReply cut = server.Raw(get);
  // A truncated reply still starts like a good one: status 200 and the full length of 200000
  // announced, but only 1000 bytes follow. Only the transfer error tells the client.
  EXPECT_EQ(cut.status, 200);
  EXPECT_NE(cut.curlCode, 0);  // the body ended before its Content-Length
  EXPECT_EQ(cut.headers["content-length"], "200000");
  EXPECT_EQ(cut.body.size(), 1000u);
  EXPECT_TRUE(cut.body == PatternBytes(1000));
  // The rule was good for one request, so the same request now brings the whole file.
  HttpReply whole = server.Raw(get);
  EXPECT_EQ(whole.curlCode, 0);
  EXPECT_EQ(whole.body.size(), 200000u);

  // A cut that holds the connection first: the bytes before the cut, and
  // the end only after the hold.
  server.Control("PUT", "/control/faults",
                 {{"rules",
                   {{{"path", downloadPath}, {"kind", "truncate"}, {"truncateAfter", 1000}, {"latencyMs", 300},
                     {"times", 1}}}}});
  // Taken before the request is sent, so the measured time includes the whole hold. The steady
  // clock cannot be set back during the test.
  const auto cutAt = std::chrono::steady_clock::now();
  HttpReply held = server.Raw(get);
  EXPECT_GE(std::chrono::steady_clock::now() - cutAt, std::chrono::milliseconds(300));
  EXPECT_NE(held.curlCode, 0);
  EXPECT_TRUE(held.body == PatternBytes(1000));

  server.Control("PUT", "/control/faults",
                 {{"rules", {{{"path", slow}, {"kind", "latency"}, {"latencyMs", 300}, {"times", 1}}}}});
  auto t0 = std::chrono::steady_clock::now();
  // Latency alone only delays: the answer is still complete, but comes no sooner than 300 ms after
  // the start.
  EXPECT_EQ(server.Api("GET", slow + "?service=drive").status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
}

// The three rules fail for different reasons: the first has no path, the second an unknown kind,
// the third an unknown way of matching. Each must give 400.
TEST(Faults, BadRulesAreRefused) {
  TestServer server;
  for (const char* rules : {R"({"rules":[{"kind":"error"}]})", R"({"rules":[{"path":"/x","kind":"melt"}]})",
                            R"({"rules":[{"path":"/x","kind":"drop","match":"regex"}]})"}) {
    SCOPED_TRACE(rules);
    EXPECT_EQ(server.ControlRaw("PUT", "/control/faults", rules).status, 400);
  }
}

TEST(RequestLog, RecordsMethodPathQueryHeadersAndBodySize) {
  TestServer server;
  auto ids = server.Seed(json::parse(kSeed));
  std::string body = R"({"fileName":"New"})";
  server.Api("POST", "/rl/7/v1/files/root/createfolder?service=drive&clientMode=mount", body);
  // The last argument false leaves out the session cookie, which gives the 401 and the missing
  // Cookie field checked below. Refused requests are logged too.
  server.Api("GET", "/rl/7/v1/files/" + ids["/my/Docs/a.txt"] + "?service=drive", "", {}, false);
  json log = server.Control("GET", "/control/requests?atLeast=2");
  // Exactly two: neither the seeding nor this control request counts. The ASSERT ends the test
  // before log[1] is read from a shorter log.
  ASSERT_EQ(log.size(), 2u) << log.dump();
  EXPECT_EQ(log[0]["method"], "POST");
  EXPECT_EQ(log[0]["path"], "/rl/7/v1/files/root/createfolder");
  EXPECT_EQ(log[0]["query"], "service=drive&clientMode=mount");
  // The length of the body in bytes, 18 for {"fileName":"New"}.
  EXPECT_EQ(log[0]["bodySize"], body.size());
  EXPECT_EQ(log[0]["status"], 200);
  EXPECT_EQ(log[0]["headers"]["x-addon-client-key"], TestServer::kClientKey);
  EXPECT_EQ(log[0]["headers"]["User-Agent"], "KelmoDriveTest/1.0");
  EXPECT_NE(log[0]["headers"]["Cookie"].get<std::string>().find(TestServer::kCookie), std::string::npos);
  EXPECT_EQ(log[1]["path"], "/rl/7/v1/files/" + ids["/my/Docs/a.txt"]);  // the id as it was sent
  EXPECT_EQ(log[1]["status"], 401);
  EXPECT_FALSE(log[1]["headers"].contains("Cookie"));
  server.Control("DELETE", "/control/requests");
  EXPECT_EQ(server.Control("GET", "/control/requests").size(), 0u);
}

TEST(ControlApi, QuotaClockAndSessionSettings) {
  TestServer server;
  server.Seed(json::parse(kSeed));
  // "fill" uses up the whole total, so used becomes 300000 and unused 0, and even the upload of
  // one byte below is refused.
  server.Control("POST", "/control/quota", {{"total", 300000}, {"fill", true}});
  json quota = server.Api("GET", "/v1/users/me/quota?service=drive").Json();
  EXPECT_EQ(quota["unused"], 0);
  EXPECT_EQ(quota["used"], 300000);
  HttpReply full = server.Api("POST", "/rl/7/v1/files/root?service=drive",
                              R"({"autoCorrectName":false,"fileName":"x","fileSize":1,"modifiedTime":"2024-01-01T00:00:00Z","overwrite":true})");
  EXPECT_EQ(full.status, 403);
  EXPECT_EQ(full.Json().value("code", ""), "EXCEED_CAPACITY");

  server.Control("POST", "/control/clock", {{"nowMillis", int64_t(1700000000000)}});
  int64_t now = server.Api("GET", "/v1/server-time?service=drive").Json()["currentTimeInMillis"];
  EXPECT_GE(now, int64_t(1700000000000));
  // The clock may run on from the value set; the upper bound allows 600000 ms, ten minutes, for a
  // slow run.
  EXPECT_LT(now, int64_t(1700000600000));

  // Changing the accepted cookie ends the session of the default one: the first request still
  // sends that and gets 401. The second leaves it out and sends the renewed one.
  server.Control("POST", "/control/config", {{"sessionCookie", "KD_SES=renewed"}});
  EXPECT_EQ(server.Api("GET", "/v1/users/me?service=drive").status, 401);
  EXPECT_EQ(server.Api("GET", "/v1/users/me?service=drive", "", {"Cookie: KD_SES=renewed"}, false).status, 200);
}

TEST(ControlApi, TreeAndFileBytesReflectWhatTheApiDid) {
  TestServer server;
  auto ids = server.Seed(json::parse(kSeed));
  ASSERT_EQ(server.Api("POST", "/rl/7/v1/files/" + ids["/my/Docs/a.txt"] + "/rename?suffixOnDuplicate=true&service=drive",
                       R"({"fileName":"renamed.txt"})").status, 200);
  json tree = server.Control("GET", "/control/tree");
  // A rename keeps the id and moves it to the new path, so ids taken from the seed stay usable
  // afterwards.
  EXPECT_EQ(tree["ids"]["/my/Docs/renamed.txt"], ids["/my/Docs/a.txt"]);
  EXPECT_FALSE(tree["ids"].contains("/my/Docs/a.txt"));
  EXPECT_EQ(server.ControlRaw("GET", "/control/file?path=/my/Docs/renamed.txt", "").body, "hello world");
  // The id is percent-encoded because it goes into a query, where some characters would have
  // another meaning.
  EXPECT_EQ(server.ControlRaw("GET", "/control/file?id=" + PercentEncode(ids["/my/Docs/b.txt"]), "").body, "bee");
}

// Collects the messages of the topics it subscribed.
class Subscriber {
 public:
  // With a login, signed in over TLS checked against its CA.
  Subscriber(int port, const std::vector<std::string>& topics, const BrokerLogin& login = {}) {
    mosquitto_lib_init();
    // Without a client id the library makes one up, which it allows only with a clean session.
    // `this` comes back as the callbacks' `self`, so the object must stay at its address.
    m_ = mosquitto_new(nullptr, true, this);
    // Login and TLS have to be set before the connect call, which already uses them.
    if (!login.user.empty()) mosquitto_username_pw_set(m_, login.user.c_str(), login.password.c_str());
    if (!login.caFile.empty()) mosquitto_tls_set(m_, login.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
    // Callbacks run on the library's loop thread while the test waits in Next, hence the mutex.
    // The payload is not null-terminated, so its length is passed along.
    mosquitto_message_callback_set(m_, [](mosquitto*, void* self, const mosquitto_message* msg) {
      auto* s = static_cast<Subscriber*>(self);
      std::lock_guard<std::mutex> lock(s->mu_);
      s->messages_.emplace_back(msg->topic, std::string(static_cast<const char*>(msg->payload), size_t(msg->payloadlen)));
      s->cv_.notify_all();
    });
    // Counts the broker's acknowledgements, one for each subscribe call, for the wait at the end
    // of the constructor.
    mosquitto_subscribe_callback_set(m_, [](mosquitto*, void* self, int, int, const int*) {
      auto* s = static_cast<Subscriber*>(self);
      std::lock_guard<std::mutex> lock(s->mu_);
      ++s->subscribed_;
      s->cv_.notify_all();
    });
    EXPECT_EQ(mosquitto_connect(m_, "127.0.0.1", port, 30), MOSQ_ERR_SUCCESS);
    for (const auto& t : topics) mosquitto_subscribe(m_, nullptr, t.c_str(), 1);
    mosquitto_loop_start(m_);
    std::unique_lock<std::mutex> lock(mu_);
    // Returning only after all topics are acknowledged keeps a message published right afterwards
    // from being missed. After ten seconds the wait ends anyway, and later calls of Next come back
    // empty.
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return subscribed_ == int(topics.size()); });
  }
  ~Subscriber() {
    // The loop thread has to end before the client is destroyed and before the members its
    // callbacks use are gone.
    mosquitto_disconnect(m_);
    mosquitto_loop_stop(m_, true);
    mosquitto_destroy(m_);
  }
  // The next message, or an empty pair after a few seconds.
  std::pair<std::string, json> Next() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return !messages_.empty(); });
    if (messages_.empty()) return {};
    auto [topic, text] = messages_.front();
    messages_.erase(messages_.begin());
    // Parsing with exceptions off turns a message that is no JSON into a discarded value, so the
    // test fails on its expectations instead of a throw.
    return {topic, json::parse(text, nullptr, false)};
  }

 private:
  mosquitto* m_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, std::string>> messages_;
  int subscribed_ = 0;
};

TEST(Push, ChangesAsAnotherClientPublishTheDriveMessage) {
  Broker broker;
  ASSERT_TRUE(broker.Running()) << "mosquitto did not start";
  TestServer server("127.0.0.1:" + std::to_string(broker.Port()));
  auto ids = server.Seed(json::parse(kSeed));
  // One topic carries the drive's changes, the other those of the shared folder. Subscribing comes
  // before the first change, so that its message is not lost.
  Subscriber sub(broker.Port(), {"100001", "sharedFolder_SF1"});

  json written = server.Control("POST", "/control/change", {{"op", "write"}, {"path", "/my/Docs/new.txt"}, {"content", "fresh"}});
  EXPECT_EQ(written["published"], true);
  auto [topic, msg] = sub.Next();
  EXPECT_EQ(topic, "100001");
  EXPECT_EQ(msg["action"], "ADDON_NOTI_update_sync");
  EXPECT_EQ(msg["target"], json::array({written["id"]}));
  // The message gives the path as the drive's clients know it, without the "/my" of the control
  // API.
  EXPECT_EQ(msg["targetPath"], json::array({"/Docs/new.txt"}));
  EXPECT_EQ(msg["resourceLocation"], "7");
  EXPECT_FALSE(msg.value("clientKey", "").empty());
  // The key must differ from the one this test's own API requests carry, so that a client can tell
  // the change from its own.
  EXPECT_NE(msg["clientKey"], TestServer::kClientKey);
  // The API sees the change.
  HttpReply got = server.Api("GET", "/rl/7/v1/files?filePath=%2FDocs%2Fnew.txt&service=drive");
  // The five bytes of "fresh".
  EXPECT_EQ(got.Json().value("fileSize", -1), 5);

  server.Control("POST", "/control/change", {{"op", "rename"}, {"path", "/sf/Plans/plan.txt"}, {"name", "plan2.txt"}});
  // Assigns to the two names bound above. Each change is followed by one Next, so a surplus
  // message would show up in the next step.
  std::tie(topic, msg) = sub.Next();
  EXPECT_EQ(topic, "sharedFolder_SF1");
  EXPECT_EQ(msg["detail"]["actionName"], "rename");
  EXPECT_EQ(msg["detail"]["targetSrc"], "/Plans/plan.txt");
  EXPECT_EQ(msg["detail"]["targetDst"], "/Plans/plan2.txt");
  EXPECT_EQ(msg["resourceLocation"], "9");

  server.Control("POST", "/control/lock", {{"path", "/my/Docs/b.txt"}, {"locked", true}});
  std::tie(topic, msg) = sub.Next();
  EXPECT_EQ(msg["detail"]["actionName"], "fileLock");
  HttpReply locked = server.Api("DELETE", "/rl/7/v1/files/" + ids["/my/Docs/b.txt"] + "?service=drive");
  // Status 423 is "Locked": the lock set through the control API also holds against API requests.
  EXPECT_EQ(locked.status, 423);

  server.Control("POST", "/control/change", {{"op", "delete"}, {"path", "/my/Docs/a.txt"}});
  std::tie(topic, msg) = sub.Next();
  EXPECT_EQ(msg["targetPath"], json::array({"/Docs/a.txt"}));
  // The deleted item's old id finds nothing any more, although its message still named the path.
  EXPECT_EQ(server.Api("GET", "/rl/7/v1/files/" + ids["/my/Docs/a.txt"] + "?service=drive").status, 404);
}

// A CA of the test's own and a broker certificate it signed for 127.0.0.1.
struct BrokerCertificates {
  explicit BrokerCertificates(const std::string& d) : ca(d + "/ca.pem"), cert(d + "/broker.pem"), key(d + "/broker.key") {
    std::ofstream(d + "/ext.cnf") << "subjectAltName=IP:127.0.0.1\n";
    // Makes the CA, then the broker's key and signing request, then the certificate signed by that
    // CA. Each step needs the files of the one before; the first failure ends the chain and leaves
    // ok false.
    ok = RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                     "-keyout", d + "/ca.key", "-out", ca, "-days", "2", "-subj", "/CN=broker test CA"}) &&
         RunProgram({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                     key, "-out", d + "/broker.csr", "-subj", "/CN=127.0.0.1"}) &&
         RunProgram({"openssl", "x509", "-req", "-in", d + "/broker.csr", "-CA", ca, "-CAkey", d + "/ca.key",
                     "-CAcreateserial", "-out", cert, "-days", "2", "-extfile", d + "/ext.cnf"});
  }
  std::string ca, cert, key;
  bool ok = false;
};

TEST(Push, ThePublisherSignsInOverVerifiedTls) {
  TempDir dir;
  BrokerCertificates files(dir.Path());
  ASSERT_TRUE(files.ok);
  // Two accounts: the test server publishes with the first, the subscriber reads with the second.
  testsupport::Mosquitto broker({{"publisher", "pub-secret"}, {"reader", "read-secret"}},
                                testsupport::TlsFiles{files.cert, files.key});
  ASSERT_TRUE(broker.started()) << broker.Describe();
  const std::string address = "127.0.0.1:" + std::to_string(broker.port());
  TestServer server(address, {"publisher", "pub-secret", files.ca});
  server.Seed(json::parse(kSeed));
  Subscriber sub(broker.port(), {"100001"}, {"reader", "read-secret", files.ca});
  json written = server.Control("POST", "/control/change", {{"op", "write"}, {"path", "/my/Docs/new.txt"}, {"content", "x"}});
  // "published" reports the server's side; the subscriber's message below proves that it really
  // went through the broker.
  EXPECT_EQ(written["published"], true);
  EXPECT_EQ(sub.Next().first, "100001");
  EXPECT_EQ(broker.Log().find("pub-secret"), std::string::npos);

  // A broker whose certificate another CA signed gets nothing, not even the
  // sign-in.
  TempDir other;
  BrokerCertificates foreign(other.Path());
  ASSERT_TRUE(foreign.ok);
  // The same broker and the same login, but this server trusts only the other CA. The broker's
  // certificate therefore fails the check, and the change is reported as not published.
  TestServer refused(address, {"publisher", "pub-secret", foreign.ca});
  refused.Seed(json::parse(kSeed));
  json dropped = refused.Control("POST", "/control/change", {{"op", "mkdir"}, {"path", "/my/Docs/F"}});
  EXPECT_EQ(dropped["published"], false);
}

TEST(Push, WithoutABrokerChangesStillApply) {
  TestServer server;
  server.Seed(json::parse(kSeed));
  // Without a broker the reply says "published": false, but the folder is made all the same, as
  // the API request shows.
  json r = server.Control("POST", "/control/change", {{"op", "mkdir"}, {"path", "/my/Docs/Fresh"}});
  EXPECT_EQ(r["published"], false);
  EXPECT_EQ(server.Api("GET", "/rl/7/v1/files?filePath=%2FDocs%2FFresh%2F&service=drive").status, 200);
}

}  // namespace
}  // namespace tstest
