// What the helper engine's tests share: a virtual X display with the window
// layer's X11 back end on it, the engine set to the built helper, WebKit's
// sandbox off only where this machine cannot start it, and a view of a
// fresh environment with every event recorded.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Text/CodePage.h"
#include "Platform/WebView/Engine.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Win32/Tick.h"
#include "Platform/Window/MessageQueue.h"
#include "Platform/Window/Window.h"
#include "Platform/Window/tests/PumpUntil.h"
#include "Platform/X11/X11.h"
#include "testsupport/Child.h"
#include "testsupport/TempDir.h"
#include "testsupport/VirtualDisplay.h"
#include "webview/helper/HelperEngine.h"

namespace helpertest {

namespace PW = Platform::WebView;

inline std::u16string W(const std::string& text) { return Platform::Utf8ToUtf16(text); }
inline std::string N(const std::u16string& text) { return Platform::Utf16ToUtf8(text); }

// Runs this thread's messages until the condition holds; false after 60 s
// (a web process starts slowly on a busy machine).
inline bool PumpUntil(const std::function<bool()>& done) { return WindowTest::PumpUntil(done, 60000); }

// The parent of a process, from /proc.
inline pid_t ParentOf(pid_t pid) {
  // getline, not a stream buffer iterator: a read failing because the
  // process ended meanwhile sets the stream's state instead of throwing.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(in, text);
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  char state;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

// The processes below this one whose name starts with `name`.
inline std::vector<pid_t> Descendants(const std::string& name) {
  std::vector<pid_t> out;
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  while (dirent* entry = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string command;
    std::getline(comm, command);
    if (command.rfind(name, 0) != 0) continue;
    for (pid_t up = ParentOf(pid); up > 1; up = ParentOf(up)) {
      if (up == ::getpid()) {
        out.push_back(pid);
        break;
      }
    }
  }
  ::closedir(proc);
  return out;
}

// The X display, the back end and the engine, for the life of a suite.
class Desktop {
 public:
  Desktop() {
    if (!m_display.started()) return;
    ::setenv("DISPLAY", m_display.Name().c_str(), 1);
    m_x11 = Platform::X11::Install(m_display.Name());
    // WebKit's sandbox stays on unless bubblewrap cannot run here; then
    // this test process (and so its helpers) turns it off.
    testsupport::Child probe;
    const bool sandbox = probe.Start({.argv = {"bwrap", "--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc",
                                              "--unshare-all", "true"}}) &&
                         probe.Wait() == 0;
    if (!sandbox) ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    WebViewHelper::UseHelperEngine(KD_WEBVIEW_HELPER);
  }
  ~Desktop() {
    PW::SetEnvironmentMaker(nullptr);
    if (m_x11) Platform::X11::Uninstall();
  }
  bool Ready() const { return m_display.started() && m_x11; }
  std::string Describe() const { return m_display.Describe(); }
  const std::string& Name() const { return m_display.Name(); }

 private:
  testsupport::VirtualDisplay m_display{1024, 768};
  bool m_x11 = false;
};

// A suite's fixture over `Base` (a test, or a test-server suite) with the
// desktop for the whole suite; every test needs it up.
template <class Base = ::testing::Test>
class DesktopSuite : public Base {
 protected:
  static void SetUpTestSuite() {
    if constexpr (requires { Base::SetUpTestSuite(); }) Base::SetUpTestSuite();
    s_desktop = new Desktop();
  }
  static void TearDownTestSuite() {
    delete s_desktop;
    s_desktop = nullptr;
    if constexpr (requires { Base::TearDownTestSuite(); }) Base::TearDownTestSuite();
  }
  void SetUp() override { ASSERT_TRUE(s_desktop->Ready()) << s_desktop->Describe(); }

  static inline Desktop* s_desktop = nullptr;
};

// One view of a fresh environment (its own user-data folder), every event
// recorded.
struct View {
  testsupport::TempDir folder{"helper-udf"};
  std::shared_ptr<PW::Environment> environment;
  std::shared_ptr<PW::Controller> controller;
  std::shared_ptr<PW::WebView> webView;
  std::vector<PW::NavigationStartingArgs> starts;
  std::vector<PW::NavigationCompletedArgs> completions;
  std::vector<PW::WebResourceResponseReceivedArgs> responses;
  std::vector<PW::WebMessageReceivedArgs> messages;
  std::vector<PW::ScriptDialogOpeningArgs> dialogs;
  std::vector<PW::BasicAuthenticationRequestedArgs> challenges;
  std::vector<PW::ProcessFailedArgs> failures;
  std::function<void(PW::ScriptDialogOpeningArgs&)> onDialog;
  std::function<void(PW::BasicAuthenticationRequestedArgs&)> onChallenge;

  explicit View(HWND parent = nullptr, const std::u16string& arguments = u"") {
    PW::EnvironmentOptions options;
    options.additionalBrowserArguments = arguments;
    options.language = u"en-US";
    const HRESULT hr = PW::CreateEnvironment(u"", Platform::FromNativePath(folder.Path()), options,
                                             [&](HRESULT result, std::shared_ptr<PW::Environment> e) {
                                               EXPECT_EQ(result, S_OK);
                                               environment = std::move(e);
                                               if (!environment) gone = true;
                                             });
    EXPECT_EQ(hr, S_OK);
    if (hr != S_OK) return;
    EXPECT_TRUE(PumpUntil([&] { return environment != nullptr || gone; }));
    if (environment) Attach(parent);
  }
  ~View() {
    if (controller) controller->Close();
  }

  // A new controller of the environment in place of the current one.
  void Attach(HWND parent) {
    if (controller) controller->Close();
    controller = nullptr;
    webView = nullptr;
    bool failed = false;
    environment->CreateController(parent, PW::ControllerOptions{}, [&](HRESULT result, std::shared_ptr<PW::Controller> c) {
      EXPECT_EQ(result, S_OK);
      controller = std::move(c);
      if (!controller) failed = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return controller != nullptr || failed; }));
    if (!controller) return;
    webView = controller->CoreWebView();
    webView->AddNavigationStarting([this](PW::NavigationStartingArgs& a) { starts.push_back(a); });
    webView->AddNavigationCompleted([this](const PW::NavigationCompletedArgs& a) { completions.push_back(a); });
    webView->AddWebResourceResponseReceived(
        [this](const PW::WebResourceResponseReceivedArgs& a) { responses.push_back(a); });
    webView->AddWebMessageReceived([this](const PW::WebMessageReceivedArgs& a) { messages.push_back(a); });
    webView->AddProcessFailed([this](const PW::ProcessFailedArgs& a) { failures.push_back(a); });
    webView->AddScriptDialogOpening([this](PW::ScriptDialogOpeningArgs& a) {
      if (onDialog) onDialog(a);
      dialogs.push_back(a);
    });
    webView->AddBasicAuthenticationRequested([this](PW::BasicAuthenticationRequestedArgs& a) {
      if (onChallenge) onChallenge(a);
      challenges.push_back(a);
    });
  }

  // Waits for the next completion after those already seen.
  PW::NavigationCompletedArgs Load(const std::function<HRESULT()>& start) {
    const std::size_t before = completions.size();
    EXPECT_EQ(start(), S_OK);
    EXPECT_TRUE(PumpUntil([&] { return completions.size() > before; }));
    return completions.size() > before ? completions.back() : PW::NavigationCompletedArgs{};
  }
  PW::NavigationCompletedArgs Go(const std::string& url) {
    return Load([&] { return webView->Navigate(W(url)); });
  }
  // The script's JSON result.
  std::string Run(const std::string& script) {
    std::optional<std::string> result;
    EXPECT_EQ(webView->ExecuteScript(W(script), [&](HRESULT, std::u16string json) { result = N(json); }), S_OK);
    EXPECT_TRUE(PumpUntil([&] { return result.has_value(); }));
    return result.value_or("<none>");
  }
  std::vector<PW::WebCookie> Cookies(const std::string& url) {
    std::vector<PW::WebCookie> out;
    bool done = false;
    webView->GetCookieManager()->GetCookies(W(url), [&](HRESULT hr, std::vector<PW::WebCookie> list) {
      EXPECT_EQ(hr, S_OK);
      out = std::move(list);
      done = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return done; }));
    return out;
  }

  bool gone = false;
};

}  // namespace helpertest
