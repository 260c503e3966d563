// The web view core with its controller manager on the headless engine:
// the controller's reports turned into handler calls, the load and post
// requests, re-creation after crashes and failed creations within the
// bound, releases during start-up, cookies and zoom.
#include <gtest/gtest.h>

#include <json/json.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/WebView/Engine.h"
#include "Platform/WebView/PageAgent.h"
#include "Platform/Window/MessageBox.h"
#include "Platform/Window/MessageQueue.h"
#include "Platform/Window/Window.h"
#include "testserver/harness/SuiteServer.h"
#include "testsupport/TempDir.h"
#include "webview/WebViewControllerManager.h"
#include "webview/WebViewCore.h"
#include "webview/WebViewGlobalSettings.h"
#include "webview/WebViewVisualController.h"
#include "webview/tests/CoreWindowStub.h"
#include "webview/tests/DefaultSettings.h"
#include "webview/tests/JsonEvents.h"

namespace WebViewAPI {
namespace {

using testing::Event;
using testing::Parse;

using Platform::Utf16ToUtf8;
using Platform::Utf8ToUtf16;
using testing::PumpUntil;
namespace PW = Platform::WebView;

// The log callback is a plain function pointer and can't carry a fixture, so the current test's
// list is reached through this global. While it is null, lines are dropped.
std::vector<std::string>* g_log = nullptr;

// Puts the numeric level in front of the text, which is why expected lines below begin with "4 ".
void CaptureLog(LOG_LEVEL level, const char16_t* text) {
  if (g_log) g_log->push_back(std::to_string(level) + " " + Utf16ToUtf8(text));
}

// Writes each handler call as one line into calls, in order of arrival, so a test can compare
// content and sequence together.
class Recorder : public IWebViewHandler {
 public:
  void OnNativeWVWndCreated(HWND window) override {
    native = window;
    calls.push_back("native");
  }
  void OnCookieGetCompleted(std::u16string list) override { calls.push_back("cookies " + Utf16ToUtf8(list)); }
  void OnLoadEnd(std::u16string url, int32_t code) override {
    calls.push_back("end " + Utf16ToUtf8(url) + " " + std::to_string(code));
  }
  void OnLoadError(int32_t kind, std::u16string text, std::u16string url) override {
    calls.push_back("error " + std::to_string(kind) + " " + Utf16ToUtf8(text) + " " + Utf16ToUtf8(url));
  }
  void OnBeforeResourceLoad(std::u16string url, std::map<std::u16string, std::u16string> headers) override {
    std::string line = "resource " + Utf16ToUtf8(url);
    // The map is sorted by name, so the headers appear in that order and not in the order they
    // were sent.
    for (const auto& [name, value] : headers) line += " [" + Utf16ToUtf8(name) + "=" + Utf16ToUtf8(value) + "]";
    calls.push_back(line);
  }
  void OnJSAlert(std::u16string url, std::u16string message, bool& result) override {
    calls.push_back("alert " + Utf16ToUtf8(url) + " " + Utf16ToUtf8(message));
    // The reference is the way back to the page's dialog: the value set here becomes the result in
    // the sender's record.
    result = answer;
  }
  void OnJSConfirm(std::u16string url, std::u16string message, bool& result) override {
    calls.push_back("confirm " + Utf16ToUtf8(url) + " " + Utf16ToUtf8(message));
    result = answer;
  }
  void OnPopupWindow(std::u16string url) override { calls.push_back("popup " + Utf16ToUtf8(url)); }
  void OnWebMessageReceived(std::u16string source, std::u16string message) override {
    calls.push_back("message " + Utf16ToUtf8(source) + " " + Utf16ToUtf8(message));
  }
  void OnOnWebCookiesSet(std::u16string value) override { calls.push_back("set-cookie " + Utf16ToUtf8(value)); }
  // Compares whole lines, so a call with other arguments doesn't count.
  bool Called(const std::string& call) const { return std::find(calls.begin(), calls.end(), call) != calls.end(); }
  int Count(const std::string& call) const { return static_cast<int>(std::count(calls.begin(), calls.end(), call)); }

