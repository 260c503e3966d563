/*
 * Exercises the login client's calls against a test service that can be told to answer with
 * errors, delays or altered bodies. A table runs one call per row and compares the returned
 * number, how often paths were asked and which notices reached the panel. The other tests look
 * closer at single calls: encoding of values in addresses, refused connections, the encrypted
 * device id and the bodies sent. Client and configuration are shared instances, so user, hosts and
 * key cache have to be set up before a call depends on them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "loginsdk/KeyExchange.h"
#include "loginsdk/LoginApiClient.h"
#include "loginsdk/tests/AuthServerFixture.h"

using LoginSDK::LoginApiClient;
using LoginSDK::ReplyRecord;
using sdktest::json;

namespace {

// Texts move from the panel into m_texts in CollectNotices, and Posted looks only there, so a test
// must collect after the call and before it asks.
class LoginApiClientTest : public sdktest::AuthServerFixture {
 protected:
  LoginApiClient& api = LoginApiClient::GetInstance();

  // With times 1 just the first request gets this reply and a retry reaches the real handler; the
  // default of -1 keeps answering, which the rows with two failures need. The kind is "error" even
  // for a status of 200 with an altered body.
  static json Reply(const std::string& path, int status, const std::string& body, int times = -1) {
    return {{"path", path}, {"kind", "error"}, {"status", status}, {"body", body}, {"times", times}};
  }
  bool Posted(const std::string& text) {
    for (auto& t : m_texts)
      if (t.find(text) != std::string::npos) return true;
    return false;
  }
  void CollectNotices() {
    for (auto& t : panel.TakeTexts()) m_texts.push_back(t);
  }
  std::vector<std::string> m_texts;
};

// One call of the client under the replies the service is made to give.
struct Case {
  const char* name;
  json faults;
  std::function<int(LoginApiClient&, const std::string& cookie)> call;
  int expected;
  // The sum of the counts is also what the test waits for, and a count of 0 asserts that a path
  // was not asked. An empty list checks no counts.
  std::vector<std::pair<std::string, size_t>> requestCounts;  // path, how often it was asked
  const char* notice = nullptr;                              // posted text, if any must be
  bool silent = false;                                       // no notice at all
};

const char* kTokenInfo = "/api/tokenInfo/get";
const char* kServiceAuth = "/admin/v1.0/domains/D1/service-auth";
const char* kPublicKey = "/authapi/api/v1/crypto/public-key";
const char* kEncryptKey = "/authapi/api/v2/encrypt-key";
const char* kAccessLog = "/v3/users/U100/access-log/app";
const char* kRefresh = "/api/token/expiretime/refresh";

TEST_F(LoginApiClientTest, CallsUnderServerReplies) {
  auto cookieValid = [](LoginApiClient& a, const std::string& cookie) {
    return int(a.CheckCookieValid(LoginSDK::Utf8ToUtf16(cookie)));
  };
  // Tells three outcomes apart: 1 permitted, 2 refused with the flag set, 0 failed with the flag
  // still clear. Without the flag a missing permission would look like a broken reply.
  auto permission = [](LoginApiClient& a, const std::string&) {
    bool noPermission = false;
    const bool ok = a.CheckServicePermisson(noPermission);
    return ok ? 1 : (noPermission ? 2 : 0);
  };
  auto encryptKey = [](LoginApiClient& a, const std::string&) {
    std::string wrapped, serverKey;
    return a.GetEncryptKeyFromServerV2(wrapped, serverKey, LoginSDK::EncodePublicKey(LoginSDK::GenerateEcKeyPair().get()));
  };
  auto accessLog = [](LoginApiClient& a, const std::string& cookie) {
    return a.SendAceesLogInfo(LoginSDK::Utf8ToUtf16(cookie));
  };
  // SendRefreshCookie returns true once a reply came, even a bad one, so a lasting 503 shows as
  // 503, and -1 stands for a call that returned false.
  auto refresh = [](LoginApiClient& a, const std::string& cookie) {
    ReplyRecord reply;
    return a.SendRefreshCookie(LoginSDK::Utf8ToUtf16(cookie), reply) ? reply.code : -1;
  };

  // The expiry rows pin the boundary: 1000 is invalid, 1001 valid, and returnCode 01 refuses even
  // 99999. The member may be a number or a string. An expired key starts again from the public
  // key, so three rounds give 3 + 3 = 6 requests and result 2. In the first access log row the 500
  // is used up by the first try; the second meets the service's own 401 for an unknown session,
  // which gives 4.
  const Case cases[] = {
      {"the session's real expiry", json::array(), cookieValid, 1, {{kTokenInfo, 1}}, "Cookie valid check ok"},
      {"expireTime 1000", {Reply(kTokenInfo, 200, R"({"returnCode":"00","expireTime":1000})")}, cookieValid, 0,
       {{kTokenInfo, 1}}, "Cookie is invalid==>"},
      {"expireTime 1001", {Reply(kTokenInfo, 200, R"({"returnCode":"00","expireTime":"1001"})")}, cookieValid, 1,
       {{kTokenInfo, 1}}},
      {"expireTime 99999, returnCode 01", {Reply(kTokenInfo, 200, R"({"returnCode":"01","expireTime":99999})")},
       cookieValid, 0, {{kTokenInfo, 1}}, "Cookie is invalid==>"},
      {"token reply without either member", {Reply(kTokenInfo, 200, "not json")}, cookieValid, 0, {{kTokenInfo, 1}},
       "Check Cookie Valid API Response Fail[not json]"},
      {"token check answered 500", {Reply(kTokenInfo, 500, "busy")}, cookieValid, 0, {{kTokenInfo, 1}},
       "Check Cookie Valid API Fail[busy(500)]code:0"},
      {"service permitted", json::array(), permission, 1, {{kServiceAuth, 1}}, "Service Check Succeed!"},
      {"no subServices", {Reply(kServiceAuth, 200, "{}")}, permission, 2, {{kServiceAuth, 1}}, nullptr, true},
      {"subServices not an array", {Reply(kServiceAuth, 200, R"({"subServices":"drive_client"})")}, permission, 0,
       {{kServiceAuth, 1}}},
      {"service-auth 503 twice", {Reply(kServiceAuth, 503, "down")}, permission, 0, {{kServiceAuth, 2}},
       "check service fail after retry!"},
      {"no public_key", {Reply(kPublicKey, 200, R"({"key_id":"k1"})")}, encryptKey, 3,
       {{kPublicKey, 1}, {kEncryptKey, 0}}, "_GetPublickeyFromServer response not have key"},
      {"three expired keys", {Reply(kEncryptKey, 200, R"({"key":"","expired":true})")}, encryptKey, 2,
       {{kPublicKey, 3}, {kEncryptKey, 3}}, "will retry get public key,retry(2)"},
      {"a real exchange", json::array(), encryptKey, 0, {{kPublicKey, 1}, {kEncryptKey, 1}}},
      {"access log 500 retried, then 401", {Reply(kAccessLog, 500, "oops", 1)},
       [](LoginApiClient& a, const std::string&) { return a.SendAceesLogInfo(u"KD_SES=none"); }, 4,
       {{kAccessLog, 2}}, "AceesLog API meet auth fail"},
      {"access log 400", {Reply(kAccessLog, 400, "bad")}, accessLog, 5, {{kAccessLog, 1}},
       "AceesLog API meet invalid parameter[{\"appType\":\"drive_client\""},
      {"refresh 503 once", {Reply(kRefresh, 503, "later", 1)}, refresh, 200, {{kRefresh, 2}},
       "send SendRefreshCookie info succeed after retry!"},
      {"refresh 503 twice", {Reply(kRefresh, 503, "later")}, refresh, 503, {{kRefresh, 2}},
       "send SendRefreshCookie info fail after retry!"},
      {"refresh after a time-out", {{{"path", kRefresh}, {"kind", "latency"}, {"latencyMs", 2500}, {"times", 1}}},
       refresh, 200, {}, "send SendRefreshCookie info succeed after retry!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The order matters: the seed is loaded before the sign-in creates a session on it, and the
    // request log is emptied and the faults are installed afterwards, so the sign-in is neither
    // counted nor disturbed.
    Control("POST", "seed", json::parse(sdktest::kAuthSeed));
    // Just the delayed row gets the short time-out, which its 2500 ms latency outlasts.
    SetTimeouts(std::string(c.name) == "refresh after a time-out" ? 1 : 10, 5);
    SetUser(u"U100", u"D1");
    // The configuration outlives a row, and a key cached by an earlier one could spare requests
    // that this row counts.
    LoginSDK::SdkConfiguration::GetInstance().ClearKeyCache();
    const std::string cookie = SignIn("ann", "pw-ann");
    Control("DELETE", "requests");
    if (!c.faults.empty()) Faults(c.faults);
    m_texts.clear();
    EXPECT_EQ(c.call(api, cookie), c.expected);
    CollectNotices();
    // The service's log may lag behind its replies, so the expected total is awaited before the
    // paths are counted.
    size_t total = 0;
    for (const auto& entry : c.requestCounts) total += entry.second;
    WaitForLogged(total);
    for (const auto& [path, count] : c.requestCounts) EXPECT_EQ(Requests(path).size(), count) << path;
    if (c.notice) {
      EXPECT_TRUE(Posted(c.notice)) << c.notice << "\n" << testing::PrintToString(m_texts);
    }
    if (c.silent) {
      EXPECT_TRUE(m_texts.empty()) << testing::PrintToString(m_texts);
    }
    Control("DELETE", "faults");
  }
}

TEST_F(LoginApiClientTest, CookieCheckSendsTheSessionToken) {
  const std::string cookie = SignIn("ann", "pw-ann");
  ASSERT_NE(cookie.find("KD_SES="), std::string::npos) << cookie;
  EXPECT_TRUE(api.CheckCookieValid(LoginSDK::Utf8ToUtf16(cookie)));
  // Without the session cookie the token is empty and the service knows none.
  EXPECT_FALSE(api.CheckCookieValid(u"OTHER=1"));
  auto requests = Requests(kTokenInfo);
  // A cookie without KD_SES is not refused locally: both checks reach the service, and the first
  // entry is that of the signed-in session.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["headers"].value("Content-Type", ""), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0]["headers"].value("User-Agent", ""), "KelmoDriveTest/1.0");
}

TEST_F(LoginApiClientTest, TypedValuesStayOneEncodedPathSegment) {
  ReplyRecord reply;
  ASSERT_TRUE(api.CheckInputValue(u"a/../x?y", u"8 2", reply));
  EXPECT_EQ(reply.code, 200);
  auto all = Control("GET", "requests");
  ASSERT_EQ(all.size(), 1u);
  // The slash becomes %2F and the question mark %3F, while dots may stay, so the whole input
  // remains between domains/ and /verify. Left bare, they would start a new segment or the query.
  // The space in the country code becomes %20.
  EXPECT_EQ(all[0]["path"], "/authapi/v2/domains/a%2F..%2Fx%3Fy/verify");
  EXPECT_EQ(all[0]["query"], "deviceId=DEVICE-ANN&language=en-US&countryCode=8%202");

  ASSERT_TRUE(api.CheckInputValue(u"ann@corp.kelmo.test", u"", reply));
  json verified = json::parse(reply.body);
  EXPECT_EQ(verified.value("isValid", false), true) << reply.body;

  // The user's numbers from the success address go into the path and query encoded too.
  SetUser(u"U1&x=1", u"D1/..");
  bool noPermission = true;
  EXPECT_FALSE(api.CheckServicePermisson(noPermission));
  all = Control("GET", "requests");
  EXPECT_EQ(all.back()["path"], "/admin/v1.0/domains/D1%2F../service-auth");
  EXPECT_EQ(all.back()["query"], "userIdNo=U1%26x%3D1");
  api.SendAceesLogInfo(u"KD_SES=none");
  EXPECT_EQ(Control("GET", "requests").back()["path"], "/v3/users/U1%26x%3D1/access-log/app");

  // So does a key id the service hands out.
  tstest::HttpRequest keyRequest;
  // Fetches a genuine public key past the client and changes just its id, so the client can still
  // use the key and gets as far as asking for the encrypt key.
  keyRequest.url = server.AuthOrigin("login") + kPublicKey;
  json key = server.Raw(keyRequest).Json();
  ASSERT_TRUE(key.contains("public_key"));
  key["key_id"] = "k/1 +x&y";
  Faults(Reply(kPublicKey, 200, key.dump()));
  Control("DELETE", "requests");
  LoginSDK::SdkConfiguration::GetInstance().ClearKeyCache();
  std::string wrapped, serverKey;
  api.GetEncryptKeyFromServerV2(wrapped, serverKey, LoginSDK::EncodePublicKey(LoginSDK::GenerateEcKeyPair().get()));
  auto asked = Requests(kEncryptKey);
  ASSERT_FALSE(asked.empty());
  // The plus sign has to go out as %2B, since a bare one in a query is commonly read as a space.
  EXPECT_NE(asked[0].value("query", "").find("&key_id=k%2F1%20%2Bx%26y&client_public_key="), std::string::npos)
      << asked[0].dump();
}

TEST_F(LoginApiClientTest, TransportFailuresBecomeNetworkNotices) {
  // A login host nobody listens on: connection refused (7).
  {
    // The inner scope closes the file, so the host entry is on disk before Configure runs.
    std::ofstream out(web.Native("LoginSDK.ini"));
    out << "[Hosts]\nStageCorpLogin=login.kelmo.localhost:" << tstest::FreeLoopbackPort() << "\n";
  }
  Configure(u"drive_client", u"DEVICE-ANN");
  ReplyRecord reply;
  EXPECT_FALSE(api.CheckInputValue(u"ann", u"", reply));
  EXPECT_FALSE(api.GetDepartmentList(reply));
  // A call that fails in transport returns false yet fills the reply: code takes the transfer's
  // error number, and body names the address that was asked.
  EXPECT_EQ(reply.code, 7);
  EXPECT_NE(reply.body.find("/admin/v1.0/external-connection/services"), std::string::npos);
  auto notices = panel.Take();
  ASSERT_EQ(notices.size(), 2u);
  // The input check reports with state 0, the department list with state 2, so a reader that looks
  // for state 0 alone sees just the first.
  EXPECT_EQ(notices[0].state, 0);
  EXPECT_EQ(notices[0].type, 5);
  EXPECT_EQ(LoginSDK::Utf16ToUtf8(notices[0].text), "Meet Net Error-CheckInputValue(7)");
  EXPECT_EQ(notices[1].state, 2);
  EXPECT_EQ(LoginSDK::Utf16ToUtf8(notices[1].text), "Meet Net Error-GetDepartmentList(7)");
}

TEST_F(LoginApiClientTest, DepartmentListAndRetry) {
  ReplyRecord reply;
  ASSERT_TRUE(api.GetDepartmentList(reply));
  EXPECT_EQ(reply.code, 200);
  EXPECT_EQ(json::parse(reply.body)["services"][0].value("mailDomain", ""), "corp.kelmo.test");
  Faults({Reply("/admin/v1.0/external-connection/services", 500, "x")});
  ASSERT_TRUE(api.GetDepartmentList(reply));
  // A 500 still counts as a completed call: true comes back with the status in code, and body
  // holds the address instead of the service's own text.
  EXPECT_EQ(reply.code, 500);
  EXPECT_EQ(reply.body, server.AuthOrigin("login") + "/admin/v1.0/external-connection/services");
  // One request for the first call and two for the second, which tries again after the 500: 1 + 2
  // = 3.
  EXPECT_EQ(Requests("/admin/v1.0/external-connection/services").size(), 3u);
}

TEST_F(LoginApiClientTest, DeviceIdIsMadeOnceAndTheServerDecryptsIt) {
  SetUser(u"U100", u"D1");
  std::string first, error;
  ASSERT_TRUE(api.GetEncryptDeviceID(first, error)) << error;
  Control("DELETE", "requests");
  std::string second;
  ASSERT_TRUE(api.GetEncryptDeviceID(second, error));
  // The same text without a single request shows that the id is kept after the first call and not
  // agreed on again.
  EXPECT_EQ(second, first);
  EXPECT_TRUE(Control("GET", "requests").empty());

  const std::string cookie = SignIn("ann", "pw-ann");
  EXPECT_EQ(api.SendAceesLogInfo(LoginSDK::Utf8ToUtf16(cookie)), 0);
  json logs = Control("GET", "access-logs");
  ASSERT_EQ(logs.size(), 1u) << logs.dump();
  EXPECT_EQ(logs[0].value("deviceId", ""), "DEVICE-ANN") << logs.dump();
  auto sent = Requests(kAccessLog);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["headers"].value("charsets", ""), "utf-8");
  EXPECT_EQ(sent[0]["headers"].value("Content-Type", ""), "application/json");
}

TEST_F(LoginApiClientTest, AccessLogWithoutAnExchangeGivesThree) {
  SetUser(u"U100", u"D1");
  // The rule has no limit, so the retry fails as well and no device id can be made; the access log
  // is then not sent at all.
  Faults({Reply(kPublicKey, 503, "down")});
  EXPECT_EQ(api.SendAceesLogInfo(u"KD_SES=x"), 3);
  CollectNotices();
  EXPECT_TRUE(Posted("Generate DeviceID is empty, can not send AccessLog info,Error:Failed to "
                     "GetEncryptKeyFromServerV2."));
  // Two tries, each fetching the public key once.
  EXPECT_EQ(Requests(kPublicKey).size(), 2u);
  EXPECT_TRUE(Requests(kAccessLog).empty());
}

TEST_F(LoginApiClientTest, DeviceKeyOfAnotherLengthIsRefused) {
  // Just 16 bytes are accepted. The lengths tried are zero, both neighbours of 16 and its double,
  // and a refusal has to leave the output as it was.
  for (size_t length : {0u, 15u, 17u, 32u}) {
    std::string out = "untouched";
    EXPECT_FALSE(LoginApiClient::GenerateEncryptDeviceID(LoginSDK::Bytes(length, 7), out)) << length;
    EXPECT_EQ(out, "untouched");
  }
  std::string out;
  ASSERT_TRUE(LoginApiClient::GenerateEncryptDeviceID(LoginSDK::Bytes(16, 7), out));
  // The parts add up to 12 + 10 + 16 = 38 bytes, so the encrypted id is as long as the plain one,
  // without padding.
  const LoginSDK::Bytes joined = LoginSDK::Base64Decode(out);
  // 12-character vector, the ten bytes of "DEVICE-ANN", the 16-byte tag.
  ASSERT_EQ(joined.size(), 12u + 10u + 16u);
  for (size_t i = 0; i < 12; ++i) EXPECT_TRUE(std::isalnum(joined[i])) << i;
}

TEST_F(LoginApiClientTest, StatisticsBody) {
  const std::string cookie = SignIn("ann", "pw-ann");
  EXPECT_EQ(api.SendStatistisInfo(LoginSDK::Utf8ToUtf16(cookie)), 0);
  json records = Control("GET", "statistics");
  ASSERT_EQ(records.size(), 1u);
  json body = records[0].contains("body") ? records[0]["body"] : records[0];
  EXPECT_EQ(body.value("appType", ""), "orbdrive") << records.dump();
  EXPECT_EQ(body["installedAppTypes"], json::array({"orbdrive"}));
  EXPECT_EQ(body.value("os", ""), "Windows");
  EXPECT_EQ(body.value("machineId", ""), "00-11-22-33-44-55");
  // A 400 gives 3 and a 502 gives 2; the second rule has to win over the first for the last result
  // to be 2.
  Faults({Reply("/v2/statistics/app/history", 400, "no")});
  EXPECT_EQ(api.SendStatistisInfo(LoginSDK::Utf8ToUtf16(cookie)), 3);
  Faults({Reply("/v2/statistics/app/history", 502, "no")});
  EXPECT_EQ(api.SendStatistisInfo(LoginSDK::Utf8ToUtf16(cookie)), 2);
}

}  // namespace
