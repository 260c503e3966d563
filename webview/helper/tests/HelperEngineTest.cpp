// The helper engine with WebKitGTK on a virtual X display: the helper's
// refusal to run without its socket pair, and the shipped login pages served
// through the helper's own scheme, talking to the host.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>

#include "webview/helper/tests/HelperTestSupport.h"

namespace helpertest {
namespace {

// Runs the helper once as a bare child process and otherwise behind views on the suite's X
// display. Most tests map the host res.login to a folder, either the shipped LoginRes or a
// temporary one, navigate there, and check the completion, script results or messages the page
// posts. LoginPages wraps that setup for the shipped pages, and its Next reads the view's messages
// in order through a counter the test owns. The choice of engine outlives a view, so the test that
// changes it puts the helper engine and the X display back at its end.
class HelperEngineTest : public DesktopSuite<> {};

struct LocalFolder {
  // Declared before root, whose initialiser reads dir.Path(); members are initialised in the order
  // they are declared.
  testsupport::TempDir dir{"helper-res"};
  std::string root = dir.Path() + "/LoginRes";
  LocalFolder() {
    ::mkdir(root.c_str(), 0700);
    std::ofstream(root + "/first.html") << "<p>local page</p>";
    std::ofstream(dir.Path() + "/secret.txt") << "secret";
    // The link lies inside the mapped folder but its target lies outside, so a check of the
    // requested path alone would let it through.
    EXPECT_EQ(::symlink((dir.Path() + "/secret.txt").c_str(), (root + "/link.txt").c_str()), 0);
  }
};

TEST_F(HelperEngineTest, TheHelperRefusesToRunWithoutItsSocketPair) {
  testsupport::Child helper;
  ASSERT_TRUE(helper.Start({.argv = {KD_WEBVIEW_HELPER}}));
  // The exit status and the error text are checked together, so a crash or a failed start does not
  // pass for the refusal.
  EXPECT_EQ(helper.Wait(), 2);
  EXPECT_NE(helper.Errors().find("socket pair"), std::string::npos) << helper.Describe();
}

std::string LoginResFolder() {
  const std::string self = testsupport::SelfExe();
  // Cuts the program's own path at its last slash: /out/tests/run gives /out/tests/LoginRes.
  return self.substr(0, self.rfind('/')) + "/LoginRes";
}

// The shipped login pages (LoginRes beside the test) on a host of their own.
struct LoginPages {
  View view;
  explicit LoginPages(const std::string& route) {
    // GoogleTest's ASSERT macros cannot be used in a constructor, so this only returns early, and
    // each test asserts webView itself before it uses the pages.
    if (!view.webView) return;
    EXPECT_EQ(view.webView->SetVirtualHostNameToFolderMapping(
                  u"res.login", Platform::FromNativePath(LoginResFolder()),
                  PW::HostResourceAccessKind::DenyCors),
              S_OK);
    const auto loaded = view.Go("https://res.login/HTMLPage/index.html#" + route);
    EXPECT_TRUE(loaded.isSuccess);
    EXPECT_EQ(loaded.httpStatusCode, 200);
  }
  // The next string message's text, as JSON.
  std::string Next(std::size_t& seen) {
    EXPECT_TRUE(PumpUntil([&] { return view.messages.size() > seen; }));
    // EXPECT_TRUE does not leave the function when the wait fails, so without this check the index
    // below would run past the end of the messages.
    if (view.messages.size() <= seen) return "<none>";
    // The counter moves on by one with each call, so messages that came together are still read
    // one at a time and in order.
    const auto& message = view.messages[seen++];
    EXPECT_EQ(N(message.source).rfind("https://res.login/HTMLPage/index.html", 0), 0u) << N(message.source);
    return N(message.text.value_or(u"<not a string>"));
  }
};

TEST_F(HelperEngineTest, TheFirstPageLoadsThroughTheSecureSchemeShowsWhatItIsSentAndSendsTheClick) {
  LoginPages pages("zolt");
  ASSERT_TRUE(pages.view.webView);
  View& view = pages.view;
  EXPECT_EQ(N(view.webView->Source()), "https://res.login/HTMLPage/index.html#zolt");
  ASSERT_FALSE(view.starts.empty());
  EXPECT_EQ(N(view.starts.back().uri), "https://res.login/HTMLPage/index.html#zolt");
  std::size_t seen = 0;
  // Once this message is here the page's script is running, and only then does the test post to
  // it.
  EXPECT_EQ(pages.Next(seen), R"({"type":"initLogin"})");
  EXPECT_EQ(view.Run("window.isSecureContext"), "true");

  // "data" as the builders write it: the JSON text of the instructions.
  ASSERT_EQ(view.webView->PostWebMessageAsJson(
                uR"({"type":"modifyUI","data":"{\"setEditText\":\"ann@corp.kelmo.test\",\"setErrorText\":\"Wrong \\\"ID\\\" ✓\"}"})"),
            S_OK);
  EXPECT_EQ(view.Run("document.getElementById('account').value"), "\"ann@corp.kelmo.test\"");
  // The instructions are JSON inside a JSON string, so the quotes around ID are escaped twice on
  // the way in. Run gives its result as JSON text, which is why they are still escaped once here.
  EXPECT_EQ(view.Run("document.getElementById('error').textContent"), "\"Wrong \\\"ID\\\" ✓\"");

  view.Run("document.getElementById('login').click()");
  EXPECT_EQ(pages.Next(seen), R"({"type":"loginClick","data":{"phoneOrEmail":"ann@corp.kelmo.test","keepLogin":false}})");
}

TEST_F(HelperEngineTest, TheSsoWaitPagesButtonsSendTheirMessages) {
  LoginPages pages("sso_zolt");
  ASSERT_TRUE(pages.view.webView);
  std::size_t seen = 0;
  pages.view.Run("document.getElementById('ssoOpen').click()");
  EXPECT_EQ(pages.Next(seen), R"({"type":"ssoClick"})");
  pages.view.Run("document.getElementById('ssoOther').click()");
  EXPECT_EQ(pages.Next(seen), R"({"type":"ssoOtherAccountClick"})");
}

// At start the helper is taken when it is installed and windows go to the X
// display; otherwise the engine stays the headless one.
TEST_F(HelperEngineTest, TheHelperIsTakenAtStartOnlyWhenInstalledAndWithAnXDisplay) {
  testsupport::TempDir dir("helper-pick");
  const std::string plainFile = dir.Path() + "/KelmoWebViewHelper";
  // A file written this way has no execute permission: it exists but cannot be run, unlike the
  // missing path in the case before it.
  std::ofstream(plainFile) << "#!/bin/sh\n";
  const std::string beside = WebViewHelper::HelperBesideProgram();
  ASSERT_EQ(::access(beside.c_str(), X_OK), 0) << beside;
  struct Case {
    std::string program;
    bool x11;
    bool helper;
  };
  for (const Case& c : {Case{beside, true, true}, Case{dir.Path() + "/missing", true, false},
                        Case{plainFile, true, false}, Case{beside, false, false}}) {
    SCOPED_TRACE(c.program + (c.x11 ? " on the X display" : " without it"));
    // Each case starts with no environment maker, so one left by the case before cannot pass for
    // this case's choice.
    PW::SetEnvironmentMaker(nullptr);
    if (!c.x11) Platform::X11::Uninstall();
    EXPECT_EQ(WebViewHelper::UseHelperEngineIfInstalled(c.program), c.helper);
    // Helpers of earlier cases or tests may still be running, so only process ids absent from this
    // list count as started by the view below.
    const std::vector<pid_t> before = Descendants("KelmoWebViewHel");
    {
      View view;
      // An environment is expected in all four cases, also where the helper is not taken, since
      // the headless engine then provides it.
      EXPECT_TRUE(view.environment);
      std::size_t started = 0;
      for (pid_t pid : Descendants("KelmoWebViewHel"))
        started += std::find(before.begin(), before.end(), pid) == before.end();
      EXPECT_EQ(started, c.helper ? 1u : 0u);
    }
    if (!c.x11) {
      // Undoes the Uninstall above, as the tests that follow need the display.
      ASSERT_TRUE(Platform::X11::Install(s_desktop->Name()));
    }
  }
  // The last case ends without the helper, so it is chosen again for the tests that follow.
  WebViewHelper::UseHelperEngine(KD_WEBVIEW_HELPER);
}

TEST_F(HelperEngineTest, TheLocalSchemeServesItsFolderOnly) {
  LocalFolder local;
  View view;
  ASSERT_TRUE(view.webView);
  view.webView->SetVirtualHostNameToFolderMapping(u"res.login", Platform::FromNativePath(local.root),
                                                  PW::HostResourceAccessKind::DenyCors);
  // A step to the parent folder, the same step percent-encoded (%2e is a dot), a link that leads
  // out and a name that does not exist must all end in the same 404.
  for (const char* path : {"/../secret.txt", "/%2e%2e/secret.txt", "/link.txt", "/missing.html"}) {
    SCOPED_TRACE(path);
    const auto got = view.Go(std::string("https://res.login") + path);
    EXPECT_FALSE(got.isSuccess);
    EXPECT_EQ(got.httpStatusCode, 404);
    // Run answers in JSON, so an empty text arrives as two quote characters; any of the secret's
    // text would show here.
    EXPECT_EQ(view.Run("document.body ? document.body.innerText : ''"), "\"\"");
  }
}

}  // namespace
}  // namespace helpertest

