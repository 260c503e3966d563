// A living controller on the headless engine against the test
// authentication service: load results, cancelled back navigations,
// cookies reported and visited, script, web messages, dialogs, keys,
// a crashed page, and the page commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <json/json.h>

#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Tick.h"
#include "Platform/WebView/Engine.h"
#include "Platform/WebView/PageAgent.h"
#include "Platform/Window/Input.h"
#include "Platform/Window/Messages.h"
#include "Platform/Window/MessageQueue.h"
#include "Platform/Window/Window.h"
#include "Platform/Window/WindowPos.h"
#include "testserver/harness/SuiteServer.h"
#include "webview/WebViewController.h"
#include "webview/tests/CoreWindowStub.h"
#include "webview/tests/DefaultSettings.h"
#include "webview/tests/JsonEvents.h"
#include "webview/WebViewGlobalSettings.h"

namespace WebViewAPI {
namespace {

using testing::Parse;

using Platform::Utf16ToUtf8;
using Platform::Utf8ToUtf16;
namespace PW = Platform::WebView;

// A key goes down or up as input; this thread's key state follows once the
// message is taken.
void Hold(int key, bool down) {
  Platform::Input::PressKey(static_cast<UINT>(key), down);
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  // The high bit of the key state is set while the key is down.
  EXPECT_EQ((GetKeyState(key) & 0x8000) != 0, down);
}

using CoreWindow = testing::CoreWindowStub;
using testing::PumpUntil;

// Gives each test the same starting point on a server the suite shares: default settings, an empty
// request log and one account. Tests pair a CoreWindowStub, which collects what the controller
// sends, with a controller from Start or a probe whose handlers they call directly.
class WebViewControllerEventsTest : public tstest::SuiteServer<> {
 protected:
  void SetUp() override {
    // These settings belong to the process, so a proxy or cookie list left by an earlier test
    // would otherwise apply here too.
    testing::UseDefaultSettings();
    s_server->Control("DELETE", "/control/auth/requests");
    s_server->Control("POST", "/control/auth/seed",
                      tstest::json::parse(R"({"accounts":[{"id":"ann","email":"ann@corp.kelmo.test",
                                              "password":"pw-ann","userIdNo":"U100","domainId":"D1"}]})"));
  }
  static std::u16string Auth(const std::string& path) { return Utf8ToUtf16(s_server->AuthOrigin("auth") + path); }

  // A ready controller whose first page has loaded.
  std::shared_ptr<WebViewController> Start(CoreWindow& core, const std::u16string& url,
                                           const std::u16string& folder = u"C:\\udf-events") {
    // The folder is set before Create. Tests share the default one; a test that needs an empty
    // cookie store passes its own.
    auto controller = std::make_shared<WebViewController>();
    controller->SetUDFPath(folder);
    RECT bounds{0, 0, 10, 10};
    controller->Create(core.window, &bounds, url, 0, true, true, u"", u"");
    // Any load result will do, a failed load included. A start on about:blank would wait in vain,
    // because that page gives no result.
    EXPECT_TRUE(PumpUntil([&] { return !core.Texts(kCopyLoadResult).empty(); }));
    return controller;
  }
  // Counts from the creation of the core, so the page loaded by Start is number 1 and the first
  // load after it is number 2.
  bool WaitLoads(CoreWindow& core, std::size_t count) {
    return PumpUntil([&] { return core.Texts(kCopyLoadResult).size() >= count; });
  }
};

