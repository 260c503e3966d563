// Faults injected into the authentication hosts, and the request log.
#include "AuthTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tstest {
namespace {

// Kept apart from the query because a fault rule names the path alone.
const char kVerify[] = "/authapi/v2/domains/ann/verify";
const char kVerifyQuery[] = "?deviceId=D&language=en-US";

// Puts one single-use rule in place for each row and sends three requests: one to another path,
// one that must meet the fault, and one that must get the normal answer again.
TEST(AuthFaults, EachKindHitsOnlyItsPath) {
  AuthFixture f;
  // A rule can give its body as text or as bodyBase64. The second form is needed for the row with
  // the bytes ff fe, which are not UTF-8 and so cannot stand in a JSON string.
  struct Case {
    const char* name;
    json rule;
    int status;          // 0: no HTTP reply
    std::string body;    // exact body; empty: not checked
  } cases[] = {
      {"status", {{"kind", "error"}, {"status", 503}}, 503, ""},
      {"not JSON", {{"kind", "error"}, {"status", 200}, {"body", "<html>maintenance</html>"}}, 200,
       "<html>maintenance</html>"},
      {"not UTF-8", {{"kind", "error"}, {"status", 200}, {"bodyBase64", Base64("{\"isValid\":\"\xff\xfe\"}")}}, 200,
       "{\"isValid\":\"\xff\xfe\"}"},
      {"dropped", {{"kind", "drop"}}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json rule = c.rule;
    rule["path"] = kVerify;
    rule["times"] = 1;
    f.Control("PUT", "faults", {{"rules", {rule}}});
    // Sent while the rule still has its one use left, so it also shows that a request to a
    // different path does not spend it.
    HttpReply other = f.Get("login", "/authapi/v2/domains/sam@sso.example/verify?deviceId=D&language=en-US");
    EXPECT_EQ(other.status, 200);  // another path is left alone
    HttpReply r = f.Get("login", std::string(kVerify) + kVerifyQuery);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 0) {
      // A dropped connection leaves no status, so the error has to come from curl.
      EXPECT_NE(r.curlCode, 0);
    }
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body);
    }
    EXPECT_EQ(f.Get("login", std::string(kVerify) + kVerifyQuery).Json()["isValid"], true);  // used up
  }

  // With prefix matching, /api/token/ also covers /api/token/expiretime/refresh. A latency rule
  // only delays: the reply is still the normal 200. Just the lower bound of 300 ms is checked, so
  // a slow machine cannot fail the test.
  f.Control("PUT", "faults", {{"rules", {{{"path", "/api/token/"}, {"match", "prefix"}, {"kind", "latency"},
                                          {"latencyMs", 300}, {"times", 1}}}}});
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(f.Get("auth", "/api/token/expiretime/refresh").status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
  // Sent raw because the refusal itself is the expected result; a lone * is not Base64.
  EXPECT_EQ(f.server.ControlRaw("PUT", "/control/auth/faults", R"({"rules":[{"path":"/x","kind":"error","bodyBase64":"*"}]})").status,
            400);
  // The drive's own faults stay apart.
  EXPECT_EQ(f.server.Control("GET", "/control/faults"), json::array());
}

TEST(AuthRequestLog, ShowsPathsAndQueriesExactlyAsSent) {
  AuthFixture f;
  // Clears the log so that entry 0 is the first request sent below. The count of 4 further down
  // shows that control requests are not logged.
  f.Control("DELETE", "requests");
  // The same characters appear plain and percent-encoded, as in user+1@ and user%2B1%40. A log
  // that decoded or re-encoded what it received would fail on one of the rows.
  const std::vector<std::pair<std::string, std::string>> sent = {
      {"/authapi/v2/domains/user+1@corp.kelmo.test/verify", "deviceId=a%2Bb&language=en-US"},
      {"/authapi/v2/domains/user%2B1%40corp.kelmo.test/verify", "deviceId=a+b&language=ko-KR&countryCode=82"},
      {"/admin/v1.0/domains/D1/service-auth", "userIdNo=U100"},
  };
  for (const auto& [path, query] : sent) f.Get("login", path + "?" + query);
  // An empty object lacks the required members, so this request is refused with 400. It must be
  // logged all the same, with the 2 bytes of its body.
  f.Post("stats", "/v2/statistics/app/history", "{}", {"Content-Type: application/json"});
  json log = f.Control("GET", "requests");
  // The entries are indexed below, so a shorter log has to end the test here.
  ASSERT_EQ(log.size(), 4u);
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(log[i]["path"], sent[i].first);
    EXPECT_EQ(log[i]["query"], sent[i].second);
    EXPECT_EQ(log[i]["host"], "login.kelmo.localhost:" + std::to_string(f.server.AuthPort()));
    EXPECT_EQ(log[i]["method"], "GET");
    EXPECT_EQ(log[i]["status"], 200);
    EXPECT_EQ(log[i]["headers"]["User-Agent"], "KelmoDriveTest/1.0");
  }
  EXPECT_EQ(log[3]["method"], "POST");
  EXPECT_EQ(log[3]["status"], 400);
  EXPECT_EQ(log[3]["bodySize"], 2);
  // Both spellings of the account reach the same account.
  EXPECT_EQ(f.Get("login", "/authapi/v2/domains/ann%40corp.kelmo.test/verify?deviceId=D&language=en-US").Json()["isValid"],
            true);
}

}  // namespace
}  // namespace tstest
