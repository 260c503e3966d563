// Sessions: the token check and the lifetime extension in each session state,
// replies forced by the test, logout, and the Basic-authentication probe.
#include "AuthTestSupport.h"

#include <gtest/gtest.h>

namespace tstest {
namespace {

const char kForm[] = "Content-Type: application/x-www-form-urlencoded";

// Takes the first session listed, which is the right one as long as the test has signed in just
// once. With no session it gives an empty string, so the caller can assert on it.
std::string SessionToken(AuthFixture& f) {
  json sessions = f.Control("GET", "sessions");
  return sessions.empty() ? "" : sessions[0].value("token", "");
}

TEST(Sessions, TokenCheckAndRefreshFollowTheSessionsState) {
  AuthFixture f;
  std::string cookie = f.SignIn("ann@corp.kelmo.test", "pw-ann");
  std::string token = SessionToken(f);
  ASSERT_FALSE(token.empty());
  // The cases share one session and run in order: the refresh in the second undoes its 5 seconds,
  // and the third ends the session. Code "01" means a session that is known but over, "02" one
  // that is not known.
  struct Case {
    const char* name;
    json change;  // applied to the session first; null: none
    std::string tokenCode, refreshCode;
  } cases[] = {
      {"live", nullptr, "00", "00"},
      {"about to end", {{"remainSeconds", 5}}, "00", "00"},  // the refresh gives it its full time again
      {"expired", {{"expire", true}}, "01", "01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.change.is_null()) f.Control("POST", "sessions", c.change);
    // The check has to come before the refresh, which would give a nearly ended session its full
    // time and hide the state under test.
    HttpReply check = f.Post("auth", "/api/tokenInfo/get", "token=" + token, {kForm, cookie});
    ASSERT_EQ(check.status, 200);
    EXPECT_EQ(check.Json()["returnCode"], c.tokenCode);
    // expireTime is a number sent as text. A live session must be above 1000, one about to end
    // just above 0, and an expired one exactly 0.
    int64_t expire = std::stoll(check.Json()["expireTime"].get<std::string>());
    if (c.tokenCode == "00") EXPECT_GT(expire, 1000 * (c.change.is_null() ? 1 : 0));
    else EXPECT_EQ(expire, 0);

    // Goes to another host than the check, with the same cookie, so both hosts have to know the
    // session.
    HttpReply refresh = f.Get("jp1-auth", "/api/token/expiretime/refresh?service=drive", {cookie});
    ASSERT_EQ(refresh.status, 200);
    EXPECT_EQ(refresh.Json()["returnCode"], c.refreshCode);
    if (c.refreshCode == "00") {
      EXPECT_EQ(refresh.Json()["remainTime"], "3600");
      // The ten seconds below 3600 allow for the time between the refresh and this listing.
      EXPECT_GE(f.Control("GET", "sessions")[0]["remainSeconds"].get<int>(), 3590);
    } else {
      EXPECT_EQ(refresh.Json()["remainTime"], "0");
    }
  }
  // No session at all, or a token the service never issued.
  EXPECT_EQ(f.Post("auth", "/api/tokenInfo/get", "token=nope", {kForm}).Json()["returnCode"], "02");
  EXPECT_EQ(f.Get("auth", "/api/token/expiretime/refresh").Json()["returnCode"], "02");
  // The token may also come from the cookie alone.
  f.Control("POST", "sessions", {{"remainSeconds", 2000}});
  // The control call before this gave the expired session 2000 seconds, which makes it live again;
  // otherwise the answer would be "01". An empty token field counts as none, so the cookie is
  // used.
  EXPECT_EQ(f.Post("auth", "/api/tokenInfo/get", "token=", {kForm, cookie}).Json()["returnCode"], "00");
}

TEST(Sessions, ForcedRefreshRepliesTakeThePlaceOfTheRealOne) {
  AuthFixture f;
  std::string cookie = f.SignIn("ann", "pw-ann");
  // A forced reply changes only the members it names. In "remain", for example, returnCode is
  // still the real "00", and in "status" the body stays whole although the status is 503.
  struct Case {
    const char* name;
    json forced;
    int status;
    json exact;                     // members with these values
    std::vector<std::string> keys;  // every member of the reply
  } cases[] = {
      {"code", {{"returnCode", "05"}, {"times", 1}}, 200, {{"returnCode", "05"}}, {"remainTime", "returnCode"}},
      {"remain", {{"remainTime", "0"}, {"times", 1}}, 200, {{"returnCode", "00"}, {"remainTime", "0"}},
       {"remainTime", "returnCode"}},
      {"missing", {{"missing", {"remainTime"}}, {"times", 1}}, 200, {{"returnCode", "00"}}, {"returnCode"}},
      {"status", {{"status", 503}, {"times", 1}}, 503, {{"returnCode", "00"}}, {"remainTime", "returnCode"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With "times" 1 the forced reply serves a single request, so the first GET below gets it and
    // the second does not.
    f.Control("PUT", "refresh", c.forced);
    HttpReply r = f.Get("auth", "/api/token/expiretime/refresh", {cookie});
    EXPECT_EQ(r.status, c.status);
    json body = r.Json();
    std::vector<std::string> keys;
    // The JSON library keeps members sorted by name, so the expected keys are listed
    // alphabetically.
    for (auto& [k, v] : body.items()) keys.push_back(k);
    EXPECT_EQ(keys, c.keys);
    for (auto& [k, v] : c.exact.items()) EXPECT_EQ(body[k], v) << k;
    // Used up: the real reply again.
    EXPECT_EQ(f.Get("auth", "/api/token/expiretime/refresh", {cookie}).Json()["remainTime"], "3600");
  }
  f.Control("PUT", "refresh", {{"returnCode", "01"}});  // until cleared
  // Asked twice because no "times" was given: the forced reply must still be there after its first
  // use.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(f.Get("auth", "/api/token/expiretime/refresh", {cookie}).Json()["returnCode"], "01");
  f.Control("DELETE", "refresh");
  EXPECT_EQ(f.Get("auth", "/api/token/expiretime/refresh", {cookie}).Json()["returnCode"], "00");
  // 42 cannot be an HTTP status, which has three digits, so the control API refuses it.
  EXPECT_EQ(f.server.ControlRaw("PUT", "/control/auth/refresh", R"({"status": 42})").status, 400);
}

TEST(Sessions, LogoutEndsTheSessionOnce) {
  AuthFixture f;
  std::string cookie = f.SignIn("ann", "pw-ann");
  HttpReply out = f.Get("auth", "/logout/mLogout", {cookie});
  EXPECT_EQ(out.status, 302);
  EXPECT_EQ(out.headers["location"], "/logout/mSuccess");
  std::map<std::string, std::string> attributes;
  auto cleared = SetCookies(out, &attributes);
  // An empty value with Max-Age=0 makes a browser drop the cookie.
  EXPECT_EQ(cleared["KD_SES"], "");
  EXPECT_NE(attributes["KD_SES"].find("Max-Age=0"), std::string::npos);
  EXPECT_TRUE(f.Control("GET", "sessions").empty());
  // The old cookie now gets "02" and not "01": logout removes the session, whereas expiry leaves
  // it known.
  EXPECT_EQ(f.Post("auth", "/api/tokenInfo/get", "token=", {kForm, cookie}).Json()["returnCode"], "02");
  // Again, or without any session: the failure page.
  EXPECT_EQ(f.Get("auth", "/logout/mLogout", {cookie}).headers["location"], "/logout/mFail");
  EXPECT_EQ(f.Get("auth", "/logout/mLogout").headers["location"], "/logout/mFail");
  EXPECT_EQ(f.Get("auth", "/logout/mSuccess").status, 200);
}

TEST(BasicAuth, RecordsWhatItWasSentAndAcceptsOnlyTheConfiguredPair) {
  AuthFixture f;
  // The password holds a colon, a space and a letter outside ASCII, to show that splitting and
  // decoding leave it whole.
  f.Control("POST", "config", {{"basicUser", "proxy-user"}, {"basicPassword", "p:ss wörd"}});
  struct Case {
    std::string authorization;
    int status;
    std::string user, password;
  } cases[] = {
      {"", 401, "", ""},
      {"Basic " + Base64("proxy-user:wrong"), 401, "proxy-user", "wrong"},
      {"Basic " + Base64("proxy-user:p:ss wörd"), 200, "proxy-user", "p:ss wörd"},  // the first ":" splits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.authorization);
    std::vector<std::string> headers;
    // The first case sends no Authorization header at all, which is recorded as an empty string.
    if (!c.authorization.empty()) headers.push_back("Authorization: " + c.authorization);
    HttpReply r = f.Get("auth", "/api/basic-auth/check", headers);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 401) {
      // A 401 must carry this challenge, which tells a client to send Basic credentials.
      EXPECT_EQ(r.headers["www-authenticate"].rfind("Basic realm=", 0), 0u);
    }
  }
  json seen = f.Control("GET", "basic");
  ASSERT_EQ(seen.size(), 3u);
  // Refused requests are recorded too, in the order sent, so entry i belongs to case i.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(seen[i]["authorization"], cases[i].authorization);
    EXPECT_EQ(seen[i].value("user", ""), cases[i].user);
    EXPECT_EQ(seen[i].value("password", ""), cases[i].password);
  }
}

}  // namespace
}  // namespace tstest