TEST_F(WebViewControllerEventsTest, LoadResultsNameTheLatestStartAndSkipAboutBlank) {
  CoreWindow core;
  auto controller = Start(core, Auth("/login/device/mFail"));
  auto loads = core.Texts(kCopyLoadResult);
  ASSERT_EQ(loads.size(), 1u);
  // There are two layers to parse: the outer object holds the message number, and its data is JSON
  // again, as text.
  Json::Value outer = Parse(loads[0]);
  EXPECT_EQ(outer["message"].asInt(), 0);
  ASSERT_TRUE(outer["data"].isString());  // the event object as compact text
  Json::Value data = Parse(outer["data"].asString());
  EXPECT_EQ(data["url"].asString(), Utf16ToUtf8(Auth("/login/device/mFail")));
  EXPECT_EQ(data["httpCode"].asInt(), 200);
  // The address has no space, so a space found here could only come from formatting.
  EXPECT_EQ(loads[0].find(' '), std::string::npos);
  EXPECT_TRUE(controller->GetController()->HasFocus());

  // A refused connection: message 1 with the error status.
  ASSERT_TRUE(controller->Navigate(u"http://127.0.0.1:1/nothing", u""));
  // The failed load is reported as a second result instead of being left out, so the count grows
  // just as for a page that loads.
  ASSERT_TRUE(WaitLoads(core, 2));
  outer = Parse(core.Texts(kCopyLoadResult)[1]);
  EXPECT_EQ(outer["message"].asInt(), 1);
  data = Parse(outer["data"].asString());
  EXPECT_EQ(data["errorCode"].asInt(), PW::kWebErrorCannotConnect);
  EXPECT_EQ(data["failedUrl"].asString(), "http://127.0.0.1:1/nothing");
  EXPECT_EQ(data["errorText"].asString(), "(12)");

  // about:blank gives no load result; the next real page does.
  ASSERT_TRUE(controller->Navigate(u"about:blank", u""));
  ASSERT_TRUE(controller->Navigate(Auth("/login/device/mFail"), u""));
  ASSERT_TRUE(WaitLoads(core, 3));
  // Exactly 3, made up of the first page, the refused connection and this page, so about:blank
  // added none.
  EXPECT_EQ(core.Texts(kCopyLoadResult).size(), 3u);
  EXPECT_NE(core.Texts(kCopyLoadResult)[2].find("mFail"), std::string::npos);
}

// Reaches the handlers the engine calls, for URIs no test host can serve.
struct EventsProbe : WebViewController {
  // The handler leaves its decision in the caller's args, so a test can read it as soon as the
  // call returns.
  void Starting(PW::NavigationStartingArgs& args) { OnNavigationStarting(args); }
  void Key(PW::AcceleratorKeyPressedArgs& args) { OnAcceleratorKeyPressed(args); }
};

// Both the kind and the address have to match. The blank address must be equal as a whole, so
// about:blank#top goes through, while the logout address also matches with a query behind it. The
// same addresses opened as a new document, or logout reloaded, are not cancelled.
TEST_F(WebViewControllerEventsTest, OnlyBackOrForwardToAboutBlankOrLogoutIsCancelled) {
  struct Case {
    const char16_t* uri;
    PW::NavigationKind kind;
    bool cancelled;
  } cases[] = {
      {u"about:blank", PW::NavigationKind::BackOrForward, true},
      {u"https://id.example.com/logout/m?x=1", PW::NavigationKind::BackOrForward, true},
      {u"about:blank#top", PW::NavigationKind::BackOrForward, false},
      {u"https://id.example.com/login/m", PW::NavigationKind::BackOrForward, false},
      {u"about:blank", PW::NavigationKind::NewDocument, false},
      {u"https://id.example.com/logout/m", PW::NavigationKind::NewDocument, false},
      {u"https://id.example.com/logout/m", PW::NavigationKind::Reload, false},
  };
  CoreWindow core;
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.uri));
    // A new probe for each row, closed at its end, so no row sees the state of another.
    EventsProbe probe;
    probe.Create(core.window, nullptr, u"", 0, false, false, u"", u"");  // no URL needed: the handler is called directly
    PW::NavigationStartingArgs args;
    args.uri = c.uri;
    args.kind = c.kind;
    probe.Starting(args);
    EXPECT_EQ(args.cancel, c.cancelled);
    probe.Close();
  }
}

