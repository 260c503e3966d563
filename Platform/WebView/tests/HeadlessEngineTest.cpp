// The headless engine against the test authentication service: navigation
// with headers and bodies, redirects, cookies, challenges of the server and
// of tinyproxy, the virtual host, and page agents playing a page's script.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "Platform/Composition/Composition.h"
#include "Platform/Gdi/Icons.h"
#include "Platform/Text/CodePage.h"
#include "Platform/WebView/Engine.h"
#include "Platform/WebView/PageAgent.h"
#include "Platform/Window/MessageQueue.h"
#include "Platform/Window/Window.h"
#include "Platform/Window/tests/PumpUntil.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Win32/Tick.h"
#include "testserver/harness/SuiteServer.h"
#include "testsupport/Servers.h"
#include "testsupport/TempDir.h"

namespace Platform::WebView {
namespace {

using tstest::json;

std::u16string W(const std::string& text) { return Utf8ToUtf16(text); }
std::string N(const std::u16string& text) { return Utf16ToUtf8(text); }

using WindowTest::PumpUntil;

// One view of a fresh environment, with every event recorded.
struct View {
  std::shared_ptr<Environment> environment;
  std::shared_ptr<Controller> controller;
  std::shared_ptr<WebView> webView;
  std::vector<NavigationStartingArgs> starts;
  std::vector<NavigationCompletedArgs> completions;
  std::vector<WebResourceResponseReceivedArgs> responses;
  std::vector<WebMessageReceivedArgs> messages;
  std::vector<BasicAuthenticationRequestedArgs> challenges;
  std::vector<ProcessFailedArgs> failures;
  std::function<void(NavigationStartingArgs&)> onStart;
  std::function<void(BasicAuthenticationRequestedArgs&)> onChallenge;

  // Both creations report through callbacks, so PumpUntil runs the message loop until the field is
  // filled. A constructor cannot use the ASSERT macros, which return; it notes the failure and
  // leaves early, with webView still null. The default folder is the same for every View that
  // names none, which the cookie tests rely on.
  explicit View(const std::u16string& arguments = u"", const std::u16string& folder = u"C:\\udf-a",
                bool inPrivate = false) {
    EnvironmentOptions options;
    options.additionalBrowserArguments = arguments;
    options.language = u"en-US";
    HRESULT hr = CreateEnvironment(u"", folder, options, [&](HRESULT result, std::shared_ptr<Environment> e) {
      EXPECT_EQ(result, S_OK);
      environment = std::move(e);
    });
    EXPECT_EQ(hr, S_OK);
    EXPECT_TRUE(PumpUntil([&] { return environment != nullptr; }));
    if (!environment) return;
    ControllerOptions controllerOptions;
    controllerOptions.isInPrivateModeEnabled = inPrivate;
    environment->CreateController(nullptr, controllerOptions, [&](HRESULT result, std::shared_ptr<Controller> c) {
      EXPECT_EQ(result, S_OK);
      controller = std::move(c);
    });
    EXPECT_TRUE(PumpUntil([&] { return controller != nullptr; }));
    if (!controller) return;
    webView = controller->CoreWebView();
    // The handlers hold this, so a View must stay where it was built; a copy would have its events
    // recorded in the first object. The hook runs before the push, so starts keeps the arguments
    // with the cancel flag the hook set.
    webView->AddNavigationStarting([this](NavigationStartingArgs& a) {
      if (onStart) onStart(a);
      starts.push_back(a);
    });
    webView->AddNavigationCompleted([this](const NavigationCompletedArgs& a) { completions.push_back(a); });
    webView->AddWebResourceResponseReceived([this](const WebResourceResponseReceivedArgs& a) { responses.push_back(a); });
    webView->AddWebMessageReceived([this](const WebMessageReceivedArgs& a) { messages.push_back(a); });
    webView->AddProcessFailed([this](const ProcessFailedArgs& a) { failures.push_back(a); });
    // Same order as for starts: the hook answers or cancels first, and the recorded copy shows the
    // outcome.
    webView->AddBasicAuthenticationRequested([this](BasicAuthenticationRequestedArgs& a) {
      if (onChallenge) onChallenge(a);
      challenges.push_back(a);
    });
  }
  ~View() {
    // NothingRunsAfterClose has closed the controller by the time it gets here, so Close must bear
    // a second call.
    if (controller) controller->Close();
  }

