// A whole sign-in through the helper against the test authentication
// server over HTTPS with the test CA: the form filled and submitted by
// script, the confirmation answered through the dialog event, each
// Set-Cookie reported, and the cookies kept by WebKit's cookie manager.
#include "testserver/harness/SuiteServer.h"
#include "webview/helper/tests/HelperTestSupport.h"

namespace helpertest {
namespace {

using tstest::json;

// Signs in through a View, which records its events in lists, and compares them with the cookies
// in its store and the requests the test server logged. SetUp seeds two accounts on the server the
// suite shares, while each test makes Views of its own with fresh user-data folders, so cookies do
// not pass from one test to the next. Navigation, script and cookie calls finish later, so the
// tests pump messages until a recorded event or the page's address shows the result. Where the
// request log is examined, it is cleared before the navigation in question.
class HelperSignInTest : public DesktopSuite<tstest::SuiteServer<>> {
 protected:
  void SetUp() override {
    DesktopSuite::SetUp();
    // A failed ASSERT in the base SetUp only leaves that function, so without this check the
    // seeding would go on with no desktop.
    if (HasFatalFailure()) return;
    s_server->Control("POST", "/control/auth/seed",
                      json::parse(R"({"accounts":[{"id":"ann","email":"ann@corp.kelmo.test","password":"pw-ann",
                                      "userIdNo":"U100","domainId":"D1","confirm":"Sign in on this device?"},
                                     {"id":"bob","email":"bob@corp.kelmo.test","password":"pw </script> bob",
                                      "userIdNo":"U200","domainId":"D1"}]})"));
  }
  // The path is appended unchanged, so it brings its own leading slash.
  static std::string Auth(const std::string& path) { return s_server->AuthOrigin("auth") + path; }
};

TEST_F(HelperSignInTest, TheFormSubmittedByScriptSignsInAndSetsTheCookies) {
  View view;
  ASSERT_TRUE(view.webView);
  // View looks the handler up when a dialog opens, so setting it after construction is early
  // enough, as long as the form has not been submitted.
  view.onDialog = [](PW::ScriptDialogOpeningArgs& a) {
    if (a.kind == PW::ScriptDialogKind::Confirm) a.Accept();
  };
  const auto form = view.Go(Auth("/login/device/application?loginParam=ann%40corp.kelmo.test"));
  ASSERT_TRUE(form.isSuccess) << form.webErrorStatus;
  EXPECT_EQ(form.httpStatusCode, 200);
  // Run returns the result as JSON, hence the quotes inside the expected text; the %40 of the
  // address has become @ in the field.
  EXPECT_EQ(view.Run("document.querySelector('[name=loginParam]').value"), "\"ann@corp.kelmo.test\"");

  view.Run("document.querySelector('[name=password]').value = 'pw-ann'; document.getElementById('submit').click()");
  // The click inside the page starts this navigation, not a call on the view, so Load cannot wait
  // for it and the address is watched instead.
  ASSERT_TRUE(PumpUntil([&] { return N(view.webView->Source()).find("/login/device/mSuccess") != std::string::npos; }))
      << N(view.webView->Source());
  ASSERT_TRUE(PumpUntil([&] { return view.completions.back().isSuccess; }));

  ASSERT_EQ(view.dialogs.size(), 1u);
  EXPECT_EQ(view.dialogs[0].kind, PW::ScriptDialogKind::Confirm);
  EXPECT_EQ(N(view.dialogs[0].message), "Sign in on this device?");
  // rfind from position 0 is a prefix test, so the query after the path does not matter.
  EXPECT_EQ(N(view.dialogs[0].uri).rfind(Auth("/login/device/application"), 0), 0u);

  // Each Set-Cookie is a report of its own (once the store has told).
  auto reported = [&](const std::string& name) {
    // GetHeader gives one value per response, so the whole list is searched. The = belongs to the
    // prefix so that a longer cookie name with the same beginning does not match.
    for (const auto& response : view.responses)
      if (const auto value = response.GetHeader(u"Set-Cookie"); value && N(*value).rfind(name + "=", 0) == 0)
        return true;
    return false;
  };
  EXPECT_TRUE(PumpUntil([&] { return reported("KELMO_LOGIN_ID_LIST"); }));
  EXPECT_TRUE(PumpUntil([&] { return reported("KD_SES"); }));

  std::map<std::string, std::string> cookies;
  // A missing cookie reads as an empty string from the map, which fails both checks below.
  for (const auto& cookie : view.Cookies(Auth("/"))) cookies[N(cookie.name)] = N(cookie.value);
  EXPECT_EQ(cookies["KELMO_LOGIN_ID_LIST"], "ann@corp.kelmo.test");
  EXPECT_FALSE(cookies["KD_SES"].empty());

  // Deleted by name, the cookie is gone; the others stay.
  view.webView->GetCookieManager()->DeleteCookies(u"KD_SES", W(Auth("/")));
  // The deletion reports nothing back here, so the store is asked again on each pass until the
  // cookie has left the list.
  ASSERT_TRUE(PumpUntil([&] {
    for (const auto& cookie : view.Cookies(Auth("/")))
      if (cookie.name == u"KD_SES") return false;
    return true;
  }));
  EXPECT_FALSE(view.Cookies(Auth("/")).empty());
}

