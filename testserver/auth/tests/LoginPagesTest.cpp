// The login pages: the password form with its cookies, the confirmation
// step, the external-browser return, the social logins, the guest login and
// the account-recovery page.
#include "AuthTestSupport.h"

#include <gtest/gtest.h>

namespace tstest {
namespace {

const char kForm[] = "Content-Type: application/x-www-form-urlencoded";
// Starts with "?" so that a test can put it straight after a path and add more parameters with
// "&". addInfo is JSON in percent-encoding and decodes to {"macAddress":"00-11-22-33-44-55"}.
const char kQuery[] =
    "?language=en_US&serviceCode=drive_client&timezone=Asia/Seoul&deviceId=DEV1&addInfo=%7B%22macAddress%22%3A%22"
    "00-11-22-33-44-55%22%7D";

// The four session cookies on a 302 to the success page with this query.
void ExpectSignedIn(const HttpReply& r, const std::string& query) {
  // An ASSERT_ macro returns from this helper only, so the calling test goes on after a failure
  // here.
  ASSERT_EQ(r.status, 302) << r.body;
  // The query is compared as one string, so the order of its parameters and the plain "@" count
  // too. r is const, hence at(), which throws if the header is missing.
  EXPECT_EQ(r.headers.at("location"), "/login/device/mSuccess?" + query);
  std::map<std::string, std::string> attributes;
  auto cookies = SetCookies(r, &attributes);
  for (const char* name : {"KD_SES", "KD_SCHK", "kelmo_ses", "KELMO_RE_LOC"}) {
    SCOPED_TRACE(name);
    // Must come before cookies[name] is read, because operator[] would add an empty entry for a
    // missing cookie.
    ASSERT_TRUE(cookies.count(name));
    EXPECT_FALSE(cookies[name].empty());
    // With the parent domain a browser sends the cookies to the hosts below it as well, not just
    // to the one that set them. Secure keeps them to HTTPS.
    EXPECT_NE(attributes[name].find("Domain=.kelmo.localhost"), std::string::npos);
    EXPECT_NE(attributes[name].find("Secure"), std::string::npos);
  }
  EXPECT_EQ(cookies["KELMO_RE_LOC"], "jp1");
}

TEST(PasswordForm, ARightPasswordSignsInAndAWrongOneShowsTheFormAgain) {
  AuthFixture f;
  const std::string remembered = "Cookie: KELMO_LOGIN_ID_LIST=old%40corp.kelmo.test";
  HttpReply page = f.Get("auth", std::string("/login/device/application") + kQuery + "&loginParam=ann%40corp.kelmo.test",
                         {remembered});
  ASSERT_EQ(page.status, 200);
  // The address comes from loginParam in the query, with %40 decoded to "@". The remembered
  // address from the cookie is a separate option of the form, so the two must not be mixed up.
  EXPECT_NE(page.body.find("value=\"ann@corp.kelmo.test\""), std::string::npos);
  EXPECT_NE(page.body.find("<option value=\"old@corp.kelmo.test\">"), std::string::npos);
  std::map<std::string, std::string> attributes;
  EXPECT_EQ(SetCookies(page, &attributes)["KELMO_LOGIN_ID_LIST"], "old@corp.kelmo.test");  // set again, with an expiry
  EXPECT_NE(attributes["KELMO_LOGIN_ID_LIST"].find("Max-Age="), std::string::npos);

  // The right password is tried with three kinds of login name. "+" in a form body stands for a
  // space, so the phone number arrives as "010 1234 5678" with its country code apart, and its
  // success query has an empty email.
  struct Case {
    const char* name;
    std::string form;
    std::string query;  // of the success page; empty: the form again
  } cases[] = {
      {"e-mail", "loginParam=ann%40corp.kelmo.test&password=pw-ann", "email=ann@corp.kelmo.test&domainId=D1&userIdNo=U100"},
      {"id", "loginParam=ann&password=pw-ann", "email=ann@corp.kelmo.test&domainId=D1&userIdNo=U100"},
      {"phone", "loginParam=010+1234+5678&countryCode=82&password=pw-phone", "email=&domainId=D1&userIdNo=U400"},
      {"wrong password", "loginParam=ann&password=pw-bob", ""},
      {"no password", "loginParam=ann&password=", ""},
      {"unknown account", "loginParam=zed&password=pw-ann", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpReply r = f.Post("auth", "/login/device/application", c.form, {kForm, remembered});
    // The three refusals are held to the same checks: status 200, the form, the word "incorrect"
    // and no session cookie. A wrong password, an empty one and an unknown account therefore need
    // no different handling here.
    if (c.query.empty()) {
      EXPECT_EQ(r.status, 200);
      EXPECT_NE(r.body.find("<form id=\"login\""), std::string::npos);
      EXPECT_NE(r.body.find("incorrect"), std::string::npos);
      EXPECT_FALSE(SetCookies(r).count("KD_SES"));
    } else {
      ExpectSignedIn(r, c.query);
    }
  }
  // The account that signed in goes first in the remembered list.
  HttpReply r = f.Post("auth", "/login/device/application", "loginParam=ann&password=pw-ann", {kForm, remembered});
  EXPECT_EQ(SetCookies(r)["KELMO_LOGIN_ID_LIST"], "ann@corp.kelmo.test|old@corp.kelmo.test");
}

TEST(PasswordForm, AFlaggedAccountIsAskedToConfirmFirst) {
  AuthFixture f;
  HttpReply r = f.Post("auth", "/login/device/application", "loginParam=cautious&password=pw-c", {kForm});
  ASSERT_EQ(r.status, 200);
  // The password was right, but the session cookies must wait until the user has confirmed.
  EXPECT_FALSE(SetCookies(r).count("KD_SES"));
  EXPECT_NE(r.body.find("confirm(\"Another device is signed in. Continue?\")"), std::string::npos);
  size_t at = r.body.find("/login/device/continue?ticket=");
  ASSERT_NE(at, std::string::npos);
  // Cuts the address out of the page, from its path up to the double quote that ends it, so the
  // ticket is taken along whatever its length.
  std::string next = r.body.substr(at, r.body.find('"', at) - at);
  ExpectSignedIn(f.Get("auth", next), "email=cautious@corp.kelmo.test&domainId=D1&userIdNo=U500");
  EXPECT_EQ(f.Get("auth", next).headers["location"], "/login/device/mFail");  // once only
}

TEST(ExternalBrowser, TheSignedKeyLeadsToSuccessOnce) {
  AuthFixture f;
  // Has to be set before the first request: the redirect below uses this scheme, and the service
  // checks the returned key with this secret, which the test also signs with.
  f.Control("POST", "config", {{"ssoKey", "0123456789abcdef"}, {"uriScheme", "kelmotest"}});
  HttpReply r = f.Get("auth", std::string("/login/device/application") + kQuery +
                                  "&isExternalBrowser=true&loginParam=sam@sso.example&appType=rk_app");
  ASSERT_EQ(r.status, 302);
  std::string location = r.headers["location"];
  const std::string head = "kelmotest://login?result=0&redirecturl=" + f.server.AuthOrigin("auth") +
                           "/login/device/sso?key=";
  // rfind with position 0 matches at the very start only, so this is a prefix test. The key is the
  // last part of the address, and what follows the prefix is K.
  ASSERT_EQ(location.rfind(head, 0), 0u) << location;
  std::string k = location.substr(head.size());
  ASSERT_FALSE(k.empty());

  // The caller proves that it knows the shared secret by sending the HMAC of K instead of K. The
  // 32 bytes make 44 Base64 characters that end in "=" and may hold "+" and "/", which is why the
  // cases send it both percent-encoded and plain.
  std::string signedKey = Base64(HmacSha256("0123456789abcdef", k));
  struct Case {
    const char* name;
    std::string key;
    bool succeeds;
  } cases[] = {
      {"K itself", PercentEncode(k), false},
      {"signed with another key", PercentEncode(Base64(HmacSha256("fedcba9876543210", k))), false},
      {"signed, sent as it is", signedKey, true},
      {"signed again", PercentEncode(signedKey), false},  // each K works once
  };
  // The order of the cases matters. The two refused keys come first and must not use up K, the
  // third succeeds, and the fourth sends the same signature again when K is spent.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpReply back = f.Get("auth", "/login/device/sso?key=" + c.key);
    if (c.succeeds) ExpectSignedIn(back, "email=sam@sso.example&domainId=D2&userIdNo=U200");
    else EXPECT_EQ(back.headers["location"], "/login/device/mFail");
  }
  // An account the service does not know stays on the form.
  HttpReply unknown = f.Get("auth", std::string("/login/device/application") + kQuery +
                                        "&isExternalBrowser=true&loginParam=who@nowhere.example");
  EXPECT_EQ(unknown.status, 200);
}

// The test plays the browser: it follows each Location by hand, from the auth host to the social
// host and back. Since Get takes the host and the path apart, the origin is cut off each absolute
// address first.
TEST(SocialLogin, GoesThroughTheAuthorizeAndLoginPagesAndBack) {
  AuthFixture f;
  HttpReply start = f.Get("auth", std::string("/login/snslogin/tavvo") + kQuery);
  ASSERT_EQ(start.status, 302);
  std::string authorize = start.headers["location"];
  const std::string social = f.server.AuthOrigin("social");
  ASSERT_EQ(authorize.rfind(social + "/oauth/authorize?", 0), 0u) << authorize;
  // The redirect_uri is compared in its decoded form, so it has to be percent-encoded again when
  // it goes into the login form below.
  auto params = QueryOf(authorize);
  EXPECT_EQ(params["client_id"], "kelmo-tavvo");
  EXPECT_EQ(params["redirect_uri"], f.server.AuthOrigin("auth") + "/login/snslogin/callback");

  HttpReply toLogin = f.Get("social", authorize.substr(social.size()));
  ASSERT_EQ(toLogin.status, 302);
  std::string loginPage = toLogin.headers["location"];
  ASSERT_EQ(loginPage.rfind("/oauth/login?", 0), 0u);
  ASSERT_EQ(f.Get("social", loginPage).status, 200);

  std::string fields = "client_id=kelmo-tavvo&redirect_uri=" + PercentEncode(params["redirect_uri"]) +
                       "&state=" + params["state"];
  // The wrong password goes first, with the same fields as the right one, to show that a failed
  // try does not spoil the login under way.
  HttpReply wrong = f.Post("social", "/oauth/login", fields + "&loginParam=ann&password=nope", {kForm});
  EXPECT_EQ(wrong.status, 200);
  EXPECT_NE(wrong.body.find("incorrect"), std::string::npos);
  HttpReply back = f.Post("social", "/oauth/login", fields + "&loginParam=ann&password=pw-ann", {kForm});
  ASSERT_EQ(back.status, 302);
  std::string callback = back.headers["location"];
  const std::string auth = f.server.AuthOrigin("auth");
  ASSERT_EQ(callback.rfind(auth + "/login/snslogin/callback?code=", 0), 0u) << callback;
  ExpectSignedIn(f.Get("auth", callback.substr(auth.size())), "email=ann@corp.kelmo.test&domainId=D1&userIdNo=U100");
  // The same callback a second time: its code was spent by the sign-in above.
  EXPECT_EQ(f.Get("auth", callback.substr(auth.size())).headers["location"], "/login/device/mFail");

  // The social service sends nobody back to a host that is not an auth host.
  std::string evil = "/oauth/authorize?response_type=code&client_id=kelmo-tavvo&state=s&redirect_uri=" +
                     PercentEncode("https://www.elsewhere.localhost/steal");
  EXPECT_EQ(f.Get("social", evil).status, 400);
}

std::string Upper(std::string text) {
  // The cast is needed because toupper is undefined for negative values, which a plain char can
  // hold.
  for (char& c : text) c = char(toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(GuestLogin, OnlyTheRightValidationSignsIn) {
  AuthFixture f;
  // Names domain 77 in the path and again in the query, as the service wants the two to agree.
  // Only the validation varies.
  auto path = [](const std::string& validation) {
    return "/v2/unauthorized-guest/rd/77/call/login?tenantId=5&domainId=77&hashCode=res-1&instance=9&validation=" +
           validation;
  };
  // The hashed text is the prefix and the query values joined without separators: "KDGUEST",
  // tenant "5", domain "77", hash code "res-1" and instance "9" give "KDGUEST577res-19".
  std::string right = Sha256Hex("KDGUEST577res-19");
  struct Case {
    const char* name;
    std::string path;
    int status;
  } cases[] = {
      {"right", path(right), 302},
      {"upper-case hex", path(Upper(right)), 403},
      {"another prefix", path(Sha256Hex("OTHERPF577res-19")), 403},
      {"no validation", path(""), 403},
      {"path and query name other domains",
       "/v2/unauthorized-guest/rd/78/call/login?tenantId=5&domainId=77&hashCode=res-1&instance=9&validation=" + right,
       403},
  };
  // In the last case the validation is right for domain 77 but the path says 78, so a correct hash
  // alone is not enough. The upper-case case shows that the hex digits are compared exactly.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpReply r = f.Get("contact", c.path);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 302) {
      // A guest has no e-mail address, and the user id is "guest-" followed by the hash code.
      ExpectSignedIn(r, "email=&domainId=77&userIdNo=guest-res-1");
      EXPECT_EQ(f.Get("contact", r.headers["location"]).status, 200);
    }
  }
  f.Control("POST", "config", {{"guestPrefix", "OTHERPF"}});
  // The very hash that was refused in the loop is accepted once the prefix is configured to match.
  EXPECT_EQ(f.Get("contact", path(Sha256Hex("OTHERPF577res-19"))).status, 302);
}

TEST(FindId, ShowsTheReturnAddressEscaped) {
  AuthFixture f;
  HttpReply r = f.Get("auth", "/view/find/id?accessUrl=https://common.kelmo.localhost/proxy/my%3Cb%3E");
  ASSERT_EQ(r.status, 200);
  // %3Cb%3E decodes to <b>, which has to reach the page as text. Written out unescaped it would
  // become markup.
  EXPECT_NE(r.body.find("https://common.kelmo.localhost/proxy/my&lt;b&gt;"), std::string::npos);
}

}  // namespace
}  // namespace tstest