  // Waits for the next completion after those already seen.
  const NavigationCompletedArgs& Load(const std::function<HRESULT()>& start) {
    const std::size_t before = completions.size();
    EXPECT_EQ(start(), S_OK);
    EXPECT_TRUE(PumpUntil([&] { return completions.size() > before; }));
    // Static, so that the reference returned after a timeout still points at a living object.
    static NavigationCompletedArgs none;
    return completions.size() > before ? completions.back() : none;
  }
  const NavigationCompletedArgs& Go(const std::string& url) {
    return Load([&] { return webView->Navigate(W(url)); });
  }

  // Turns the asynchronous cookie query into a plain call. The done flag ends the wait, not the
  // list, because an empty jar is a valid answer.
  std::vector<WebCookie> Cookies(const std::string& url) {
    std::vector<WebCookie> out;
    bool done = false;
    webView->GetCookieManager()->GetCookies(W(url), [&](HRESULT hr, std::vector<WebCookie> list) {
      EXPECT_EQ(hr, S_OK);
      out = std::move(list);
      done = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return done; }));
    return out;
  }
};

class HeadlessEngineTest : public tstest::SuiteServer<> {
 protected:
  // Runs before each test. The sign-in tests post this id and password, once in a request body and
  // once through a page's form, so a change here must be made there too.
  void SetUp() override {
    s_server->Control("POST", "/control/auth/seed",
                      json::parse(R"({"accounts":[{"id":"ann","email":"ann@corp.kelmo.test","password":"pw-ann",
                                      "userIdNo":"U100","domainId":"D1"}]})"));
  }
  static std::string Auth(const std::string& path) { return s_server->AuthOrigin("auth") + path; }
  // The service's log of requests. A test that counts entries or reads entry 0 sends DELETE to the
  // same path first, so that only its own requests are in it.
  static json Requests() { return s_server->Control("GET", "/control/auth/requests"); }
};

TEST_F(HeadlessEngineTest, TheEngineRunsAndAForeignBrowserFolderIsRefused) {
  EXPECT_TRUE(IsEngineAvailable());
  bool called = false;
  // A browser folder of one's own is refused by the return value, with no environment created and
  // no callback.
  EXPECT_EQ(CreateEnvironment(u"C:\\Users\\ann\\browser", u"", {}, [&](HRESULT, std::shared_ptr<Environment>) {
              called = true;
            }),
            kEngineMissing);
  EnvironmentOptions smuggled;
  // The space after the proxy address starts a second switch. The whole argument string is then
  // refused, not cut down to its first part.
  smuggled.additionalBrowserArguments = u"--proxy-server=http://h:1 --switch";
  EXPECT_EQ(CreateEnvironment(u"", u"", smuggled, [&](HRESULT, std::shared_ptr<Environment>) { called = true; }),
            E_INVALIDARG);
  EXPECT_FALSE(called);
}

TEST_F(HeadlessEngineTest, InjectedCreationFailuresArriveInTheCompletions) {
  // The first argument picks what fails, 0 an environment and 1 a controller as used below; then
  // come the error to report and the number of creations it hits.
  FailNextCreations(0, static_cast<HRESULT>(0x8007139FL), 1);
  HRESULT seen = S_OK;
  bool done = false;
  ASSERT_EQ(CreateEnvironment(u"", u"", {}, [&](HRESULT hr, std::shared_ptr<Environment> e) {
              seen = hr;
              EXPECT_EQ(e, nullptr);
              done = true;
            }),
            S_OK);
  EXPECT_FALSE(done);  // a completion, never inside the call
  ASSERT_TRUE(PumpUntil([&] { return done; }));
  EXPECT_EQ(seen, static_cast<HRESULT>(0x8007139FL));

  View view;
  // Set only after the View is built: its constructor creates a controller too and would have used
  // up the single fault.
  FailNextCreations(1, E_FAIL, 1);
  std::vector<HRESULT> results;
  for (int i = 0; i < 2; ++i)
    view.environment->CreateController(nullptr, {}, [&](HRESULT hr, std::shared_ptr<Controller> c) {
      results.push_back(hr);
      // A controller comes exactly when the result is S_OK; a failed creation hands over null.
      EXPECT_EQ(c == nullptr, hr != S_OK);
      if (c) c->Close();
    });
  ASSERT_TRUE(PumpUntil([&] { return results.size() == 2; }));
  EXPECT_EQ(results, (std::vector<HRESULT>{E_FAIL, S_OK}));  // the fault was used up
}

