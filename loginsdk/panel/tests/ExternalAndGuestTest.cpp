// The external-browser (SSO) login, the guest login and foreign success
// addresses, through the login window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PanelFixture.h"
#include "Platform/Gdi.h"
#include "Platform/Shell/ShellExecute.h"
#include "Platform/Window/Input.h"
#include "loginsdk/panel/GuestLoginPage.h"
#include "loginsdk/panel/LoginPanel.h"
#include "loginsdk/panel/LoginWebPage.h"
#include "webview/WebViewCore.h"

namespace paneltest {
namespace {

using LoginSDK::Utf16ToUtf8;
using LoginSDK::Utf8ToUtf16;

class ExternalAndGuestTest : public PanelFixture {
 protected:
  void SetUp() override {
    PanelFixture::SetUp();
    // The lambda captures this and writes to opened, so TearDown has to take it out before the
    // fixture goes away.
    Platform::SetShellSpawner([this](const std::vector<std::string>& argv) {
      opened.push_back(argv);
      return true;
    });
  }
  void TearDown() override {
    Platform::SetShellSpawner(nullptr);
    PanelFixture::TearDown();
  }
  // The window's user data is read as a CustomWindow pointer, so the cast goes through that base
  // before it goes down to LoginPanel. The pointer is looked up on each call because it belongs to
  // the current window.
  LoginSDK::LoginPanel* Panel() {
    return static_cast<LoginSDK::LoginPanel*>(
        reinterpret_cast<LoginSDK::CustomWindow*>(GetWindowLongPtrW(getLoginPannelHwnd(), GWLP_USERDATA)));
  }
  // The browser's part: the address the program opened, followed to the URI scheme.
  std::string PlayBrowser(const std::string& address) {
    tstest::HttpRequest start;
    start.url = address;
    const tstest::HttpReply reply = tstest::Send(start, server.CaFile());
    // The redirect itself is the result, so its Location header is read and not followed. A
    // location ending in "?redirecturl=X" gives "X"; a missing header or marker gives "", which
    // the caller must check.
    const std::string location = reply.headers.count("location") ? reply.headers.at("location") : "";
    const std::string marker = "redirecturl=";
    const size_t at = location.find(marker);
    return at == std::string::npos ? "" : location.substr(at + marker.size());
  }

