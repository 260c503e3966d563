// A whole sign-in through the twenty exports: the first page, the domain
// check, the server's password form, the success, the cookies handed to the
// host, the access log and statistics, the cookie refresh and its end, the
// logout and the quit; the automatic login; the exports without a panel.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <string>

#include "PanelFixture.h"
#include "Platform/Thread/FakeClock.h"
#include "Platform/Window/LastInput.h"
#include "loginsdk/CustomDialog.h"
#include "loginsdk/panel/LoginPanel.h"
#include "loginsdk/tests/DialogDriver.h"

namespace paneltest {
namespace {

using LoginSDK::Utf8ToUtf16;

class SignInTest : public PanelFixture {};

TEST_F(SignInTest, FromTheFirstPageToQuit) {
  StartSdk();
  BindPages("pw-ann");
  first->onInit = [](PW::Page& page) { Click(page, "ann@corp.kelmo.localhost", true); };
  beginLoginInstance(1);
  ASSERT_TRUE(PumpUntil([&] { return !host.successes.empty(); })) << "no login success\n" << host.Dump();

  // The domain check, then the login page with the login-ID list, the password and the success.
  ASSERT_EQ(Requests("/authapi/v2/domains/ann@corp.kelmo.localhost/verify").size() +
                Requests("/authapi/v2/domains/ann%40corp.kelmo.localhost/verify").size(),
            1u);
  const auto forms = Requests("/login/device/application");
  ASSERT_GE(forms.size(), 2u);  // the form, then the password
  EXPECT_EQ(forms.front().value("method", ""), "GET");
  EXPECT_EQ(forms.back().value("method", ""), "POST");

  ASSERT_EQ(host.successes.size(), 1u);
  const LoginSuccess& s = host.successes.front();
  const std::string auth = server.AuthOrigin("auth");
  EXPECT_EQ(LoginSDK::Utf16ToUtf8(s.successUrl),
            auth + "/login/device/mSuccess?email=ann@corp.kelmo.localhost&domainId=D1&userIdNo=U100");
  const json sessions = Control("GET", "sessions");
  ASSERT_EQ(sessions.size(), 1u);
  const json& session = sessions.front();
  EXPECT_EQ(LoginSDK::Utf16ToUtf8(s.cookie), "KELMO_LOGIN_ID_LIST=ann@corp.kelmo.localhost;KD_SES=" +
                                                 session.value("token", "") + ";KD_SCHK=" + session.value("check", "") +
                                                 ";kelmo_ses=" + session.value("kelmoSes", "") + ";KELMO_RE_LOC=jp1;");
  EXPECT_EQ(s.loginId, u"ann@corp.kelmo.localhost");
  EXPECT_EQ(s.loginMode, u"email");
  EXPECT_EQ(s.countryCode, u"");
  EXPECT_TRUE(s.keepLogin);
  EXPECT_EQ(LoginSDK::SdkConfiguration::GetInstance().Snapshot().userIdNo, u"U100");
  EXPECT_EQ(LoginSDK::SdkConfiguration::GetInstance().Snapshot().domainID, u"D1");
  EXPECT_GE(first->acks, 1);

  // The access log and the statistics follow the success.
  EXPECT_TRUE(WaitForService([&] { return !Control("GET", "access-logs").empty(); }));
  EXPECT_TRUE(WaitForService([&] { return !Control("GET", "statistics").empty(); }));

  // The refresh keeps the session; once it is gone the host hears of it.
  const std::string refreshPath = "/api/token/expiretime/refresh";
  Platform::FakeClock& clock = Platform::FakeClock::Install();
  const ULONGLONG start = clock.Now();
  Platform::Headless::SetLastInputTime(static_cast<DWORD>(start));
  Control("PUT", "refresh", {{"returnCode", "00"}, {"remainTime", 600}});
  runRefreshCookie(s.cookie.c_str());
  // The clock moves only once both threads wait on their own deadlines (any
  // other timed wait of the process would do for a count of sleepers): the
  // away check a second on, the refresh its first 5 s.
  ASSERT_TRUE(clock.WaitForDeadline(start + 1000, 30000));
  ASSERT_TRUE(clock.WaitForDeadline(start + 5000, 30000));
  clock.Advance(5000);
  ASSERT_TRUE(WaitForService([&] { return !Requests(refreshPath).empty(); }));
  Control("DELETE", "refresh");
  Control("POST", "sessions", {{"expire", true}});
  // The next refresh is due 540 s after the first; the user is at the
  // computer then. A clock moved before that wait began would put it off.
  const ULONGLONG first = start + 5000;
  ASSERT_TRUE(clock.WaitForDeadline(first + 540000, 30000));
  ASSERT_TRUE(clock.WaitForDeadline(first + 1000, 30000));
  Platform::Headless::SetLastInputTime(static_cast<DWORD>(first + 540000));
  clock.Advance(540000);
  ASSERT_TRUE(PumpUntil([&] { return !host.refreshErrors.empty(); }));
  EXPECT_EQ(host.refreshErrors, std::vector<std::u16string>{u"01"});
  EXPECT_EQ(Requests(refreshPath).size(), 2u);
  Platform::Headless::ClearLastInputTime();
  Platform::FakeClock::Uninstall();

  logoutAuthServer(s.cookie.c_str());
  ASSERT_TRUE(PumpUntil([&] { return host.logouts == 1; }));
  EXPECT_FALSE(Requests("/logout/mLogout").empty());
  quitSDK();
  EXPECT_EQ(getLoginPannelHwnd(), nullptr);
}

TEST_F(SignInTest, ALiveCookieSignsInAtOnceAndAnExpiredOneAsksAgain) {
  // A session made through the form, as the last login's cookie.
  tstest::HttpRequest req;
  req.method = "POST";
  req.url = server.AuthOrigin("auth") + "/login/device/application";
  req.body = "loginParam=ann&password=pw-ann";
  req.hasBody = true;
  req.headers = {"Content-Type: application/x-www-form-urlencoded"};
  const tstest::HttpReply r = tstest::Send(req, server.CaFile());
  std::string cookie;
  for (const auto& [name, text] : r.headerLines)
    if (strcasecmp(name.c_str(), "Set-Cookie") == 0) cookie += (cookie.empty() ? "" : "; ") + text.substr(0, text.find(';'));
  const std::u16string cookie16 = Utf8ToUtf16(cookie);

  for (bool expired : {false, true}) {
    SCOPED_TRACE(expired ? "expired" : "live");
    host.successes.clear();
    StartSdk();
    BindPages("pw-ann");
    if (expired) Control("POST", "sessions", {{"expire", true}});
    const std::u16string url = Utf8ToUtf16(server.AuthOrigin("auth") + "/login/device/mSuccess?email=ann");
    LastSuccessInfo last{};
    last.LastLoginEmail = u"ann@corp.kelmo.localhost";
    last.LastLoginPhoneNumber = u"";
    last.LastLoginCountryNumber = u"";
    last.LastLoginMode = u"email";
    last.KelmoLoginIDList = u"";
    last.IsAutoLogin = true;
    last.SuccessLoginUrl = url.c_str();
    last.Cookie = cookie16.c_str();
    last.userIdNo = u"U100";
    last.domainID = u"D1";
    initLastLoginInfo(&last);
    auto* panel = static_cast<LoginSDK::LoginPanel*>(
        reinterpret_cast<LoginSDK::CustomWindow*>(GetWindowLongPtrW(getLoginPannelHwnd(), GWLP_USERDATA)));
    ASSERT_NE(panel, nullptr);
    beginLoginInstance(1);
    if (!expired) {
      ASSERT_TRUE(PumpUntil([&] { return !host.successes.empty(); }));
      ASSERT_EQ(host.successes.size(), 1u);
      EXPECT_EQ(host.successes.front().cookie, cookie16);
      EXPECT_EQ(host.successes.front().successUrl, url);
      EXPECT_EQ(host.successes.front().loginMode, u"email");
      EXPECT_EQ(host.successes.front().loginId, u"ann@corp.kelmo.localhost");
      EXPECT_EQ(host.successes.front().countryCode, u"");
      EXPECT_TRUE(host.successes.front().keepLogin);
    } else {
      // The notice is answered from inside its modal loop; the session-deleted
      // message was posted before this step.
      sdktest::DialogOwner owner(0, 0, 10, 10);
      std::u16string shown;
      bool done = false;
      owner.WhenShown([&] {
        LoginSDK::CustomDialog* dialog = panel->GetMessageDialog();
        ASSERT_NE(dialog, nullptr);
        ASSERT_NE(dialog->GetHwnd(), nullptr);
        shown = dialog->GetMessage();
        SendMessageW(GetDlgItem(dialog->GetHwnd(), LoginSDK::CustomDialog::kOkId), BM_CLICK, 0, 0);
        done = true;
      });
      ASSERT_TRUE(PumpUntil([&] { return done; }));
      EXPECT_EQ(shown, u"Your sign-in session has expired. Please sign in again.");
      EXPECT_TRUE(host.successes.empty());
      EXPECT_EQ(panel->GetCurrentPageType(), LoginSDK::kLoginWebPage);
    }
    quitSDK();
  }
}

TEST(LoginExports, WithoutAPanelNothingHappensAndEveryNameIsExported) {
  const char* names[] = {"SDKLastError",      "beginLoginInstance",   "centerLoginWindow",
                         "externalWebLogin",  "getLoginPannelHwnd",   "initAppInfo",
                         "initEventCallbackBase", "initLastLoginInfo", "initNetInfo",
                         "initParametersForGuestLogin", "loginPageSwitch", "logoutAuthServer",
                         "quitSDK",           "releaseWebControl",    "runRefreshCookie",
                         "setEmail",          "setLoginWindowPos",    "showErrorMsgPopup",
                         "showLoginWindow",   "stopRefreshCookie"};
  for (const char* name : names) EXPECT_NE(dlsym(RTLD_DEFAULT, name), nullptr) << name;

  quitSDK();
  EXPECT_EQ(SDKLastError(), 0);
  EXPECT_EQ(getLoginPannelHwnd(), nullptr);
  beginLoginInstance(1);
  beginLoginInstance(0);
  centerLoginWindow();
  SSOLoginInfo sso{u"https://auth.kelmo.localhost/login/device/sso?key=K", 0};
  externalWebLogin(&sso);
  LastSuccessInfo last{};
  initLastLoginInfo(&last);
  loginPageSwitch(1, u"text");
  logoutAuthServer(u"KD_SES=1");
  releaseWebControl();
  runRefreshCookie(u"KD_SES=1");
  setEmail(u"a@b.c");
  setLoginWindowPos(0, 0, 10, 10, true);
  showErrorMsgPopup(0);
  showLoginWindow(true, false);
  showLoginWindow(false, true);
  stopRefreshCookie();
  EXPECT_EQ(getLoginPannelHwnd(), nullptr);
  EXPECT_EQ(SDKLastError(), 0);
}

}  // namespace
}  // namespace paneltest