TEST_F(HeadlessEngineTest, GetWithHeadersAndPostedFormAreSentAsGiven) {
  View view;
  // Empties the log, so that the size of 1 checked below counts this navigation alone.
  s_server->Control("DELETE", "/control/auth/requests");
  // Extra headers go in as one string, a "Name: value" pair each, parted by CRLF and with none
  // needed at the end.
  auto request = view.environment->CreateWebResourceRequest(W(Auth("/login/device/mFail")), u"GET", "",
                                                            u"X-Kd-Probe: one\r\nX-Kd-Other: two");
  const auto& got = view.Load([&] { return view.webView->NavigateWithWebResourceRequest(request); });
  EXPECT_TRUE(got.isSuccess);
  EXPECT_EQ(got.httpStatusCode, 200);
  json log = Requests();
  ASSERT_EQ(log.size(), 1u) << log.dump();
  EXPECT_EQ(log[0]["method"], "GET");
  EXPECT_EQ(log[0]["headers"]["X-Kd-Probe"], "one");
  EXPECT_EQ(log[0]["headers"]["X-Kd-Other"], "two");
  // Not among the request's headers: it comes from options.language, which the View's constructor
  // sets.
  EXPECT_EQ(log[0]["headers"]["Accept-Language"], "en-US");

  // A right password in the body: a 302 with four cookies, then the success page.
  const std::size_t starts = view.starts.size();
  auto post = view.environment->CreateWebResourceRequest(
      W(Auth("/login/device/application")), u"POST", "loginParam=ann&password=pw-ann",
      u"Content-Type: application/x-www-form-urlencoded");
  const auto& signedIn = view.Load([&] { return view.webView->NavigateWithWebResourceRequest(post); });
  EXPECT_TRUE(signedIn.isSuccess);
  ASSERT_EQ(view.starts.size(), starts + 2);  // the redirect is a navigation start of its own
  // Index starts is the POST and starts + 1 the target of its 302. Both carry one navigationId,
  // and Load above waits for a single completion for the pair.
  EXPECT_FALSE(view.starts[starts].isRedirected);
  EXPECT_TRUE(view.starts[starts + 1].isRedirected);
  EXPECT_EQ(view.starts[starts + 1].navigationId, view.starts[starts].navigationId);
  // find giving 0 means the address begins with this text; the query after the question mark is
  // left open.
  EXPECT_EQ(N(view.webView->Source()).find(Auth("/login/device/mSuccess?")), 0u);

  // Each Set-Cookie of the 302 is a report of its own.
  std::vector<std::string> reported;
  // A response with several cookies is expected as several 302 reports with one Set-Cookie each,
  // so the four cookies give at least four entries in reported.
  for (const auto& r : view.responses)
    if (r.statusCode == 302) {
      int count = 0;
      for (const auto& [name, value] : r.headers) count += name == u"Set-Cookie";
      EXPECT_EQ(count, 1);
      // The name is asked for in lower case, while the loop above matched the exact spelling
      // "Set-Cookie": the lookup has to ignore case.
      reported.push_back(N(r.GetHeader(u"set-cookie").value_or(u"")));
    }
  EXPECT_GE(reported.size(), 4u);
  // rfind with position 0 tries only the start of the string, so this is a prefix test, and the
  // cookies may come in any order.
  for (const char* name : {"KD_SES=", "KD_SCHK=", "kelmo_ses=", "KELMO_RE_LOC="})
    EXPECT_TRUE(std::any_of(reported.begin(), reported.end(), [&](const std::string& c) { return c.rfind(name, 0) == 0; }))
        << name;
  // The jar sends them on.
  s_server->Control("DELETE", "/control/auth/requests");
  view.Go(Auth("/login/device/mFail"));
  // The log was emptied just before Go, so entry 0 is this request. value() gives an empty string
  // when no Cookie header was sent, and the checks below then fail with a readable message.
  const std::string cookie = Requests()[0]["headers"].value("Cookie", "");
  EXPECT_NE(cookie.find("KD_SES="), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("KELMO_RE_LOC=jp1"), std::string::npos) << cookie;
}

