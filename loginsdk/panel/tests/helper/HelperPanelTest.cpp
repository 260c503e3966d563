// The login window through its C interface with its pages in the helper's
// WebKit views on the virtual X display, against the test authentication
// server: the shipped local pages' own script runs, the server's form is
// filled and submitted by script, the confirmation is answered through the
// window's message dialog, and killed web and helper processes are
// followed by views the controller manager makes again.
#include <signal.h>

#include "webview/helper/tests/HelperTestSupport.h"

#include "Platform/Shell/ShellExecute.h"
#include "loginsdk/CustomDialog.h"
#include "loginsdk/panel/LoginFirstPage.h"
#include "loginsdk/panel/LoginPanel.h"
#include "loginsdk/panel/LoginWebPage.h"
#include "loginsdk/panel/SSOWaitLoginPage.h"
#include "loginsdk/panel/tests/PanelFixture.h"
#include "loginsdk/tests/DialogDriver.h"
#include "webview/WebViewController.h"
#include "webview/WebViewControllerManager.h"
#include "webview/WebViewCore.h"

namespace helpertest {
namespace {

using LoginSDK::Utf8ToUtf16;
using paneltest::json;

// Runs a step from inside the modal loop of the next dialog this thread
// makes: the step is posted when the dialog's window is made, so the
// dialog's own loop dispatches it.
class ModalStep {
 public:
  explicit ModalStep(std::function<void()> step) : m_owner(0, 0, 10, 10), m_step(std::move(step)) {
    s_current = this;
    Platform::SetThreadCreateHook(&ModalStep::Created);
  }
  ~ModalStep() {
    Platform::SetThreadCreateHook(nullptr);
    s_current = nullptr;
  }
  ModalStep(const ModalStep&) = delete;
  ModalStep& operator=(const ModalStep&) = delete;

 private:
  static void Created(HWND window) {
    ModalStep* self = s_current;
    char16_t name[16] = {};
    if (!self || !self->m_step || GetClassNameW(window, name, 16) == 0 || std::u16string(name) != u"#32770") return;
    self->m_owner.WhenShown(std::move(self->m_step));
    self->m_step = nullptr;
  }

  sdktest::DialogOwner m_owner;
  std::function<void()> m_step;
  static inline ModalStep* s_current = nullptr;
};

class HelperPanelTest : public DesktopSuite<paneltest::PanelFixture> {
 protected:
  void SetUp() override {
    DesktopSuite::SetUp();
    if (HasFatalFailure()) return;
    // initAppInfo takes the helper beside this test program.
    PW::SetEnvironmentMaker(nullptr);
    paneltest::PanelFixture::SetUp();
  }

