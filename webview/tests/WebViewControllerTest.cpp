// The controller's creation on the headless engine against the test
// authentication service: the messages to the core's window, the first
// navigation with and without headers, the session cookie, failures.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Tick.h"
#include "Platform/WebView/Engine.h"
#include "Platform/Window/MessageBox.h"
#include "Platform/Window/MessageQueue.h"
#include "Platform/Window/Window.h"
#include "testserver/harness/SuiteServer.h"
#include "testsupport/Servers.h"
#include "webview/WebViewController.h"
#include "webview/tests/CoreWindowStub.h"
#include "webview/tests/DefaultSettings.h"
#include "webview/WebViewGlobalSettings.h"

namespace WebViewAPI {
namespace {

using Platform::Utf16ToUtf8;
using Platform::Utf8ToUtf16;
using tstest::json;
namespace PW = Platform::WebView;

using CoreWindow = testing::CoreWindowStub;
using testing::PumpUntil;

// Reaches the controller's challenge handler.
struct WebViewControllerProbe : WebViewController {
  // Static, so a test can pass hand-made args without creating a browser. The handler's verdict is
  // read back from the same object, in cancel and credentials.
  static void Answer(PW::BasicAuthenticationRequestedArgs& args) { OnBasicAuthenticationRequested(args); }
};

// The server is shared between tests through the static s_server and the settings are a singleton,
// so SetUp has to put both back into a known state before a test relies on them.
class WebViewControllerTest : public tstest::SuiteServer<> {
 protected:
  void SetUp() override {
    testing::UseDefaultSettings();
    // Tests below count logged requests exactly, so entries from an earlier test would break them.
    s_server->Control("DELETE", "/control/auth/requests");
    Platform::Headless::TakeMessageBoxes();
  }
  static std::u16string Auth(const std::string& path) { return Utf8ToUtf16(s_server->AuthOrigin("auth") + path); }