TEST_F(HeadlessEngineTest, JarsArePerFolderAndAPrivateViewHasItsOwn) {
  View first;
  first.Go(Auth("/login/device/application?loginParam=ann"));
  // The leading dot makes the cookie valid for the hosts below kelmo.localhost, so the query for
  // the auth host finds it.
  WebCookie made = first.webView->GetCookieManager()->CreateCookie(u"made", u"1", u".kelmo.localhost", u"/");
  made.isSecure = true;
  ASSERT_EQ(first.webView->GetCookieManager()->AddOrUpdateCookie(made), S_OK);
  auto names = [](const std::vector<WebCookie>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(N(c.name));
    return out;
  };
  // Exactly one name: opening the login page above has put no cookie of its own into the jar.
  EXPECT_EQ(names(first.Cookies(Auth("/"))), std::vector<std::string>{"made"});

  View sameFolder;
  EXPECT_EQ(names(sameFolder.Cookies(Auth("/"))), std::vector<std::string>{"made"});
  View otherFolder(u"", u"C:\\udf-b");
  EXPECT_TRUE(otherFolder.Cookies(Auth("/")).empty());
  // The folder of first again, but private: the cookie is in that folder's jar and must still not
  // show up here.
  View inPrivate(u"", u"C:\\udf-a", true);
  EXPECT_TRUE(inPrivate.Cookies(Auth("/")).empty());

  // Deleting through one view empties the jar for the other, which shows that they share one jar
  // and do not hold copies.
  first.webView->GetCookieManager()->DeleteAllCookies();
  EXPECT_TRUE(sameFolder.Cookies(Auth("/")).empty());
}

TEST_F(HeadlessEngineTest, CancelledStartsAndFailuresComplete) {
  View view;
  // Cancels by address, so the hook can stay in place for the two navigations further down, whose
  // addresses lack mFail.
  view.onStart = [](NavigationStartingArgs& a) { a.cancel = N(a.uri).find("mFail") != std::string::npos; };
  const auto& cancelled = view.Go(Auth("/login/device/mFail"));
  EXPECT_FALSE(cancelled.isSuccess);
  EXPECT_EQ(cancelled.webErrorStatus, kWebErrorOperationCanceled);
  // A cancelled start never becomes the current page, so the source is still the blank one.
  EXPECT_EQ(N(view.webView->Source()), "about:blank");

  // Nothing listens on a port just found free, so the connection itself fails and no HTTP status
  // is involved.
  const auto& refused = view.Go("https://127.0.0.1:" + std::to_string(tstest::FreeLoopbackPort()) + "/");
  EXPECT_FALSE(refused.isSuccess);
  EXPECT_EQ(refused.webErrorStatus, kWebErrorCannotConnect);

  const auto& missing = view.Go(Auth("/no/such/page"));
  // An error page is still an answer: the completion carries the status, yet isSuccess is false.
  EXPECT_EQ(missing.httpStatusCode, 404);
  EXPECT_FALSE(missing.isSuccess);
}

TEST_F(HeadlessEngineTest, BackNavigationIsMarkedAndCanBeCancelled) {
  View view;
  // Gives the history a first entry to go back to; the page loaded next is the second.
  view.Go("about:blank");
  view.Go(Auth("/login/device/mFail"));
  ASSERT_TRUE(view.webView->CanGoBack());
  // Only history moves are cancelled, so the test sees that GoBack announces itself with its own
  // kind and not as a new navigation.
  view.onStart = [](NavigationStartingArgs& a) { a.cancel = a.kind == NavigationKind::BackOrForward; };
  const auto& back = view.Load([&] { return view.webView->GoBack(); });
  EXPECT_EQ(back.webErrorStatus, kWebErrorOperationCanceled);
  EXPECT_EQ(view.starts.back().kind, NavigationKind::BackOrForward);
  EXPECT_EQ(N(view.starts.back().uri), "about:blank");
  // The cancelled move leaves the view on the second entry. That is why the next GoBack, with the
  // hook removed, still has the blank page to reach, and why CanGoBack is false only after it.
  EXPECT_NE(N(view.webView->Source()), "about:blank");

  view.onStart = nullptr;
  view.Load([&] { return view.webView->GoBack(); });
  EXPECT_EQ(N(view.webView->Source()), "about:blank");
  EXPECT_FALSE(view.webView->CanGoBack());
}