TEST_F(WebViewControllerEventsTest, ALiveBackNavigationToAboutBlankIsCancelledAndLogged) {
  CoreWindow core;
  auto controller = Start(core, Auth("/login/device/mFail"));
  auto webView = controller->GetWrapper()->GetWebView();
  // Counted by a handler of the test's own, because about:blank gives no load result that
  // WaitLoads could wait for.
  int completed = 0;
  webView->AddNavigationCompleted([&](const PW::NavigationCompletedArgs&) { ++completed; });
  ASSERT_TRUE(controller->Navigate(u"about:blank", u""));
  ASSERT_TRUE(PumpUntil([&] { return completed == 1; }));
  EXPECT_EQ(webView->Source(), u"about:blank");  // a new navigation to it is not cancelled
  ASSERT_TRUE(controller->Navigate(Auth("/login/device/mFail"), u""));
  ASSERT_TRUE(PumpUntil([&] { return completed == 2; }));
  // The call itself succeeds; the cancelling happens later, when the navigation starts.
  ASSERT_EQ(webView->GoBack(), S_OK);
  // A cancelled navigation raises a completion too: blank page, login page and this one make 3.
  ASSERT_TRUE(PumpUntil([&] { return completed == 3; }));
  // The view stays on the page it was on.
  EXPECT_EQ(webView->Source(), Auth("/login/device/mFail"));
  // The log record is posted to the core window, so it may arrive after the completion and has to
  // be pumped for.
  ASSERT_TRUE(PumpUntil([&] { return !core.logs.empty(); }));
  EXPECT_EQ(core.logs.back(), u"Cancelled back/forward navigation (all): about:blank");
  // One result from Start and one from the return to the login page; neither the visit to
  // about:blank nor the cancelled step back adds any.
  EXPECT_EQ(core.Texts(kCopyLoadResult).size(), 2u);  // the cancelled load of about:blank is not reported
}

TEST_F(WebViewControllerEventsTest, SetCookieHeadersAndCookieVisits) {
  CoreWindow core;
  // A folder of its own, so that cookies of other tests cannot spoil the check for an empty store.
  auto controller = Start(core, Auth("/login/device/mFail"), u"C:\\udf-events-cookies");
  // No cookies yet.
  controller->VisitCookie(Auth("/"));
  // The answer to VisitCookie arrives as a message to the core, not as a return value, so it has
  // to be waited for.
  ASSERT_TRUE(PumpUntil([&] { return !core.Texts(kCopyCookieList).empty(); }));
  // An empty store is answered with this text, so the core gets a reply in that case too.
  EXPECT_EQ(core.Texts(kCopyCookieList)[0], "No cookies found.");

  // Each Set-Cookie header of the sign-in's redirect reaches the core as kind 6.
  // The body's terminating zero lands in an empty last field.
  ASSERT_TRUE(controller->Post(Auth("/login/device/application"), "loginParam=ann&password=pw-ann&",
                               u"Content-Type: application/x-www-form-urlencoded"));
  // Result 2 is the page the sign-in ends on, so the redirect with its cookies has been received
  // by then.
  ASSERT_TRUE(WaitLoads(core, 2));
  auto setCookies = core.Texts(kCopySetCookie);
  ASSERT_GE(setCookies.size(), 4u);
  // The order of the headers is not fixed here, so each name is looked for anywhere in the list.
  // The = keeps a longer name with the same beginning from matching.
  for (const char* name : {"KD_SES=", "KD_SCHK=", "kelmo_ses=", "KELMO_RE_LOC="})
    EXPECT_TRUE(std::any_of(setCookies.begin(), setCookies.end(),
                            [&](const std::string& c) { return c.rfind(name, 0) == 0; }))
        << name;

  controller->VisitCookie(Auth("/"));
  // Each visit adds one list, so waiting for the next count tells the new answer from the earlier
  // ones.
  ASSERT_TRUE(PumpUntil([&] { return core.Texts(kCopyCookieList).size() == 2; }));
  const std::string signedIn = core.Texts(kCopyCookieList)[1];
  EXPECT_NE(signedIn.find("KD_SES="), std::string::npos) << signedIn;
  // The list is name=value pairs, each closed by a semicolon and with no space between them, as in
  // "other=1;".
  EXPECT_EQ(signedIn.find(' '), std::string::npos);
  EXPECT_EQ(signedIn.back(), ';');

  // A login-id list without an expiry is left out; with one it is listed.
  controller->DeleteCookies();
  // Cookies are put straight into the store from here on, so the test controls their expiry, which
  // the server would otherwise choose.
  auto manager = controller->GetWrapper()->GetCookieManager();
  const std::u16string host = u"auth.kelmo.localhost";
  // No expiry is set, which makes it a session cookie.
  auto session = manager->CreateCookie(u"KELMO_LOGIN_ID_LIST", u"s", host, u"/");
  manager->AddOrUpdateCookie(session);
  manager->AddOrUpdateCookie(manager->CreateCookie(u"other", u"1", host, u"/"));
  controller->VisitCookie(Auth("/"));
  ASSERT_TRUE(PumpUntil([&] { return core.Texts(kCopyCookieList).size() == 3; }));
  // Equality shows two things at once: the sign-in cookies were deleted, and the login-id list was
  // left out.
  EXPECT_EQ(core.Texts(kCopyCookieList)[2], "other=1;");
  // Seconds since 1970. Storing the cookie again under the same name, domain and path replaces the
  // session one.
  session.expires = 4102444800.0;  // 2100
  manager->AddOrUpdateCookie(session);
  // With one cookie left, the expected text does not depend on the order of the list.
  manager->DeleteCookies(u"other", Auth("/"));
  controller->VisitCookie(Auth("/"));
  ASSERT_TRUE(PumpUntil([&] { return core.Texts(kCopyCookieList).size() == 4; }));
  EXPECT_EQ(core.Texts(kCopyCookieList)[3], "KELMO_LOGIN_ID_LIST=s;");

  controller->DeleteCookies();
  controller->VisitCookie(Auth("/"));
  // The login-id list with an expiry would be shown if it were still there, so this answer means
  // it was deleted as well.
  ASSERT_TRUE(PumpUntil([&] { return core.Texts(kCopyCookieList).size() == 5; }));
  EXPECT_EQ(core.Texts(kCopyCookieList)[4], "No cookies found.");
}