namespace helpertest {
namespace {

// A windowless view is hosted as a windowed one: it loads and draws itself,
// forwarded mouse input is taken and dropped, and the cursor is the arrow.
TEST_F(HelperEngineTest, AWindowlessViewIsHostedAsAWindowedOne) {
  LocalFolder local;
  View view;
  ASSERT_TRUE(view.environment);
  std::shared_ptr<PW::CompositionController> composition;
  bool failed = false;
  ASSERT_EQ(view.environment->CreateCompositionController(nullptr, {}, [&](HRESULT hr, std::shared_ptr<PW::CompositionController> c) {
    EXPECT_EQ(hr, S_OK);
    composition = std::move(c);
    // Lets the wait below end when the callback comes without a controller; the assertion after it
    // then reports the failure.
    failed = !composition;
  }), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return composition || failed; }));
  ASSERT_TRUE(composition);
  auto controller = composition->AsController();
  ASSERT_TRUE(controller);
  auto webView = controller->CoreWebView();
  std::optional<PW::NavigationCompletedArgs> done;
  webView->AddNavigationCompleted([&](const PW::NavigationCompletedArgs& a) { done = a; });
  webView->SetVirtualHostNameToFolderMapping(u"res.login", Platform::FromNativePath(local.root),
                                             PW::HostResourceAccessKind::DenyCors);
  ASSERT_EQ(webView->Navigate(u"https://res.login/first.html"), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return done.has_value(); }));
  EXPECT_TRUE(done->isSuccess);

  EXPECT_EQ(composition->SendMouseInput(0x200 /* WM_MOUSEMOVE */, 0, 0, POINT{5, 5}), S_OK);
  // A key message is refused as an invalid argument, although mouse input is accepted and then
  // dropped.
  EXPECT_EQ(composition->SendMouseInput(0x100 /* WM_KEYDOWN */, 0, 0, POINT{5, 5}), E_INVALIDARG);
  uint32_t cursor = 0;
  EXPECT_EQ(composition->GetSystemCursorId(cursor), S_OK);
  EXPECT_EQ(cursor, 32512u);
  controller->Close();
  // The test still holds the composition object after Close, so its calls must fail cleanly: the
  // mouse move that gave S_OK above now gives E_FAIL.
  EXPECT_EQ(composition->AsController(), nullptr);
  EXPECT_EQ(composition->SendMouseInput(0x200, 0, 0, POINT{5, 5}), E_FAIL);
}

}  // namespace
}  // namespace helpertest