TEST_F(HeadlessEngineTest, ServerChallengeCarriesTheServerAndIsAnsweredOnce) {
  s_server->Control("POST", "/control/auth/config", {{"basicUser", "web-user"}, {"basicPassword", "web-pw"}});
  struct Case {
    const char* name;
    // No value means that the handler cancels the challenge instead of answering it.
    std::optional<std::pair<std::u16string, std::u16string>> answer;
    int status;
  } cases[] = {
      {"right", std::make_pair(std::u16string(u"web-user"), std::u16string(u"web-pw")), 200},
      {"wrong", std::make_pair(std::u16string(u"web-user"), std::u16string(u"nope")), 401},
      {"cancelled", std::nullopt, 401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new view per case starts with an empty challenge list. The right answer comes first, and
    // the later cases still expect one challenge each, so an accepted answer must not carry over
    // from view to view.
    View view;
    view.onChallenge = [&](BasicAuthenticationRequestedArgs& a) {
      if (c.answer) a.credentials = c.answer;
      else a.cancel = true;
    };
    const auto& got = view.Go(Auth("/api/basic-auth/check"));
    EXPECT_EQ(got.httpStatusCode, c.status);
    ASSERT_EQ(view.challenges.size(), 1u);  // a wrong answer is not asked again
    EXPECT_FALSE(view.challenges[0].isProxy);
    EXPECT_EQ(N(view.challenges[0].host), "auth.kelmo.localhost");
    EXPECT_EQ(view.challenges[0].port, static_cast<unsigned>(s_server->AuthPort()));
    // The challenge is the text of the server's header, scheme first; only its beginning is fixed
    // here, not the realm.
    EXPECT_EQ(N(view.challenges[0].challenge).rfind("Basic realm=", 0), 0u);
  }
}

TEST_F(HeadlessEngineTest, ProxyChallengeOfTinyproxyCarriesTheProxy) {
  testsupport::TinyProxy proxy(s_server->AuthPort(), testsupport::Credentials{"proxy-user", "proxy-pw"});
  ASSERT_TRUE(proxy.started()) << proxy.Describe();
  const std::u16string arguments = W("--proxy-server=http://127.0.0.1:" + std::to_string(proxy.port()));
  {
    // The block ends the first view before the second one starts with the same proxy.
    View view(arguments);
    view.onChallenge = [](BasicAuthenticationRequestedArgs& a) { a.credentials = std::make_pair(u"proxy-user", u"proxy-pw"); };
    const auto& got = view.Go("https://127.0.0.1:" + std::to_string(s_server->AuthPort()) + "/login/device/mFail");
    ASSERT_EQ(view.challenges.size(), 1u);
    EXPECT_TRUE(view.challenges[0].isProxy);
    EXPECT_EQ(N(view.challenges[0].host), "127.0.0.1");
    EXPECT_EQ(view.challenges[0].port, static_cast<unsigned>(proxy.port()));
    // Through the tunnel: the service answers (421 for an address it does not serve).
    EXPECT_NE(got.httpStatusCode, 0);
    // 407 is the status with which a proxy asks for credentials; seeing it here would mean that
    // the answer was not used.
    EXPECT_NE(got.httpStatusCode, 407);
  }
  {
    View view(arguments);
    view.onChallenge = [](BasicAuthenticationRequestedArgs& a) { a.cancel = true; };
    const auto& got = view.Go("https://127.0.0.1:" + std::to_string(s_server->AuthPort()) + "/");
    EXPECT_FALSE(got.isSuccess);
    // With the challenge cancelled no tunnel is opened, so the failure shows as a web error of its
    // own kind.
    EXPECT_EQ(got.webErrorStatus, kWebErrorValidProxyAuthenticationRequired);
  }
}

TEST_F(HeadlessEngineTest, VirtualHostServesItsFolderOnly) {
  testsupport::TempDir dir("webview-vhost");
  // Only LoginRes is mapped. The file secret.txt is placed beside it, where a single step up from
  // the mapped folder would find it.
  const std::string root = dir.Path() + "/LoginRes";
  ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
  // The stream is a temporary, closed at the end of the statement, so the content is on disk
  // before the page is loaded.
  std::ofstream(root + "/index.html") << "<p>local page</p>";
  std::ofstream(dir.Path() + "/secret.txt") << "secret";
  View view;
  ASSERT_EQ(view.webView->SetVirtualHostNameToFolderMapping(u"res.login", FromNativePath(root),
                                                            HostResourceAccessKind::DenyCors),
            S_OK);
  std::string body;
  ScopedPageAgent agent(u"https://res.login/*", [&] {
    // A local struct cannot use the variables of the function around it, so the agent gets a
    // pointer to body after it is made. The other agents in these tests are wired in the same way.
    struct Reader : PageAgent {
      std::string* out;
      void OnLoaded(Page& page) override { *out = page.Body(); }
    };
    auto reader = std::make_unique<Reader>();
    reader->out = &body;
    return reader;
  });
  EXPECT_EQ(view.Go("https://res.login/index.html").httpStatusCode, 200);
  EXPECT_EQ(body, "<p>local page</p>");
  // %2e%2e decodes to "..", so this is the step up in disguise; the next line has it in the open.
  // Both must end in 404, whether the dots are refused or folded away, since LoginRes has no
  // secret.txt.
  EXPECT_EQ(view.Go("https://res.login/%2e%2e/secret.txt").httpStatusCode, 404);
  EXPECT_EQ(view.Go("https://res.login/../secret.txt").httpStatusCode, 404);
}

// A page agent that signs in through the form, then talks to the host.
TEST_F(HeadlessEngineTest, PageAgentFillsTheFormAndExchangesMessages) {
  View view;
  std::vector<std::u16string> received;
  // The pattern has no query, yet the page is opened with ?loginParam=ann, so a match must leave
  // the query aside. Submitting the form leads to the success page, where the second agent takes
  // over.
  ScopedPageAgent form(W(Auth("/login/device/application")), [] {
    struct Filler : PageAgent {
      void OnLoaded(Page& page) override {
        auto found = page.FindForm();
        if (!found) return;
        found->fields["loginParam"] = "ann";
        found->fields["password"] = "pw-ann";
        page.Submit(*found);
      }
    };
    return std::make_unique<Filler>();
  });
  ScopedPageAgent success(W(Auth("/login/device/mSuccess")), [&] {
    struct Talker : PageAgent {
      std::vector<std::u16string>* received;
      // Sent as soon as the success page is loaded, so its arrival at the host proves that the
      // sign-in went through.
      void OnLoaded(Page& page) override { page.PostWebMessage(u"{\"signedIn\":true}"); }
      void OnWebMessage(Page& page, const std::u16string& json) override {
        received->push_back(json);
        // The reply gives the host its second message, which the wait for messages.size() == 2
        // below relies on.
        page.PostWebMessage(u"\"thanks\"");
      }
      // Script results are JSON, so a string keeps its quotes. Returning nothing stands for a
      // script the agent does not know, and the host then gets "null".
      std::optional<std::u16string> OnExecuteScript(Page&, const std::u16string& script) override {
        if (script == u"document.title") return u"\"Signed in\"";
        return std::nullopt;
      }
    };
    auto talker = std::make_unique<Talker>();
    talker->received = &received;
    return talker;
  });
  view.Go(Auth("/login/device/application?loginParam=ann"));
  // Go returns at a completion, which may be that of the form page; the message is the sure sign
  // that the second page is there.
  ASSERT_TRUE(PumpUntil([&] { return !view.messages.empty(); }));
  EXPECT_EQ(N(view.messages[0].source).rfind(Auth("/login/device/mSuccess?"), 0), 0u);
  EXPECT_EQ(view.messages[0].json, u"{\"signedIn\":true}");
  // The message is a JSON object, so it has no text form. The later "thanks" is a JSON string, and
  // text then holds it without the quotes.
  EXPECT_FALSE(view.messages[0].text);

  ASSERT_EQ(view.webView->PostWebMessageAsString(u"a \"quoted\" word"), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return view.messages.size() == 2; }));
  // A string from the host reaches the page as a JSON literal: a "quoted" word arrives with outer
  // quotes and a backslash before each inner one.
  EXPECT_EQ(received, std::vector<std::u16string>{u"\"a \\\"quoted\\\" word\""});
  EXPECT_EQ(view.messages[1].text, std::optional<std::u16string>(u"thanks"));

  std::vector<std::u16string> results;
  view.webView->ExecuteScript(u"document.title", [&](HRESULT hr, std::u16string r) {
    EXPECT_EQ(hr, S_OK);
    results.push_back(r);
  });
  view.webView->ExecuteScript(u"unknown()", [&](HRESULT, std::u16string r) { results.push_back(r); });
  ASSERT_TRUE(PumpUntil([&] { return results.size() == 2; }));
  EXPECT_EQ(results, (std::vector<std::u16string>{u"\"Signed in\"", u"null"}));
}