TEST_F(WebViewControllerEventsTest, ScriptMessagesDialogsAndACrash) {
  // Set by the agent once the page has loaded; through it the test plays the part of the page.
  PW::Page* current = nullptr;
  std::vector<std::u16string> toPage;
  // Registered before Start, so that the first load of this address already finds the agent.
  PW::ScopedPageAgent agent(Auth("/login/device/mFail"), [&] {
    struct Agent : PW::PageAgent {
      // A local class cannot use the variables of the function around it, so it is given pointers
      // to them.
      PW::Page** current;
      std::vector<std::u16string>* toPage;
      void OnLoaded(PW::Page& page) override { *current = &page; }
      void OnWebMessage(PW::Page&, const std::u16string& json) override { toPage->push_back(json); }
      std::optional<std::u16string> OnExecuteScript(PW::Page&, const std::u16string& script) override {
        if (script == u"document.title") return u"\"Sign in\"";
        // No value means the page has no answer for the script, which the caller sees as null.
        return std::nullopt;
      }
    };
    auto a = std::make_unique<Agent>();
    a->current = &current;
    a->toPage = &toPage;
    return a;
  });
  CoreWindow core;
  auto controller = Start(core, Auth("/login/device/mFail"));
  ASSERT_NE(current, nullptr);

  std::vector<std::pair<bool, std::u16string>> results;
  controller->RunJavaScript(u"document.title", [&](bool ok, const std::u16string& r) { results.push_back({ok, r}); });
  controller->RunJavaScript(u"1+1", nullptr);  // no callback: nothing to call
  controller->RunJavaScript(u"other()", [&](bool ok, const std::u16string& r) { results.push_back({ok, r}); });
  // Three scripts but two results, because the one without a callback has nowhere to report.
  ASSERT_TRUE(PumpUntil([&] { return results.size() == 2; }));
  EXPECT_EQ(results[0], std::make_pair(true, std::u16string(u"\"Sign in\"")));
  // A script the page gives no answer to still counts as run: the flag is true and the result is
  // JSON null.
  EXPECT_EQ(results[1], std::make_pair(true, std::u16string(u"null")));

  // Host to page, both forms; page to host: only string messages, with the page's origin.
  controller->PostWebMessageAsJson(u"{\"a\":1}");
  controller->PostWebMessageAsString(u"hi");
  ASSERT_TRUE(PumpUntil([&] { return toPage.size() == 2; }));
  // The JSON form arrives unchanged, while the string form is encoded first, so hi arrives with
  // quotes around it.
  EXPECT_EQ(toPage, (std::vector<std::u16string>{u"{\"a\":1}", u"\"hi\""}));
  std::vector<std::pair<std::u16string, std::u16string>> fromPage;
  controller->SetWebMessageCallback([&](const std::u16string& source, const std::u16string& text) {
    fromPage.push_back({source, text});
  });
  // Posted ahead of the string message, so once that one has arrived a single entry shows the
  // object was dropped.
  current->PostWebMessage(u"{\"not\":\"a string\"}");
  current->PostWebMessage(u"\"done\"");
  ASSERT_TRUE(PumpUntil([&] { return !fromPage.empty(); }));
  ASSERT_EQ(fromPage.size(), 1u);
  // The callback gets the decoded string, without the JSON quotes.
  EXPECT_EQ(fromPage[0].second, u"done");
  EXPECT_EQ(Utf16ToUtf8(fromPage[0].first).rfind(Utf16ToUtf8(Auth("/login/device/mFail")), 0), 0u);

  // Dialogs: alert and confirm go to the core, which decides; a prompt is never accepted.
  struct Dialog {
    // Type is the number the core is given: 2 for an alert, 3 for a confirm. The prompt row has
    // the core willing to accept, so its refusal must come from the controller.
    PW::ScriptDialogKind kind;
    bool coreAccepts;
    int type;  // 0: not shown to the core
    bool accepted;
  } dialogs[] = {
      {PW::ScriptDialogKind::Alert, true, 2, true},
      {PW::ScriptDialogKind::Confirm, false, 3, false},
      {PW::ScriptDialogKind::Confirm, true, 3, true},
      {PW::ScriptDialogKind::Prompt, true, 0, false},
  };
  for (const auto& d : dialogs) {
    SCOPED_TRACE(d.type);
    // Emptied for each row, so the size check below counts this dialog alone.
    core.dialogs.clear();
    core.acceptDialogs = d.coreAccepts;
    // Empty until the page is answered, which keeps a refusal apart from no answer yet.
    std::optional<bool> answer;
    current->ShowDialog(d.kind, u"sure?", [&](bool ok, std::u16string) { answer = ok; });
    // A prompt has to be answered as well, though the core never sees it, or the page would go on
    // waiting.
    ASSERT_TRUE(PumpUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, d.accepted);
    ASSERT_EQ(core.dialogs.size(), d.type == 0 ? 0u : 1u);
    if (d.type != 0) {
      EXPECT_EQ(core.dialogs[0].type, d.type);
      EXPECT_EQ(core.dialogs[0].message, u"sure?");
      EXPECT_EQ(Utf16ToUtf8(core.dialogs[0].uri).rfind(Utf16ToUtf8(Auth("/login/device/mFail")), 0), 0u);
    }
  }

  // A crashed page asks the core to re-create the browser.
  current->CrashRenderProcess();
  // The crash is reported through the core's message window, so it is pumped for like the other
  // events.
  ASSERT_TRUE(PumpUntil([&] {
    return core.Has(kMsgProcessFailed);
  }));

  // After Close no handler is left and commands do nothing.
  auto webView = controller->GetWrapper()->GetWebView();
  // The web view was fetched beforehand and is held by the test, so its handlers can still be
  // counted after the controller has let go.
  controller->Close();
  EXPECT_EQ(webView->HandlerCount(), 0u);
  EXPECT_FALSE(controller->Navigate(Auth("/"), u""));
  EXPECT_FALSE(controller->Post(Auth("/"), "a=1", u""));
  // The callback must not run here, not even to report a failure.
  controller->RunJavaScript(u"document.title", [&](bool, const std::u16string&) { ADD_FAILURE(); });
}

