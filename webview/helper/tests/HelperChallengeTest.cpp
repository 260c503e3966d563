// Basic challenges through the web view controller on the helper engine:
// the test server's 401 is not answered with the proxy's user and
// password, tinyproxy's 407 is, and WebKit hands both over with the
// challenger's host and port.
#include "testserver/harness/SuiteServer.h"
#include "testsupport/Servers.h"
#include "webview/WebViewController.h"
#include "webview/WebViewGlobalSettings.h"
#include "webview/helper/tests/HelperTestSupport.h"

namespace helpertest {
namespace {

using tstest::json;
using WebViewAPI::WebProxyInfo;
using WebViewAPI::WebViewController;
using WebViewAPI::WebViewGlobalSettings;

LRESULT QuietProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WebViewAPI::kMsgLog) {
    delete reinterpret_cast<WebViewAPI::WebViewLogRecord*>(wParam);
    return 0;
  }
  if (message >= WM_APP && message < WM_APP + 200) {
    if (message == WebViewAPI::kMsgInitFinished) *reinterpret_cast<bool*>(GetWindowLongPtrW(window, GWLP_USERDATA)) = true;
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

class HelperChallengeTest : public DesktopSuite<tstest::SuiteServer<>> {
 protected:
  void SetUp() override {
    DesktopSuite::SetUp();
    if (HasFatalFailure()) return;
    WebViewGlobalSettings::GetInstance().StoreWebSetting(WebViewAPI::WebSettingInfo{});
  }
  void TearDown() override { WebViewGlobalSettings::GetInstance().StoreProxy(WebProxyInfo{}); }

  // The controller's first page; its completion and the challenges the
  // engine raised.
  struct Loaded {
    PW::NavigationCompletedArgs done;
    std::vector<PW::BasicAuthenticationRequestedArgs> challenges;
    std::string startedWith;
  };
  Loaded LoadFirst(const std::string& url) {
    static bool registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = QuietProc;
      wc.lpszClassName = u"KdHelperTestCore";
      return RegisterClassExW(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    Loaded loaded;
    bool ready = false;
    HWND core = CreateWindowExW(0, u"KdHelperTestCore", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    SetWindowLongPtrW(core, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&ready));
    testsupport::TempDir folder("helper-udf");
    auto controller = std::make_shared<WebViewController>();
    controller->SetUDFPath(Platform::FromNativePath(folder.Path()));
    // A page that does not answer keeps the first navigation open; the
    // first page is asked for once the view is ready.
    controller->Create(core, nullptr, u"about:blank", 0, false, false, u"", u"");
    EXPECT_TRUE(PumpUntil([&] { return ready; }));
    // What the helper was started with: its command line and environment.
    for (pid_t helper : Descendants("KelmoWebViewHel")) {
      for (const char* part : {"cmdline", "environ"}) {
        std::ifstream in("/proc/" + std::to_string(helper) + "/" + part);
        loaded.startedWith += std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
    }
    std::optional<PW::NavigationCompletedArgs> done;
    auto webView = controller->GetWrapper() ? controller->GetWrapper()->GetWebView() : nullptr;
    if (webView) {
      webView->AddBasicAuthenticationRequested(
          [&](PW::BasicAuthenticationRequestedArgs& a) { loaded.challenges.push_back(a); });
      // The end of this navigation, not of the first one it may replace.
      std::optional<std::uint64_t> ours;
      webView->AddNavigationStarting([&](PW::NavigationStartingArgs& a) {
        if (!ours && N(a.uri) == url) ours = a.navigationId;
      });
      webView->AddNavigationCompleted([&](const PW::NavigationCompletedArgs& a) {
        if (ours && a.navigationId == *ours) done = a;
      });
      EXPECT_EQ(webView->Navigate(W(url)), S_OK);
      EXPECT_TRUE(PumpUntil([&] { return done.has_value(); }));
    }
    controller->Close();
    DestroyWindow(core);
    loaded.done = done.value_or(PW::NavigationCompletedArgs{});
    return loaded;
  }
};

TEST_F(HelperChallengeTest, TheServerGetsNoProxyCredentialsAndTinyproxyDoes) {
  auto& settings = WebViewGlobalSettings::GetInstance();
  WebProxyInfo proxyInfo;
  proxyInfo.strAddress = u"127.0.0.1";
  proxyInfo.strUserName = u"proxy-user";
  proxyInfo.strPassword = u"proxy-pw";
  {
    // The server would accept the proxy's pair: it is not offered.
    s_server->Control("POST", "/control/auth/config", {{"basicUser", "proxy-user"}, {"basicPassword", "proxy-pw"}});
    settings.StoreProxy(proxyInfo);
    const auto loaded = LoadFirst(s_server->AuthOrigin("auth") + "/api/basic-auth/check");
    EXPECT_EQ(loaded.done.httpStatusCode, 401);
    ASSERT_EQ(loaded.challenges.size(), 1u);
    EXPECT_FALSE(loaded.challenges[0].isProxy);
    EXPECT_EQ(N(loaded.challenges[0].host), "auth.kelmo.localhost");
    EXPECT_EQ(loaded.challenges[0].port, static_cast<unsigned>(s_server->AuthPort()));
    EXPECT_EQ(N(loaded.challenges[0].challenge).rfind("Basic realm=", 0), 0u);
    json basic = s_server->Control("GET", "/control/auth/basic");
    for (const auto& request : basic) EXPECT_EQ(request.value("authorization", ""), "") << basic.dump();
  }
  {
    testsupport::TinyProxy proxy(s_server->AuthPort(), testsupport::Credentials{"proxy-user", "proxy-pw"});
    ASSERT_TRUE(proxy.started()) << proxy.Describe();
    proxyInfo.bUseHttp = true;
    proxyInfo.strPort = W(std::to_string(proxy.port()));
    settings.StoreProxy(proxyInfo);
    const auto loaded = LoadFirst("https://127.0.0.1:" + std::to_string(s_server->AuthPort()) + "/login/device/mFail");
    ASSERT_EQ(loaded.challenges.size(), 1u) << proxy.Log();
    EXPECT_TRUE(loaded.challenges[0].isProxy);
    EXPECT_EQ(N(loaded.challenges[0].host), "127.0.0.1");
    EXPECT_EQ(loaded.challenges[0].port, static_cast<unsigned>(proxy.port()));
    // Through the tunnel the service answers (421: it serves names only).
    EXPECT_EQ(loaded.done.httpStatusCode, 421) << loaded.done.webErrorStatus;
    EXPECT_NE(proxy.Log().find("CONNECT"), std::string::npos) << proxy.Log();
    // The proxy's password reached the helper in a frame only.
    EXPECT_NE(loaded.startedWith.find("KelmoWebViewHelper"), std::string::npos);
    EXPECT_EQ(loaded.startedWith.find("proxy-pw"), std::string::npos);
  }
}

}  // namespace
}  // namespace helpertest