TEST_F(HeadlessEngineTest, DialogsAndACrashReachTheHost) {
  View view;
  // Points to a page the engine owns. It is set when the page has loaded and must not be used once
  // the render process has crashed.
  Page* current = nullptr;
  ScopedPageAgent agent(W(Auth("/login/device/mFail")), [&] {
    struct Holder : PageAgent {
      Page** current;
      void OnLoaded(Page& page) override { *current = &page; }
    };
    auto holder = std::make_unique<Holder>();
    holder->current = &current;
    return holder;
  });
  std::vector<ScriptDialogOpeningArgs> dialogs;
  view.webView->AddScriptDialogOpening([&](ScriptDialogOpeningArgs& a) {
    dialogs.push_back(a);
    // Only the confirm dialog is accepted. The alert is left alone and so answers false, which
    // gives the pair {false, true} below.
    if (a.kind == ScriptDialogKind::Confirm) a.Accept();
  });
  view.Go(Auth("/login/device/mFail"));
  ASSERT_NE(current, nullptr);
  std::vector<bool> answers;
  current->ShowDialog(ScriptDialogKind::Alert, u"hello", [&](bool ok, std::u16string) { answers.push_back(ok); });
  current->ShowDialog(ScriptDialogKind::Confirm, u"sure?", [&](bool ok, std::u16string) { answers.push_back(ok); });
  ASSERT_TRUE(PumpUntil([&] { return answers.size() == 2; }));
  EXPECT_EQ(answers, (std::vector<bool>{false, true}));
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[1].message, u"sure?");

  current->CrashRenderProcess();
  ASSERT_TRUE(PumpUntil([&] { return !view.failures.empty(); }));
  EXPECT_EQ(view.failures[0].kind, ProcessFailedKind::RenderProcessExited);
  // The page is gone: script has no agent to answer.
  std::u16string result;
  view.webView->ExecuteScript(u"document.title", [&](HRESULT, std::u16string r) { result = r; });
  // An empty result means that no answer has come yet; this works because even a script without a
  // value yields the text "null".
  ASSERT_TRUE(PumpUntil([&] { return !result.empty(); }));
  EXPECT_EQ(result, u"null");
}