TEST_F(WebViewControllerEventsTest, PostSendsTheBodyWithItsZeroAndGetWithHeadersNeedsFive) {
  CoreWindow core;
  auto controller = Start(core, Auth("/login/device/mFail"));
  // Drops the request of the first page, so the log below holds exactly the three that follow.
  s_server->Control("DELETE", "/control/auth/requests");
  // The body "k=v" is 3 bytes and goes out with its terminating zero, which gives the
  // Content-Length of 4 below.
  ASSERT_TRUE(controller->Post(Auth("/login/device/mFail"), "k=v", u"Content-Type: text/plain"));
  // Each load is finished before the next begins, so the log keeps this order and no navigation
  // replaces another.
  ASSERT_TRUE(WaitLoads(core, 2));
  // Headers of 5 characters, the shortest text that is sent.
  ASSERT_TRUE(controller->Navigate(Auth("/login/device/mFail"), u"X-K:1"));
  ASSERT_TRUE(WaitLoads(core, 3));
  // At 4 characters the header text is ignored, yet the page is still requested and loads.
  ASSERT_TRUE(controller->Navigate(Auth("/login/device/mFail"), u"X: 1"));
  ASSERT_TRUE(WaitLoads(core, 4));
  auto log = s_server->Control("GET", "/control/auth/requests?atLeast=3");
  ASSERT_EQ(log.size(), 3u) << log.dump();
  EXPECT_EQ(log[0]["method"], "POST");
  EXPECT_EQ(log[0]["headers"]["Content-Length"], "4") << log.dump();
  EXPECT_TRUE(log[1]["headers"].contains("X-K"));
  EXPECT_FALSE(log[2]["headers"].contains("X"));
}