TEST_F(HelperSignInTest, APostedFormSignsInAndOtherRequestsTheEngineCannotMakeAreRefused) {
  View view;
  ASSERT_TRUE(view.webView);
  // Cleared before the post so that log[0] below is the first request of this navigation.
  s_server->Control("DELETE", "/control/auth/requests");
  PW::WebResourceRequest post;
  post.uri = W(Auth("/login/device/application"));
  post.method = u"POST";
  post.headers = u"Content-Type: application/x-www-form-urlencoded";
  // Form encoding writes a space as + and the characters <, / and > as %3C, %2F and %3E, so this
  // decodes to the seeded password of bob.
  post.body = "loginParam=bob%40corp.kelmo.test&password=pw+%3C%2Fscript%3E+bob";
  // The checks below count from here, so starts recorded earlier do not shift them.
  const std::size_t startsBefore = view.starts.size();
  ASSERT_EQ(view.webView->NavigateWithWebResourceRequest(post), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return N(view.webView->Source()).find("/login/device/mSuccess") != std::string::npos; }))
      << N(view.webView->Source());
  ASSERT_TRUE(PumpUntil([&] { return !view.completions.empty() && view.completions.back().isSuccess; }));
  // The posting document, and the post again once the certificate was let
  // through, are no navigations of their own.
  ASSERT_GT(view.starts.size(), startsBefore + 1);
  EXPECT_EQ(N(view.starts[startsBefore].uri), Auth("/login/device/application"));
  EXPECT_FALSE(view.starts[startsBefore].isRedirected);
  EXPECT_TRUE(view.starts[startsBefore + 1].isRedirected);  // to the success page
  // A redirect raises a second start but stays in the same navigation, so both carry one id.
  EXPECT_EQ(view.starts[startsBefore + 1].navigationId, view.starts[startsBefore].navigationId);
  json log = s_server->Control("GET", "/control/auth/requests?atLeast=1");
  ASSERT_GE(log.size(), 1u);
  EXPECT_EQ(log[0]["method"], "POST") << log.dump();

  // A copy that differs in the method alone, so the refusal can come from nothing else.
  PW::WebResourceRequest put = post;
  put.method = u"PUT";
  EXPECT_EQ(view.webView->NavigateWithWebResourceRequest(put), E_NOTIMPL);
  // From here on the name json means this request and hides the JSON type. The method is POST
  // again and just the content type differs.
  PW::WebResourceRequest json = post;
  json.headers = u"Content-Type: application/json";
  EXPECT_EQ(view.webView->NavigateWithWebResourceRequest(json), E_NOTIMPL);
}

TEST_F(HelperSignInTest, AnAddedCookieIsSentAndAServerOutsideTheCaIsRefused) {
  View view;
  ASSERT_TRUE(view.webView);
  auto manager = view.webView->GetCookieManager();
  // The domain cookie also covers hosts below kelmo.localhost, which is how it reaches the auth
  // server.
  auto cookie = manager->CreateCookie(u"KD_SES", u"added-1", u".kelmo.localhost", u"/");
  cookie.isSecure = true;
  ASSERT_EQ(manager->AddOrUpdateCookie(cookie), S_OK);
  EXPECT_EQ(manager->AddOrUpdateCookie(manager->CreateCookie(u"", u"x", u".kelmo.localhost", u"/")), E_INVALIDARG);
  s_server->Control("DELETE", "/control/auth/requests");
  ASSERT_TRUE(view.Go(Auth("/login/device/mFail")).isSuccess);
  json log = s_server->Control("GET", "/control/auth/requests?atLeast=1");
  ASSERT_GE(log.size(), 1u);
  // The headers are searched as text, so the pair is found even when other cookies share the
  // header.
  EXPECT_NE(log.back()["headers"].dump().find("KD_SES=added-1"), std::string::npos) << log.dump();

  // Without the test CA the same server's certificate is not trusted.
  ::unsetenv("SSL_CERT_FILE");
  // Made while the variable is unset, because a helper takes its environment from this process.
  View strict;
  const auto refused = strict.Go(Auth("/login/device/mFail"));
  ::setenv("SSL_CERT_FILE", s_server->CaFile().c_str(), 1);
  // Checked after the variable is back, so later tests find the CA again whatever the outcome.
  EXPECT_FALSE(refused.isSuccess);
  EXPECT_EQ(refused.webErrorStatus, PW::kWebErrorCertificate);
}

}  // namespace
}  // namespace helpertest