TEST_F(HeadlessEngineTest, NothingRunsAfterClose) {
  View view;
  const std::size_t before = view.completions.size();
  // Started but not pumped, so the navigation is still under way when Close comes.
  view.webView->Navigate(W(Auth("/login/device/mFail")));
  view.controller->Close();
  EXPECT_EQ(view.webView->Navigate(W(Auth("/"))), E_FAIL);
  // A later completion of the environment proves the queue ran past the view's work.
  bool later = false;
  view.environment->CreateController(nullptr, {}, [&](HRESULT, std::shared_ptr<Controller> c) {
    later = true;
    c->Close();
  });
  ASSERT_TRUE(PumpUntil([&] { return later; }));
  EXPECT_EQ(view.completions.size(), before);
  // Close also has to drop the handlers, since those of the View capture this and would otherwise
  // outlive it.
  EXPECT_EQ(view.webView->HandlerCount(), 0u);
}

TEST_F(HeadlessEngineTest, AWindowlessViewTakesMouseInputAndGivesCursors) {
  View plain;  // the environment
  std::vector<MouseInput> inputs;
  Page* page = nullptr;
  // The View's constructor does not navigate, so page stays null until the composition view opens
  // about:blank below.
  ScopedPageAgent agent(u"about:blank", [&] {
    struct Agent : PageAgent {
      std::vector<MouseInput>* inputs;
      Page** page;
      void OnLoaded(Page& p) override { *page = &p; }
      void OnMouseInput(Page&, const MouseInput& input) override { inputs->push_back(input); }
    };
    auto a = std::make_unique<Agent>();
    a->inputs = &inputs;
    a->page = &page;
    return a;
  });
  std::shared_ptr<CompositionController> composition;
  ASSERT_EQ(plain.environment->CreateCompositionController(
                nullptr, {}, [&](HRESULT hr, std::shared_ptr<CompositionController> c) {
                  EXPECT_EQ(hr, S_OK);
                  composition = std::move(c);
                }),
            S_OK);
  ASSERT_TRUE(PumpUntil([&] { return composition != nullptr; }));
  auto controller = composition->AsController();
  ASSERT_NE(controller, nullptr);
  std::shared_ptr<Composition::Visual> visual;
  std::shared_ptr<Composition::Device> device;
  ASSERT_EQ(Composition::DCompositionCreateDevice2(device), S_OK);
  device->CreateVisual(visual);
  // The root visual is read back to show that the controller keeps the very object it was given.
  EXPECT_EQ(composition->PutRootVisualTarget(visual), S_OK);
  EXPECT_EQ(composition->RootVisualTarget(), visual);

  int cursorChanges = 0;
  const EventToken token = composition->AddCursorChanged([&] { ++cursorChanges; });
  ASSERT_EQ(controller->CoreWebView()->Navigate(u"about:blank"), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return page != nullptr; }));
  EXPECT_EQ(composition->SendMouseInput(0x201, 1, 0, POINT{3, 4}), S_OK);
  // Refused by its return value, on the message kind alone; the accepted input above reaches the
  // agent through the loop.
  EXPECT_EQ(composition->SendMouseInput(0x100, 0, 0, POINT{}), E_INVALIDARG);  // a key is no mouse input
  ASSERT_TRUE(PumpUntil([&] { return !inputs.empty(); }));
  EXPECT_EQ(inputs[0].kind, 0x201u);
  EXPECT_EQ(inputs[0].point.x, 3);

  // 32649 is the number behind IDC_HAND, as the checks below show: GetCursor gives the loaded
  // handle, GetSystemCursorId the number itself.
  page->SetCursor(32649);
  ASSERT_TRUE(PumpUntil([&] { return cursorChanges == 1; }));
  HCURSOR cursor = nullptr;
  EXPECT_EQ(composition->GetCursor(cursor), S_OK);
  EXPECT_EQ(cursor, LoadCursorW(nullptr, IDC_HAND));
  uint32_t id = 0;
  EXPECT_EQ(composition->GetSystemCursorId(id), S_OK);
  EXPECT_EQ(id, 32649u);
  EXPECT_TRUE(composition->RemoveCursorChanged(token));
  page->SetCursor(32512);
  // With the handler removed no event tells of the change, so the wait polls the id. The count
  // checked at the end must still be 1.
  ASSERT_TRUE(PumpUntil([&] { return composition->GetSystemCursorId(id) == S_OK && id == 32512u; }));
  controller->Close();
  // After Close the composition object can still be called, but it takes no input and no longer
  // gives out a controller.
  EXPECT_EQ(composition->SendMouseInput(0x200, 0, 0, POINT{}), E_FAIL);
  EXPECT_EQ(composition->AsController(), nullptr);
  EXPECT_EQ(cursorChanges, 1);
}

}  // namespace
}  // namespace Platform::WebView