  static LoginSDK::LoginPanel* Panel() {
    return static_cast<LoginSDK::LoginPanel*>(
        reinterpret_cast<LoginSDK::CustomWindow*>(GetWindowLongPtrW(getLoginPannelHwnd(), GWLP_USERDATA)));
  }
  // The engine's view under a page's web view, once it is made.
  static std::shared_ptr<PW::WebView> EngineView(WebViewAPI::WebViewCore* core) {
    if (!core) return nullptr;
    auto controller = core->GetControllerManager().Find(core->GetMessageWnd());
    auto engine = controller ? controller->GetController() : nullptr;
    return engine ? engine->CoreWebView() : nullptr;
  }
  // A script's JSON result in a page's web view.
  static std::string Run(WebViewAPI::WebViewCore* core, const std::string& script) {
    std::optional<std::string> result;
    core->RunJavaScript(W(script), [&](bool, std::u16string json) { result = N(json); });
    EXPECT_TRUE(PumpUntil([&] { return result.has_value(); })) << script;
    return result.value_or("<none>");
  }
  // The first page has said "initLogin" and been sent what it shows.
  void StartOnTheFirstPage() {
    StartSdk();
    beginLoginInstance(1);
    ASSERT_TRUE(PumpUntil([&] { return Panel()->GetFirstPage()->IsPageLoaded(); })) << host.Dump();
    ASSERT_FALSE(Descendants("KelmoWebViewHel").empty()) << "the page is not the helper's";
  }
  // Types the account into the first page and presses its button.
  void SignInAs(const std::string& account) {
    Run(Panel()->GetFirstPage()->GetWebView(), "document.getElementById('account').value = '" + account +
                                                   "'; document.getElementById('keepLogin').checked = true;"
                                                   "document.getElementById('login').click()");
  }
  // Waits until a page's view has loaded a document whose address holds
  // `part`.
  static bool ShowsLoaded(WebViewAPI::WebViewCore* core, const std::string& part) {
    std::shared_ptr<PW::WebView> view;
    if (!PumpUntil([&] { return (view = EngineView(core)) != nullptr; })) return false;
    auto loaded = std::make_shared<bool>(false);
    const PW::EventToken token = view->AddNavigationCompleted(
        [loaded, part, weak = std::weak_ptr<PW::WebView>(view)](const PW::NavigationCompletedArgs& a) {
          if (auto v = weak.lock(); v && a.isSuccess && N(v->Source()).find(part) != std::string::npos) *loaded = true;
        });
    // Or it had loaded before the handler came.
    if (Run(core, "location.href.includes(" + json(part).dump() + ") && document.readyState == 'complete'") == "true")
      *loaded = true;
    const bool done = PumpUntil([&] { return *loaded; });
    view->RemoveHandler(token);
    return done;
  }
  int Logged(const std::u16string& part) {
    std::lock_guard<std::mutex> lock(host.logLock);
    int count = 0;
    for (const auto& line : host.logs) count += line.find(part) != std::u16string::npos;
    return count;
  }
};

TEST_F(HelperPanelTest, ASignInFromTheFirstPageHandsTheHostTheCookieText) {
  json seed = json::parse(paneltest::kSeed);
  seed["accounts"][0]["confirm"] = "Sign in on this device?";
  Control("POST", "seed", seed);
  StartOnTheFirstPage();
  SignInAs("ann@corp.kelmo.localhost");

  const std::string form = server.AuthOrigin("auth") + "/login/device/application";
  ASSERT_TRUE(PumpUntil([&] { return Logged(u"OnLoadEnd]url: L" + W(form)) > 0; })) << host.Dump();
  ASSERT_EQ(Panel()->GetCurrentPageType(), LoginSDK::kLoginWebPage);
  WebViewAPI::WebViewCore* web = Panel()->GetLoginWebPage()->GetWebView();

  // The server's confirmation is the window's two-button message dialog.
  std::u16string asked;
  bool twoButtons = false;
  ModalStep answer([&] {
    LoginSDK::CustomDialog* dialog = Panel()->GetMessageDialog();
    ASSERT_NE(dialog->GetHwnd(), nullptr);
    asked = dialog->GetMessage();
    twoButtons = IsWindowVisible(GetDlgItem(dialog->GetHwnd(), LoginSDK::CustomDialog::kCancelId));
    SendMessageW(GetDlgItem(dialog->GetHwnd(), LoginSDK::CustomDialog::kOkId), BM_CLICK, 0, 0);
  });
  Run(web, "document.querySelector('[name=password]').value = 'pw-ann'; document.getElementById('submit').click()");
  ASSERT_TRUE(PumpUntil([&] { return !host.successes.empty(); })) << host.Dump();
  EXPECT_EQ(asked, u"Sign in on this device?");
  EXPECT_TRUE(twoButtons);

  ASSERT_EQ(host.successes.size(), 1u);
  const paneltest::LoginSuccess& s = host.successes.front();
  EXPECT_EQ(N(s.successUrl),
            server.AuthOrigin("auth") + "/login/device/mSuccess?email=ann@corp.kelmo.localhost&domainId=D1&userIdNo=U100");
  const json sessions = Control("GET", "sessions");
  ASSERT_EQ(sessions.size(), 1u);
  const json& session = sessions.front();
  EXPECT_EQ(N(s.cookie), "KELMO_LOGIN_ID_LIST=ann@corp.kelmo.localhost;KD_SES=" + session.value("token", "") +
                             ";KD_SCHK=" + session.value("check", "") + ";kelmo_ses=" +
                             session.value("kelmoSes", "") + ";KELMO_RE_LOC=jp1;");
  EXPECT_EQ(s.loginId, u"ann@corp.kelmo.localhost");
  EXPECT_EQ(s.loginMode, u"email");
  EXPECT_TRUE(s.keepLogin);
}

TEST_F(HelperPanelTest, TheSsoWaitPagesButtonsOpenTheBrowserAgainAndGoBackToTheFirstPage) {
  std::vector<std::vector<std::string>> opened;
  Platform::SetShellSpawner([&](const std::vector<std::string>& argv) {
    opened.push_back(argv);
    return true;
  });
  struct Restore {
    ~Restore() { Platform::SetShellSpawner(nullptr); }
  } restore;
  StartOnTheFirstPage();
  SignInAs("di@sso.kelmo.localhost");
  ASSERT_TRUE(PumpUntil([&] { return Panel()->GetCurrentPageType() == LoginSDK::kSsoWaitPage; })) << host.Dump();
  ASSERT_EQ(opened.size(), 1u);

  // The wait page's script runs once its view has loaded it.
  ASSERT_TRUE(ShowsLoaded(Panel()->GetSsoWaitPage()->GetWebView(), "#sso_"));
  WebViewAPI::WebViewCore* wait = Panel()->GetSsoWaitPage()->GetWebView();
  Run(wait, "document.getElementById('ssoOpen').click()");
  ASSERT_TRUE(PumpUntil([&] { return opened.size() == 2; }));
  EXPECT_EQ(opened[1], opened[0]);
  EXPECT_EQ(Panel()->GetCurrentPageType(), LoginSDK::kSsoWaitPage);

  Run(wait, "document.getElementById('ssoOther').click()");
  ASSERT_TRUE(PumpUntil([&] { return Panel()->GetCurrentPageType() == LoginSDK::kFirstPage; }));
  EXPECT_EQ(Panel()->GetFirstPage()->GetAccount(), u"");
}

// The web process, then the helper, killed under the first page: each time
// the controller manager makes the view again, the page loads and talks to
// the window again, and a sign-in goes on from it.
TEST_F(HelperPanelTest, TheFirstPageIsMadeAgainAfterItsWebProcessAndThenItsHelperDie) {
  StartOnTheFirstPage();
  WebViewAPI::WebViewCore* core = Panel()->GetFirstPage()->GetWebView();
  const auto inits = [&] { return Logged(u"Fist Page->Init data"); };
  ASSERT_EQ(inits(), 1) << host.Dump();
  struct Case {
    const char* process;  // as /proc names it
    const char16_t* failure;
  };
  for (const Case& c : {Case{"WebKitWebProces", u"Process Failed Kind(1)"}, Case{"KelmoWebViewHel", u"Process Failed Kind(0)"}}) {
    SCOPED_TRACE(c.process);
    const std::shared_ptr<PW::WebView> before = EngineView(core);
    ASSERT_TRUE(before);
    const int seen = inits();
    const auto processes = Descendants(c.process);
    ASSERT_FALSE(processes.empty());
    for (pid_t pid : processes) ::kill(pid, SIGKILL);
    ASSERT_TRUE(PumpUntil([&] { return inits() > seen; })) << host.Dump();
    EXPECT_GE(Logged(c.failure), 1);
    EXPECT_NE(EngineView(core), before);
    EXPECT_EQ(Panel()->GetCurrentPageType(), LoginSDK::kFirstPage);
  }

  SignInAs("ann@corp.kelmo.localhost");
  const std::string form = server.AuthOrigin("auth") + "/login/device/application";
  ASSERT_TRUE(PumpUntil([&] { return Logged(u"OnLoadEnd]url: L" + W(form)) > 0; })) << host.Dump();
}

}  // namespace
}  // namespace helpertest