  // The folder is set before the controller is handed out, so Create runs with it in place. The
  // cookie test passes its own folder and so stays apart from the default one.
  std::shared_ptr<WebViewController> Make(const std::u16string& folder = u"C:\\udf-controller") {
    auto controller = std::make_shared<WebViewController>();
    controller->SetUDFPath(folder);
    return controller;
  }
  // Turns the asynchronous GetCookies into a plain return value. The callback writes to locals of
  // this function, so the function pumps messages until it has run; if it doesn't run in time, the
  // expectation fails and the list comes back empty.
  std::vector<PW::WebCookie> Cookies(WebViewController& controller, const std::u16string& url) {
    std::vector<PW::WebCookie> out;
    bool done = false;
    controller.GetWrapper()->GetCookieManager()->GetCookies(url, [&](HRESULT, std::vector<PW::WebCookie> list) {
      out = std::move(list);
      done = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return done; }));
    return out;
  }
};

TEST_F(WebViewControllerTest, CreationReportsToTheCoreAndStartsTheFirstNavigation) {
  // The header's length decides how the first page is requested: "X: 1" has four characters and
  // counts as no header, "X-K:1" has five and is sent.
  struct Case {
    const char* name;
    std::u16string header;
    bool headerSent;
  } cases[] = {
      {"four characters: a plain navigation", u"X: 1", false},
      {"five characters: a GET with headers", u"X-K:1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Repeated inside the loop because the check below wants exactly one request; the second case
    // would otherwise also count the first one's.
    s_server->Control("DELETE", "/control/auth/requests");
    CoreWindow core;
    auto controller = Make();
    RECT bounds{0, 0, 10, 10};
    // Create returns before the browser exists. Until kMsgInitFinished reaches the core's window,
    // IsCreating() stays true and the outcome is unknown.
    controller->Create(core.window, &bounds, Auth("/login/device/mFail"), 0, true, true, u"", c.header);
    EXPECT_TRUE(controller->IsCreating());
    ASSERT_TRUE(core.WaitFor(kMsgInitFinished));
    EXPECT_FALSE(controller->IsCreating());
    EXPECT_TRUE(controller->IsWebViewReady());
    ASSERT_GE(core.received.size(), 2u);
    // The native window has to be reported first, with its handle in wParam, so that the core
    // knows the window by the time it hears that initialisation is finished.
    EXPECT_EQ(core.received[0].message, kMsgNativeWndCreated);
    EXPECT_EQ(core.received[0].wParam, reinterpret_cast<WPARAM>(controller->GetNativeWnd()));
    EXPECT_NE(controller->GetNativeWnd(), nullptr);
    // The navigation can reach the server later than the init message, hence the query for at
    // least one entry. The size check then rules out a second request, such as a plain navigation
    // next to the GET with headers.
    json log = s_server->Control("GET", "/control/auth/requests?atLeast=1");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["method"], "GET");
    EXPECT_EQ(log[0]["headers"].contains("X-K"), c.headerSent) << log.dump();

    // The fixed settings the browser got.
    auto webView = controller->GetWrapper()->GetWebView();
    EXPECT_FALSE(webView->GetSettings().areDefaultScriptDialogsEnabled);
    EXPECT_FALSE(webView->GetSettings().isSwipeNavigationEnabled);
    EXPECT_FALSE(controller->GetController()->AllowExternalDrop());
    // Every byte is 255, which is opaque white whatever the channel order.
    EXPECT_EQ(controller->GetController()->DefaultBackgroundColor(), 0xFFFFFFFFu);
    EXPECT_EQ(webView->GetPreferredColorScheme(), PW::PreferredColorScheme::Light);
    controller->Close();
    controller->Close();  // nothing is released twice
    EXPECT_EQ(controller->GetController(), nullptr);
  }
}

TEST_F(WebViewControllerTest, TheSessionCookieListAndCookieCommands) {
  auto& settings = WebViewGlobalSettings::GetInstance();
  // The list has to be set before Create, which applies it to the new browser. The blanks around
  // the first = and after the semicolon are there to be trimmed: "KD_SES = s1" must arrive as
  // KD_SES=s1.
  settings.SetCookieList(u"KD_SES = s1; KD_SCHK=c1");
  // Given without a leading dot; the cookies come back with .kelmo.localhost, which also covers
  // the hosts below it.
  settings.SetCookieDomain(u"kelmo.localhost");
  CoreWindow core;
  auto controller = Make(u"C:\\udf-cookies");
  controller->Create(core.window, nullptr, u"about:blank", 0, false, false, u"", u"");
  ASSERT_TRUE(core.WaitFor(kMsgInitFinished));
  // Flattens a cookie to "name=value domain path", with " secure" and " none" added if set, so one
  // string comparison covers all the attributes that matter here.
  auto names = [&](const std::u16string& url) {
    std::vector<std::string> out;
    for (const auto& c : Cookies(*controller, url)) {
      out.push_back(Utf16ToUtf8(c.name) + "=" + Utf16ToUtf8(c.value) + " " + Utf16ToUtf8(c.domain) + " " +
                    Utf16ToUtf8(c.path) + (c.isSecure ? " secure" : "") +
                    (c.sameSite == PW::WebCookie::SameSite::None ? " none" : ""));
    }
    return out;
  };
  EXPECT_EQ(names(Auth("/")), (std::vector<std::string>{"KD_SES=s1 .kelmo.localhost / secure none",
                                                         "KD_SCHK=c1 .kelmo.localhost / secure none"}));

  // A command is split at semicolons: one leading field, the domain, then name=value pairs. In
  // ";;p;d.kelmo.localhost;junk;c=3" the empty fields are skipped, p and the domain are taken,
  // junk is dropped for want of a =, and c=3 is left. The cookie's path is / and not p.
  struct Case {
    const char* name;
    std::u16string command;
    std::vector<std::string> cookies;  // for https://d.kelmo.localhost/
  } cases[] = {
      {"two cookies", u"p;d.kelmo.localhost;a=1;b=2", {"a=1 .d.kelmo.localhost / secure none", "b=2 .d.kelmo.localhost / secure none"}},
      {"leading empty fields, a field without =", u";;p;d.kelmo.localhost;junk;c=3", {"c=3 .d.kelmo.localhost / secure none"}},
      {"a path and a domain only", u"p;d.kelmo.localhost", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cookies set for .kelmo.localhost also match d.kelmo.localhost, so the session cookies and
    // those of the previous case would show up in the list.
    controller->GetWrapper()->GetCookieManager()->DeleteAllCookies();
    controller->SetCookie(c.command);
    EXPECT_EQ(names(u"https://d.kelmo.localhost/"), c.cookies);
  }
  controller->Close();
}

TEST_F(WebViewControllerTest, FailedCreationsAreReportedWithTheirStage) {
  struct Case {
    const char* name;
    int stage;
    // Runs opposite to the stage number: a failed environment (stage 0) is reported with 1, a
    // failed controller (stage 1) with 0.
    LPARAM lParam;
  } cases[] = {{"environment", 0, 1}, {"controller", 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CoreWindow core;
    auto controller = Make();
    // Armed before Create and for one creation, so the failure is used up by this case.
    PW::FailNextCreations(c.stage, static_cast<HRESULT>(0x8007139FL), 1);
    controller->Create(core.window, nullptr, Auth("/login/device/mFail"), 0, false, false, u"", u"");
    ASSERT_TRUE(core.WaitFor(kMsgCreateFailed));
    const auto& failed = core.received.back();
    // The HRESULT is negative as a signed number. It has to be widened without its sign, or a
    // 64-bit wParam would hold 0xFFFFFFFF8007139F and differ.
    EXPECT_EQ(failed.wParam, 0x8007139Fu);
    EXPECT_EQ(failed.lParam, c.lParam);
    EXPECT_TRUE(controller->IsCreating());  // the core decides what follows
    EXPECT_FALSE(core.Has(kMsgNativeWndCreated));
    controller->Close();
  }
}

TEST_F(WebViewControllerTest, VisibilityBeforeCreationIsAppliedAndZoomIsNot) {
  CoreWindow core;
  auto controller = Make();
  // Both calls come before there is a browser. The visibility is remembered and applied on
  // creation, while the zoom of 2.0 is dropped and the view starts at 1.0.
  controller->SetVisible(false);
  controller->SetZoomFactor(2.0);
  controller->Create(core.window, nullptr, u"about:blank", 0, false, false, u"", u"");
  ASSERT_TRUE(core.WaitFor(kMsgInitFinished));
  EXPECT_FALSE(controller->GetController()->IsVisible());
  EXPECT_EQ(controller->GetController()->ZoomFactor(), 1.0);
  controller->SetVisible(true);
  EXPECT_TRUE(controller->GetController()->IsVisible());
  // Showing the view also moves the focus into it.
  EXPECT_TRUE(controller->GetController()->HasFocus());
  controller->SetZoomFactor(1.5);
  EXPECT_EQ(controller->GetController()->ZoomFactor(), 1.5);
  controller->Close();
}

// Loads the URL as the first page; the completion of that navigation.
PW::NavigationCompletedArgs LoadFirst(WebViewController& controller, const std::u16string& url) {
  // The stub window has to receive the controller's reports, so it lives as long as this function
  // waits.
  CoreWindow core;
  controller.Create(core.window, nullptr, url, 0, false, false, u"", u"");
  EXPECT_TRUE(core.WaitFor(kMsgInitFinished));
  std::optional<PW::NavigationCompletedArgs> done;
  auto webView = controller.GetWrapper()->GetWebView();
  if (!webView) return {};
  // The web view exists only after the init message, so the handler can't be added earlier. No
  // messages are pumped in between, or the completion could pass unseen.
  webView->AddNavigationCompleted([&](const PW::NavigationCompletedArgs& a) { done = a; });
  EXPECT_TRUE(PumpUntil([&] { return done.has_value(); }));
  return done.value_or(PW::NavigationCompletedArgs{});
}

TEST_F(WebViewControllerTest, OnlyTheConfiguredProxyGetsTheProxyCredentials) {
  auto& settings = WebViewGlobalSettings::GetInstance();
  WebProxyInfo proxyInfo;
  proxyInfo.strAddress = u"127.0.0.1";
  proxyInfo.strUserName = u"proxy-user";
  proxyInfo.strPassword = u"proxy-pw";
  {
    // No proxy in use: the server's own challenge is cancelled, not answered
    // with the proxy's user and password (which the server would accept).
    s_server->Control("POST", "/control/auth/config", {{"basicUser", "proxy-user"}, {"basicPassword", "proxy-pw"}});
    settings.StoreProxy(proxyInfo);
    auto controller = Make();
    const auto done = LoadFirst(*controller, Auth("/api/basic-auth/check"));
    EXPECT_EQ(done.httpStatusCode, 401);
    json basic = s_server->Control("GET", "/control/auth/basic");
    // A single attempt with an empty authorization shows that the challenge was not followed by a
    // retry with credentials.
    ASSERT_EQ(basic.size(), 1u) << basic.dump();
    EXPECT_EQ(basic[0].value("authorization", ""), "");
    controller->Close();
  }
  {
    // The proxy demands the credentials and forwards to the service. Its port is known once it has
    // started, so the settings are stored after that.
    testsupport::TinyProxy proxy(s_server->AuthPort(), testsupport::Credentials{"proxy-user", "proxy-pw"});
    ASSERT_TRUE(proxy.started()) << proxy.Describe();
    proxyInfo.bUseHttp = true;
    proxyInfo.strPort = Utf8ToUtf16(std::to_string(proxy.port()));
    settings.StoreProxy(proxyInfo);
    auto controller = Make();
    // An https address makes the browser open a tunnel through the proxy, so any status from the
    // service means that the proxy accepted the credentials.
    const auto done =
        LoadFirst(*controller, Utf8ToUtf16("https://127.0.0.1:" + std::to_string(s_server->AuthPort()) + "/"));
    // Through the tunnel the service answers (421: it serves names only).
    EXPECT_EQ(done.httpStatusCode, 421);
    controller->Close();

    // The same proxy under another port is not the configured one.
    proxyInfo.strPort = u"1";
    settings.StoreProxy(proxyInfo);
    // Host and credentials still fit the stored proxy and the port alone differs (1 against the
    // real one), so the refusal must come from comparing ports.
    PW::BasicAuthenticationRequestedArgs other;
    other.isProxy = true;
    other.host = u"127.0.0.1";
    other.port = static_cast<unsigned>(proxy.port());
    WebViewControllerProbe::Answer(other);
    EXPECT_TRUE(other.cancel);
    EXPECT_FALSE(other.credentials);
  }
}

}  // namespace
}  // namespace WebViewAPI