// Three combinations are passed on: Ctrl+W without Shift as WM_KEYDOWN, and Escape pressed or F4
// with Alt as WM_SYSKEYDOWN. A release or a missing modifier posts nothing.
TEST_F(WebViewControllerEventsTest, AcceleratorKeysArePostedToTheNativeWindow) {
  struct Case {
    const char* name;
    PW::KeyEventKind kind;
    UINT key;
    // Modifiers are not part of the event's args, so they are really pressed and the handler finds
    // them in the key state.
    std::vector<int> held;
    UINT posted;  // 0: nothing
  } cases[] = {
      {"ctrl+W", PW::KeyEventKind::KeyDown, 0x57, {VK_CONTROL}, WM_KEYDOWN},
      {"ctrl+shift+W", PW::KeyEventKind::KeyDown, 0x57, {VK_CONTROL, VK_SHIFT}, 0},
      {"W alone", PW::KeyEventKind::KeyDown, 0x57, {}, 0},
      {"escape", PW::KeyEventKind::KeyDown, VK_ESCAPE, {}, WM_SYSKEYDOWN},
      {"escape released", PW::KeyEventKind::KeyUp, VK_ESCAPE, {}, 0},
      {"alt+F4", PW::KeyEventKind::SystemKeyDown, VK_F4, {VK_MENU}, WM_SYSKEYDOWN},
      {"F4 alone", PW::KeyEventKind::KeyDown, VK_F4, {}, 0},
  };
  CoreWindow core;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EventsProbe probe;
    probe.Create(core.window, nullptr, u"", 0, false, false, u"", u"");
    // Key input goes to the window with the focus, so the modifiers pressed next arrive at this
    // thread's window.
    SetFocus(probe.GetNativeWnd());
    for (int key : c.held) Hold(key, true);
    PW::AcceleratorKeyPressedArgs args;
    args.kind = c.kind;
    args.virtualKey = c.key;
    // A recognisable value, to show that lParam is handed on unchanged.
    args.keyEventLParam = 0x1234;
    probe.Key(args);
    // The key is posted to the native window but not marked as handled, even for the combinations
    // that are passed on.
    EXPECT_FALSE(args.handled);
    MSG msg{};
    // Has to come before the modifiers are released, because Hold empties the queue and would take
    // the posted message with it. The range from WM_KEYDOWN to WM_SYSKEYDOWN covers both messages
    // expected here.
    const bool got = PeekMessageW(&msg, probe.GetNativeWnd(), WM_KEYDOWN, WM_SYSKEYDOWN, PM_REMOVE);
    // Released ahead of the checks, so the next row starts with no key held.
    for (int key : c.held) Hold(key, false);
    EXPECT_EQ(got, c.posted != 0);
    if (got) {
      EXPECT_EQ(msg.message, c.posted);
      EXPECT_EQ(msg.wParam, c.key);
      EXPECT_EQ(msg.lParam, 0x1234);
    }
    probe.Close();
  }
}

}  // namespace
}  // namespace WebViewAPI