  // One argument list per launch; the address is taken from its last element.
  std::vector<std::vector<std::string>> opened;
};

TEST_F(ExternalAndGuestTest, SsoThroughTheSystemBrowser) {
  StartSdk();
  BindPages("pw-di");
  // Runs once, when the host has initialised the page, so it must be set before the messages are
  // pumped.
  first->onInit = [](PW::Page& page) { Click(page, "di@sso.kelmo.localhost", false); };
  beginLoginInstance(1);
  ASSERT_TRUE(PumpUntil([&] { return Panel()->GetCurrentPageType() == LoginSDK::kSsoWaitPage; }));
  ASSERT_EQ(opened.size(), 1u);
  ASSERT_FALSE(opened.front().empty());
  const std::string address = opened.front().back();
  // rfind with position 0 is a starts-with test; below, %40 is the escaped @ of the account.
  EXPECT_EQ(address.rfind(server.AuthOrigin("auth") + "/login/device/application?", 0), 0u) << address;
  EXPECT_NE(address.find("di%40sso.kelmo.localhost"), std::string::npos) << address;

  // A redirect to a foreign site loads nothing and shows the error.
  const std::string redirect = PlayBrowser(address);
  ASSERT_FALSE(redirect.empty());
  // Port, path and key are all plausible here, so the host name is what sets this address apart.
  const std::string foreign =
      "https://www.elsewhere.localhost:" + std::to_string(server.AuthPort()) + "/login/device/sso?key=K";
  const std::u16string foreign16 = Utf8ToUtf16(foreign);
  // The struct holds a bare pointer, so the UTF-16 string is a named local that outlives the call.
  SSOLoginInfo bad{foreign16.c_str(), 0};
  externalWebLogin(&bad);
  // Checked without pumping: the return from the wait page to the first page has to happen inside
  // externalWebLogin.
  EXPECT_EQ(Panel()->GetCurrentPageType(), LoginSDK::kFirstPage);
  EXPECT_TRUE(host.Logged(u"SSO Parameter Parse Error"));
  EXPECT_TRUE(Requests("/login/device/sso").empty());

  const std::u16string redirect16 = Utf8ToUtf16(redirect);
  SSOLoginInfo good{redirect16.c_str(), 0};
  // The refused address must not use up the login: the genuine redirect still completes it, and
  // the single request counted below is this one.
  externalWebLogin(&good);
  ASSERT_TRUE(PumpUntil([&] { return !host.successes.empty(); }));
  EXPECT_EQ(host.successes.front().loginMode, u"email_sso");
  EXPECT_EQ(Requests("/login/device/sso").size(), 1u);
}

TEST_F(ExternalAndGuestTest, ARedirectWithoutAKeyShowsTheErrorAndStillLoads) {
  StartSdk();
  BindPages("pw-ann");
  beginLoginInstance(1);
  // The right origin and path but no query. Unlike a foreign address, this one is reported as an
  // error and still requested from the service.
  const std::u16string redirect = Utf8ToUtf16(server.AuthOrigin("auth") + "/login/device/sso");
  SSOLoginInfo info{redirect.c_str(), 0};
  externalWebLogin(&info);
  EXPECT_TRUE(host.Logged(u"SSO Parameter Parse Error"));
  ASSERT_TRUE(PumpUntil([&] { return !Requests("/login/device/sso").empty(); }));
  EXPECT_EQ(Panel()->GetCurrentPageType(), LoginSDK::kLoginWebPage);
}

TEST_F(ExternalAndGuestTest, AnMSuccessLinkToAForeignHostIsNoSuccess) {
  StartSdk();
  BindPages("pw-ann");
  beginLoginInstance(1);
  const std::string foreign = "https://www.elsewhere.localhost:" + std::to_string(server.AuthPort());
  // Puts the web view on a page of the real service first; its log line is awaited so that the
  // foreign loads start from a settled state.
  Panel()->GetLoginWebPage()->Load(Utf8ToUtf16(server.AuthOrigin("auth") + "/view/find/id?accessUrl=x"), u"");
  Panel()->SwitchPage(LoginSDK::kLoginWebPage, u"");
  ASSERT_TRUE(PumpUntil([&] { return host.Logged(u"/view/find/id"); }));
  for (const std::string path : {"/login/device/mSuccess?email=eve&domainId=D9&userIdNo=U9", "/logout/mSuccess"})
    Panel()->GetLoginWebPage()->GetWebView()->LoadUrl(Utf8ToUtf16(foreign + path), u"");
  // Only the second address is awaited. Drain then runs what is still queued, so a success or
  // logout wrongly raised by either load would be recorded before the checks.
  ASSERT_TRUE(PumpUntil([&] { return host.Logged(u"/logout/mSuccess"); }));
  Drain();
  EXPECT_TRUE(host.successes.empty());
  EXPECT_EQ(host.logouts, 0);
  EXPECT_FALSE(Panel()->GetLoginWebPage()->GetLoginStatus());
  // The user number in the foreign link must not reach the shared configuration either.
  EXPECT_NE(LoginSDK::SdkConfiguration::GetInstance().Snapshot().userIdNo, u"U9");
}

TEST_F(ExternalAndGuestTest, GuestLoginAndItsBackIcon) {
  StartSdk();
  // No page agents are bound in this test, so the login has to succeed without a scripted first
  // page or password form. Domain 77 appears in the address and in the record, and again in the
  // service-auth path checked below.
  const std::u16string guestUrl = Utf8ToUtf16(server.AuthOrigin("contact") +
                                              "/v2/unauthorized-guest/rd/77/call/login?tenantId=5&domainId=77&x=1");
  ASSERT_GT(guestUrl.size(), 50u);
  GuestLoginInfo guest{u"R1", 5, 0, 77, 9, guestUrl.c_str()};
  initParametersForGuestLogin(&guest);
  // Empties the service's request list so that the check for service-auth covers only the login
  // itself.
  Control("DELETE", "requests");
  beginLoginInstance(0);
  ASSERT_TRUE(PumpUntil([&] { return !host.successes.empty(); }));
  const LoginSuccess& s = host.successes.front();
  EXPECT_EQ(s.loginMode, u"Guest");
  EXPECT_EQ(s.countryCode, u"");
  EXPECT_FALSE(s.keepLogin);
  EXPECT_FALSE(Panel()->GetGuestPage()->IsStatisticsRunning());
  EXPECT_TRUE(Control("GET", "statistics").empty());
  EXPECT_TRUE(Requests("/admin/v1.0/domains/77/service-auth").empty());

  // Over the back icon the cursor is the hand, off it the arrow again; a
  // release off it closes nothing, on it the guest page.
  HWND window = getLoginPannelHwnd();
  // Reads the cursor stored in the window class, which is where the panel's WM_SETCURSOR handling
  // is expected to leave it.
  const auto cursor = [&] { return reinterpret_cast<HCURSOR>(GetClassLongPtrW(window, GCLP_HCURSOR)); };
  const RECT icon = Panel()->GetGuestPage()->GetIconRect();
  // The icon's rectangle is in client coordinates: its centre is the inside point, and 40 pixels
  // past its lower right corner the outside one. Both are converted because the mouse is moved in
  // screen coordinates.
  POINT inside{(icon.left + icon.right) / 2, (icon.top + icon.bottom) / 2};
  POINT outside{icon.right + 40, icon.bottom + 40};
  ClientToScreen(window, &inside);
  ClientToScreen(window, &outside);
  Platform::Input::MoveMouse(inside);
  // SendMessageW returns after the handler has run, so the cursor can be read at once. The
  // messages carry no position; the handler has to go by where the mouse is.
  SendMessageW(window, WM_SETCURSOR, 0, 0);
  EXPECT_EQ(cursor(), LoadCursorW(nullptr, IDC_HAND));
  Platform::Input::MoveMouse(outside);
  SendMessageW(window, WM_SETCURSOR, 0, 0);
  EXPECT_EQ(cursor(), LoadCursorW(nullptr, IDC_ARROW));
  SendMessageW(window, WM_LBUTTONUP, 0, 0);
  MSG command;
  // Looks for a posted WM_COMMAND without removing or dispatching it, as a close would still be
  // waiting in the queue here.
  EXPECT_FALSE(PeekMessageW(&command, window, WM_COMMAND, WM_COMMAND, PM_NOREMOVE)) << "no click off the icon";
  Platform::Input::MoveMouse(inside);
  SendMessageW(window, WM_LBUTTONUP, 0, 0);
  // The close arrives through the queue, hence the pump; exactly one callback is expected although
  // two releases were sent.
  ASSERT_TRUE(PumpUntil([&] { return host.guestCloses == 1; }));
}

}  // namespace
}  // namespace paneltest