  std::vector<std::string> calls;
  HWND native = nullptr;
  bool answer = false;
};

// SendMessageW returns after the window has handled the message, so the bytes need to live just
// for this call and the effects can be checked right after it. The size is in bytes and no
// terminator is added.
void SendCopy(HWND window, ULONG_PTR kind, const void* bytes, std::size_t size) {
  COPYDATASTRUCT data{kind, static_cast<DWORD>(size), const_cast<void*>(bytes)};
  SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
}

// The text kinds travel as UTF-16 with their terminating zero: "a=1;b=2;" has 8 characters and is
// sent as 9 * 2 = 18 bytes.
void SendText(HWND window, ULONG_PTR kind, const std::u16string& text) {
  SendCopy(window, kind, text.c_str(), (text.size() + 1) * sizeof(char16_t));
}

// Gives each test its own log list and data folder, and undoes the process-wide hooks afterwards:
// the log callback and the armed creation failures.
class WebViewCoreTest : public tstest::SuiteServer<> {
 protected:
  void SetUp() override {
    testing::UseDefaultSettings();
    Platform::Headless::TakeMessageBoxes();
    g_log = &m_log;
    InitLogInterface(&CaptureLog);
  }
  void TearDown() override {
    // The callback is removed before its target, the reverse of SetUp, so it isn't left installed
    // on a list that is about to go.
    InitLogInterface(nullptr);
    g_log = nullptr;
    // Armed failures belong to the engine and not to a test. Both stages are cleared here because
    // a failed ASSERT can leave a test before its own clean-up.
    PW::FailNextCreations(0, S_OK, 0);
    PW::FailNextCreations(1, S_OK, 0);
  }
  static std::u16string Auth(const std::string& path) { return Utf8ToUtf16(s_server->AuthOrigin("auth") + path); }
  bool Logged(const std::string& line) const { return std::find(m_log.begin(), m_log.end(), line) != m_log.end(); }
  // Some log lines arrive through posted messages, so waiting for them means pumping; Logged alone
  // looks at what is already there.
  bool WaitForLog(const std::string& line) {
    return PumpUntil([&] { return Logged(line); });
  }
  // A core with a live handler; ready once loaded.
  std::shared_ptr<WebViewCore> MakeCore(const std::shared_ptr<Recorder>& handler) {
    auto core = CreateWebViewCore();
    // The core doesn't keep the handler alive, so the test has to hold its own pointer for as long
    // as it expects calls.
    core->RegisterHandler(handler);
    // The folder is new for each test, which keeps browser data and the stored view mode from
    // carrying over.
    core->SetUDFPath(Platform::FromNativePath(m_dir.Path()));
    return core;
  }
  // The manager remembers the JSON text of the last load request under the core's message window,
  // so the request can be read without waiting for the view.
  Json::Value LastRequest(WebViewCore& core) {
    return Parse(core.GetControllerManager().LastRequest(core.GetMessageWnd()));
  }

  std::vector<std::string> m_log;
  testsupport::TempDir m_dir{"kd-core"};
};

TEST_F(WebViewCoreTest, ReportsOfTheControllerBecomeHandlerCalls) {
  // A byte 0xFF can't occur in UTF-8, so the message must be dropped whole. The literal also shows
  // the format: data is itself a string holding JSON, hence the doubled escapes.
  const std::string notUtf8 = "{\"message\":4,\"data\":\"{\\\"url\\\":\\\"\xff\\\"}\"}";
  // Unknown numbers, missing fields and unreadable text give no call. Error codes are translated
  // to a kind: 2 becomes 3, 9 becomes 4, 18 becomes 1. For a resource, the url field holds the
  // address on its first line, then one header per line with a tab before the value; "X-Empty" has
  // no tab and gets an empty value.
  struct Case {
    std::string json;
    std::string call;  // "" for none
  } cases[] = {
      {Event(4, R"({"url":"https://p.localhost/x"})"), "popup https://p.localhost/x"},
      {Event(42, R"({"url":"https://p.localhost/x"})"), ""},
      {Event(4, R"({"href":"https://p.localhost/x"})"), ""},
      {notUtf8, ""},
      {Event(1, R"j({"errorCode":2,"errorText":"(2)","failedUrl":"u"})j"), "error 3 (2) u"},
      {Event(1, R"j({"errorCode":9,"errorText":"(9)","failedUrl":"u"})j"), "error 4 (9) u"},
      {Event(1, R"j({"errorCode":18,"errorText":"(18)","failedUrl":"u"})j"), "error 1 (18) u"},
      {Event(8, R"({"url":"https://p.localhost/r\nAccept\ttext/html\nX-Empty"})"),
       "resource https://p.localhost/r [Accept=text/html] [X-Empty=]"},
  };
  auto handler = std::make_shared<Recorder>();
  auto core = MakeCore(handler);
  const HWND window = core->GetMessageWnd();
  for (const Case& c : cases) {
    // Emptied per case, so the comparison below also catches a surplus call.
    handler->calls.clear();
    SendCopy(window, kCopyLoadResult, c.json.data(), c.json.size());
    if (c.call.empty())
      EXPECT_TRUE(handler->calls.empty()) << c.json;
    else
      EXPECT_EQ(handler->calls, std::vector<std::string>{c.call}) << c.json;
  }

  // Cookie lists become the process-wide list; Set-Cookie values are passed on.
  handler->calls.clear();
  SendText(window, kCopyCookieList, u"a=1;b=2;");
  SendText(window, kCopySetCookie, u"s=1; Path=/");
  // A kind the window doesn't know; the exact comparison below shows that it leads to no call.
  SendText(window, 5, u"ignored");
  EXPECT_EQ(handler->calls, (std::vector<std::string>{"cookies a=1;b=2;", "set-cookie s=1; Path=/"}));
  // The list is stored as received, final semicolon included.
  EXPECT_EQ(WebViewGlobalSettings::GetInstance().GetCookieList(), u"a=1;b=2;");

  // Script dialogs: the handler's answer goes back into the record.
  handler->answer = true;
  // The handler agrees to everything, but types 2 and 3 alone reach it. Type 4 has no handler call
  // here, so its result stays false.
  for (int type : {2, 3, 4}) {
    ScriptDialogInfo info{type, u"https://p.localhost/", u"sure?", false};
    SendMessageW(window, kMsgScriptDialog, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.result, type != 4) << type;
  }
  // With a null lParam there is nothing to read or to write an answer to, and the window has to
  // cope with that.
  SendMessageW(window, kMsgScriptDialog, 0, 0);  // no record

  // A page's own entry replaces the built-in translation.
  std::vector<std::string> own;
  // The entry receives the inner data already parsed. Event number 0 is LOAD_END, so the message
  // below goes to this function and the handler must stay silent.
  core->RegisterCopyMessage(LOAD_END, [&](const SDKJson::Value& data) { own.push_back(data["url"].asString()); });
  handler->calls.clear();
  const std::string end = Event(0, R"({"url":"https://p.localhost/","httpCode":200})");
  SendCopy(window, kCopyLoadResult, end.data(), end.size());
  EXPECT_TRUE(handler->calls.empty());
  EXPECT_EQ(own, std::vector<std::string>{"https://p.localhost/"});
}

TEST_F(WebViewCoreTest, AHandlerDestroyedBeforeAnEventGetsNothing) {
  auto handler = std::make_shared<Recorder>();
  auto core = MakeCore(handler);
  std::weak_ptr<Recorder> weak = handler;
  handler.reset();
  // Proves that the core holds no owning reference; the rest of the test depends on it.
  ASSERT_TRUE(weak.expired());
  const std::string popup = Event(4, R"({"url":"u"})");
  SendCopy(core->GetMessageWnd(), kCopyLoadResult, popup.data(), popup.size());
  ScriptDialogInfo info{2, u"u", u"m", false};
  SendMessageW(core->GetMessageWnd(), kMsgScriptDialog, 0, reinterpret_cast<LPARAM>(&info));
  // With nobody to ask, the record keeps the false it was sent with.
  EXPECT_FALSE(info.result);
  // The native window is reported with no live handler: the core stays not ready.
  core->LoadUrl(u"about:blank", u"");
  auto& manager = core->GetControllerManager();
  // The wait looks at the controller, because core->IsReady() doesn't turn true here and waiting
  // for it would time out.
  ASSERT_TRUE(PumpUntil([&] {
    auto controller = manager.Find(core->GetMessageWnd());
    return controller && controller->IsWebViewReady() && !controller->IsCreating();
  }));
  EXPECT_FALSE(core->IsReady());
  EXPECT_EQ(core->GetWebViewNativeWnd(), nullptr);
}

TEST_F(WebViewCoreTest, LoadRequestsCarryTheParentHeadersAndCookie) {
  auto handler = std::make_shared<Recorder>();
  auto core = MakeCore(handler);
  core->LoadUrl(u"about:blank", u"X-A: 1");
  // The request is recorded during LoadUrl itself, before the view is ready.
  Json::Value request = LastRequest(*core);
  EXPECT_EQ(request["parent"].asInt64(), 0);  // before SetHwndParent
  EXPECT_EQ(request["msgWnd"].asInt64(), reinterpret_cast<intptr_t>(core->GetMessageWnd()));
  EXPECT_EQ(request["header"].asString(), "X-A: 1");
  EXPECT_TRUE(request["bIsAcceptDrops"].asBool());
  // Optional fields are left out of the request when unset, not sent empty.
  EXPECT_FALSE(request.isMember("externalWnd"));
  EXPECT_FALSE(request.isMember("cookie"));
  ASSERT_TRUE(PumpUntil([&] { return core->IsReady(); }));

  HWND parent = CreateWindowExW(0, u"STATIC", u"", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
  core->SetHwndParent(parent);
  core->SetExternalNativeWnd(parent);
  core->SetUseCacheLoad(true);
  // The blanks are there to be trimmed: "K = v; L=w" goes out as K=v;L=w.
  WebViewGlobalSettings::GetInstance().SetCookieList(u"K = v; L=w");
  core->LoadUrl(u"about:blank", u"");
  request = LastRequest(*core);
  EXPECT_EQ(request["parent"].asInt64(), reinterpret_cast<intptr_t>(parent));
  EXPECT_EQ(request["externalWnd"].asInt64(), reinterpret_cast<intptr_t>(parent));
  EXPECT_TRUE(request["bIsCache"].asBool());
  // The field is address;domain;list. No domain is set, so two semicolons meet after about:blank.
  EXPECT_EQ(request["cookie"].asString(), "about:blank;;K=v;L=w");
  EXPECT_EQ(WebViewCore::m_strOriginCookie, u"K=v;L=w");
  // The core still holds the window as its parent and external window, so it goes first.
  core.reset();
  DestroyWindow(parent);
}

TEST_F(WebViewCoreTest, SetCookieWithoutRememberKeepsTheSharedListButChangesTheDomain) {
  auto handler = std::make_shared<Recorder>();
  // Two cores show which cookie state is per process: what the first one sets has to turn up in
  // the second one's request.
  auto first = MakeCore(handler);
  auto second = MakeCore(handler);
  auto& settings = WebViewGlobalSettings::GetInstance();
  // The last argument asks to remember: list and domain go into the global settings unchanged.
  first->SetCookie(u"A=1; B=2", u"https://old.localhost/", u"old.localhost", true);
  EXPECT_EQ(settings.GetCookieList(), u"A=1; B=2");  // kept with its spaces
  EXPECT_EQ(settings.GetCookieDomain(), u"old.localhost");
  // Not remembered, so the settings keep the old list and domain. The trimmed C=3 goes to the
  // static m_strOriginCookie alone.
  first->SetCookie(u"C = 3", u"https://new.localhost/", u"new.localhost", false);
  EXPECT_EQ(WebViewCore::m_strOriginCookie, u"C=3");
  EXPECT_EQ(settings.GetCookieList(), u"A=1; B=2");
  EXPECT_EQ(settings.GetCookieDomain(), u"old.localhost");
  // Any core's next load re-applies the remembered list with the new domain.
  second->LoadUrl(u"about:blank", u"");
  // The parts come from different calls: the list A=1;B=2 from the remembered settings, the domain
  // from the latest SetCookie, although the settings still say old.localhost.
  EXPECT_EQ(LastRequest(*second)["cookie"].asString(), "about:blank;new.localhost;A=1;B=2");
  EXPECT_EQ(WebViewCore::m_strOriginCookie, u"A=1;B=2");
  // The load leaves the static m_strCookie empty.
  EXPECT_TRUE(WebViewCore::m_strCookie.empty());
}

TEST_F(WebViewCoreTest, LoadsPagesAndPassesOnTheirEvents) {
  PW::Page* page = nullptr;
  // Has to be in place before the load, since the engine takes the agent from this factory when a
  // page at that address comes up. The agent stands in for the page's script and hands out the
  // Page once it has loaded.
  PW::ScopedPageAgent agent(Auth("/login/device/mFail"), [&] {
    // A local struct can't use the test's variables directly, so it gets the address of page as a
    // member.
    struct Agent : PW::PageAgent {
      PW::Page** page;
      void OnLoaded(PW::Page& p) override { *page = &p; }
      std::optional<std::u16string> OnExecuteScript(PW::Page&, const std::u16string&) override {
        return u"\"Sign in\"";
      }
    };
    auto a = std::make_unique<Agent>();
    a->page = &page;
    return a;
  });
  auto handler = std::make_shared<Recorder>();
  auto core = MakeCore(handler);
  // Script before the core is ready is dropped.
  bool early = false;
  // The callback isn't kept for later: early is still false after the page has loaded.
  core->RunJavaScript(u"document.title", [&](bool, std::u16string) { early = true; });
  core->LoadUrl(Auth("/login/device/mFail"), u"");
  const std::string end = "end " + Utf16ToUtf8(Auth("/login/device/mFail")) + " 200";
  // Load end and the agent's OnLoaded are separate events, so both are awaited before page is
  // used.
  ASSERT_TRUE(PumpUntil([&] { return handler->Called(end) && page != nullptr; }));
  EXPECT_TRUE(core->IsReady());
  // The native window must be announced before anything else, as the handler needs it to place the
  // view.
  EXPECT_EQ(handler->calls.front(), "native");
  EXPECT_EQ(core->GetWebViewNativeWnd(), handler->native);
  EXPECT_FALSE(early);

  // The page posts JSON text with quotes and the handler gets the bare string. A script result, in
  // contrast, is passed on as JSON and keeps its quotes.
  page->PostWebMessage(u"\"hello\"");
  ASSERT_TRUE(PumpUntil([&] { return handler->Called("message " + Utf16ToUtf8(page->Url()) + " hello"); }));
  std::optional<std::u16string> title;
  core->RunJavaScript(u"document.title", [&](bool ok, std::u16string result) { title = ok ? result : u"failed"; });
  ASSERT_TRUE(PumpUntil([&] { return title.has_value(); }));
  EXPECT_EQ(*title, u"\"Sign in\"");

  // A post through the ready view reaches the server with its body.
  s_server->Control("DELETE", "/control/auth/requests");
  core->PostUrl(Auth("/login/device/mFail"), {{u"Content-Type", u"application/x-www-form-urlencoded"}}, u"a=1&b=");
  // The remembered request joins address, headers and body with tabs, so the three can be told
  // apart in one string.
  EXPECT_EQ(core->GetRequestUrl(),
            Auth("/login/device/mFail") + u"\tContent-Type=application/x-www-form-urlencoded\ta=1&b=");
  // Taken right after PostUrl with no pumping in between, so the next call to the handler is the
  // result of the post.
  const std::size_t before = handler->calls.size();
  ASSERT_TRUE(PumpUntil([&] { return handler->calls.size() > before; }));  // the post's load result
  const auto log = s_server->Control("GET", "/control/auth/requests?atLeast=1");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["method"], "POST");
  EXPECT_EQ(log[0]["headers"]["Content-Type"], "application/x-www-form-urlencoded") << log.dump();
}

TEST_F(WebViewCoreTest, ZoomIsSetToOneOnceWhenReady) {
  auto handler = std::make_shared<Recorder>();
  auto core = MakeCore(handler);
  core->LoadUrl(u"about:blank", u"");
  // The value doesn't matter: the core just notes that a zoom is due, and what it sets later is
  // 1.0.
  core->SetZoomFactor(2.0f);  // not ready yet: pending
  ASSERT_TRUE(PumpUntil([&] { return core->IsReady(); }));
  auto controller = core->GetControllerManager().Find(core->GetMessageWnd())->GetController();
  // IsReady() can turn true while the controller is still finishing its creation, so the end of
  // that is awaited before the zoom is touched.
  ASSERT_TRUE(PumpUntil([&] { return !core->GetControllerManager().Find(core->GetMessageWnd())->IsCreating(); }));
  // Changed on the engine's controller, past the core, so that a reset to 1.0 by the next load
  // becomes visible.
  controller->PutZoomFactor(3.0);
  core->LoadUrl(u"about:blank", u"");  // the pending zoom: 1.0
  EXPECT_EQ(controller->ZoomFactor(), 1.0);
  // The pending zoom was used up by the load before, so this 3.0 has to survive the next one.
  controller->PutZoomFactor(3.0);
  core->LoadUrl(u"about:blank", u"");  // only once
  EXPECT_EQ(controller->ZoomFactor(), 3.0);
  core->SetZoomFactor(2.0f);  // ready with a URL: 1.0 at once
  EXPECT_EQ(controller->ZoomFactor(), 1.0);
}

TEST_F(WebViewCoreTest, ACrashedPageIsRecreatedFiveTimesWithItsBoundsAndVisibility) {
  // Counts page loads, as each one ends in a crash. The factory makes a new agent per page, so the
  // counter lives outside them.
  int crashes = 0;
  PW::ScopedPageAgent agent(u"about:blank", [&] {
    struct Crasher : PW::PageAgent {
      int* crashes;
      void OnLoaded(PW::Page& page) override {
        ++*crashes;
        // A re-created view loads the same address and crashes again, which drives the core to its
        // bound without further help.
        page.CrashRenderProcess();
      }
    };
    auto a = std::make_unique<Crasher>();
    a->crashes = &crashes;
    return a;
  });
  HWND host = CreateWindowExW(0, u"STATIC", u"", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
  auto handler = std::make_shared<Recorder>();
  auto core = MakeCore(handler);
  core->SetExternalNativeWnd(host);
  // Set before there is a view, so the core has to keep both and apply them to the first view and
  // to its successors.
  core->PutBoundsWebView(RECT{5, 6, 105, 106});
  core->SetVisiblePageView(false);
  core->LoadUrl(u"about:blank", u"");
  ASSERT_TRUE(WaitForLog("4 [webview2][Process warning]Process retry five time,cancel"));
  // The first load and five re-creations crash, 1 + 5 = 6; the sixth crash is answered with the
  // log line in place of a new view.
  EXPECT_EQ(crashes, 6);
  EXPECT_EQ(handler->Count("native"), 6);  // the first view and five re-created ones
  auto& manager = core->GetControllerManager();
  // The count includes the last failure, which is no longer retried, hence 6 with a bound of five.
  EXPECT_EQ(manager.FailureCount(), 6);
  auto controller = manager.Find(core->GetMessageWnd());
  ASSERT_NE(controller, nullptr);  // the failed view stays
  EXPECT_EQ(controller->GetController()->Bounds().left, 5);
  EXPECT_EQ(controller->GetController()->Bounds().bottom, 106);
  EXPECT_FALSE(controller->GetController()->IsVisible());
  // A later load navigates it instead of making a new one.
  core->LoadUrl(u"about:blank", u"");
  // The pointer is the same, so the load went to the existing controller.
  EXPECT_EQ(manager.Find(core->GetMessageWnd()), controller);
  core.reset();
  DestroyWindow(host);
}

TEST_F(WebViewCoreTest, FailedCreations) {
  constexpr HRESULT kClassExists = static_cast<HRESULT>(0x80070578L);
  // The number in parentheses in a log line is 1 for a failed environment (stage 0) and 0 for a
  // failed controller (stage 1). controllerLeft tells whether the manager still has a controller
  // for the core once the line is written.
  struct Case {
    const char* name;
    int stage;
    HRESULT hr;
    int count;
    std::string log;
    bool controllerLeft;
  } cases[] = {
      {"E_ABORT", 0, E_ABORT, 1, "4 [webview2][VCreate Error]E_ABORT error when Create webview2(1) , no retry", false},
      {"unknown", 1, E_FAIL, 1, "4 [webview2][VCreate Error]Unknown error when Create webview2(0),Code 80004005 , no retry",
       false},
      {"a recoverable failure: re-created windowless", 1, kClassExists, 1,
       "4 [webview2]0x8007139F error when Create webview2(0), will retry", true},
      {"recoverable failures again and again: the same bound of five", 1, kClassExists, 100,
       "4 [webview2][Process warning]Process retry five time,cancel", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lines of the previous case would otherwise still be found by the wait below.
    m_log.clear();
    PW::FailNextCreations(c.stage, c.hr, c.count);
    auto handler = std::make_shared<Recorder>();
    auto core = MakeCore(handler);
    core->LoadUrl(u"about:blank", u"");
    ASSERT_TRUE(WaitForLog(c.log));
    auto controller = core->GetControllerManager().Find(core->GetMessageWnd());
    EXPECT_EQ(controller != nullptr, c.controllerLeft);
    if (c.count == 1 && c.controllerLeft) {
      // After one recoverable failure the retry succeeds with the windowless controller, so its
      // type is checked before waiting for it to get ready.
      EXPECT_NE(std::dynamic_pointer_cast<WebViewVisualController>(controller), nullptr);
      ASSERT_TRUE(PumpUntil([&] { return core->IsReady(); }));
    }
    // With 100 failures armed no retry can succeed, so the count runs to five retries and the
    // final refusal.
    if (c.count > 1) EXPECT_EQ(core->GetControllerManager().FailureCount(), 6);
    // Most of the 100 failures are still unused here and would hit the next creation.
    PW::FailNextCreations(c.stage, S_OK, 0);
  }
}

TEST_F(WebViewCoreTest, TheModeCacheChoosesTheWindowlessController) {
  const std::u16string folder = Platform::FromNativePath(m_dir.Path());
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    m_log.clear();
    // Written into the folder the core is about to use, and before the load, because the mode is
    // read when the controller is chosen.
    ASSERT_TRUE(WebViewVisualController::WriteModeConfig(folder, u"webviewmode", mode));
    auto handler = std::make_shared<Recorder>();
    auto core = MakeCore(handler);
    core->LoadUrl(u"about:blank", u"");
    auto controller = core->GetControllerManager().Find(core->GetMessageWnd());
    // Checked without pumping: the kind of controller is settled inside LoadUrl, while the log
    // line about the mode comes later by message.
    EXPECT_EQ(std::dynamic_pointer_cast<WebViewVisualController>(controller) != nullptr, mode == 1);
    ASSERT_TRUE(WaitForLog("4 [webview2][webview2mode]config value is " + std::to_string(mode)));
    ASSERT_TRUE(PumpUntil([&] { return core->IsReady(); }));
  }
}

TEST_F(WebViewCoreTest, AReleaseDuringStartUpWaitsForTheEndOfIt) {
  auto handler = std::make_shared<Recorder>();
  auto core = MakeCore(handler);
  auto& manager = core->GetControllerManager();
  core->LoadUrl(u"about:blank", u"");
  // Weak, so that the test doesn't keep the controller alive and can see when the manager lets go
  // of it.
  std::weak_ptr<WebViewController> starting = manager.Find(core->GetMessageWnd());
  ASSERT_TRUE(starting.lock()->IsCreating());
  core->ReleaseWebViewForClear(true);
  EXPECT_EQ(manager.Find(core->GetMessageWnd()), nullptr);
  // The engine still has callbacks outstanding for a view in creation, so the manager takes it out
  // of the lookup but keeps it in a list of retired ones until creation has ended.
  EXPECT_EQ(manager.RetiredCount(), 1u);
  EXPECT_FALSE(starting.expired());
  ASSERT_TRUE(PumpUntil([&] { return manager.RetiredCount() == 0; }));
  EXPECT_TRUE(starting.expired());

  // A ready view is closed at once; the next load makes a new one.
  core->LoadUrl(u"about:blank", u"");
  ASSERT_TRUE(PumpUntil([&] {
    auto c = manager.Find(core->GetMessageWnd());
    return c && !c->IsCreating();
  }));
  std::weak_ptr<WebViewController> ready = manager.Find(core->GetMessageWnd());
  core->ReleaseWebViewForClear(false);
  // No pumping is needed here: creation has ended, so the controller is destroyed inside the
  // release and doesn't pass through the retired list.
  EXPECT_TRUE(ready.expired());
  EXPECT_EQ(manager.RetiredCount(), 0u);
}

TEST_F(WebViewCoreTest, LogRecordsStillQueuedAreWrittenWhenTheCoreGoes) {
  auto handler = std::make_shared<Recorder>();
  auto core = MakeCore(handler);
  core->LoadUrl(u"about:blank", u"");  // posts the mode line
  core.reset();
  // Uses Logged and not WaitForLog: nothing pumps messages after the load, so the line can have
  // been written just by the core's own destruction.
  EXPECT_TRUE(Logged("4 [webview2][webview2mode]config value is 0"));
}

// Works on the manager directly and without the fixture, since requests that are rejected need
// neither a core nor the server.
TEST(WebViewControllerManager, MalformedRequestsCreateNothing) {
  // The same number as 4660 in the requests below (0x1234 = 4660), so a wrongly accepted request
  // would be found under this handle.
  const HWND msgWnd = reinterpret_cast<HWND>(static_cast<intptr_t>(0x1234));
  struct Case {
    const char* name;
    std::string request;
  } cases[] = {
      {"no msgWnd", R"({"url":"about:blank","parent":0,"bIsAcceptDrops":true})"},
      {"msgWnd a string", R"({"url":"about:blank","parent":0,"msgWnd":"4660","bIsAcceptDrops":true})"},
      {"url a number", R"({"url":1,"parent":0,"msgWnd":4660,"bIsAcceptDrops":true})"},
      {"no drop flag", R"({"url":"about:blank","parent":0,"msgWnd":4660})"},
      {"not JSON", "{"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WebViewControllerManager manager;
    // The same text goes through both entry points, so loads and posts are held to the same rules.
    // A rejected request must leave neither a controller nor a remembered text.
    manager.CreateOrNavigate(c.request, false);
    manager.PostRequest(c.request);
    EXPECT_EQ(manager.Find(msgWnd), nullptr);
    EXPECT_EQ(manager.LastRequest(msgWnd), "");
  }
  // A post needs no background colour.
  WebViewControllerManager manager;
  manager.PostRequest(R"({"url":"about:blank","parent":0,"msgWnd":4660,"bIsAcceptDrops":true,"contentData":"a=1"})");
  EXPECT_NE(manager.Find(msgWnd), nullptr);
  EXPECT_EQ(manager.LastRequest(msgWnd), "");  // posts are not remembered
  // The controller was left in the middle of its creation, so it is closed before the manager
  // goes.
  manager.CloseAndForget(msgWnd);
}

TEST_F(WebViewCoreTest, AHandlerMayDestroyItsCoreDuringAnEvent) {
  auto handler = std::make_shared<Recorder>();
  // Drops the last reference to the core from inside a call the core is making, so the core must
  // not touch its own members once the handler returns.
  struct Destroyer : Recorder {
    std::shared_ptr<WebViewCore>* core = nullptr;
    void OnLoadEnd(std::u16string, int32_t) override { core->reset(); }
  };
  auto destroyer = std::make_shared<Destroyer>();
  auto core = MakeCore(destroyer);
  // The address of the local pointer is handed over, so that the reset in the handler is what the
  // wait below observes.
  destroyer->core = &core;
  core->LoadUrl(Auth("/login/device/mFail"), u"");
  ASSERT_TRUE(PumpUntil([&] { return core == nullptr; }));
  // Whatever the engine still delivers for it finds nothing; another core
  // works on.
  auto next = CreateWebViewCore();
  next->RegisterHandler(handler);
  next->LoadUrl(u"about:blank", u"");
  ASSERT_TRUE(PumpUntil([&] { return next->IsReady(); }));
}

}  // namespace
}  // namespace WebViewAPI
