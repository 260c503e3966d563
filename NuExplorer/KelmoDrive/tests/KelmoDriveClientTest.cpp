// The cookie client against the authentication service of a test server,
// reached as "kr1-auth.kelmo.localhost" over HTTPS with the test CA.
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "NuCommon/MainWindow.h"
#include "NuCommon/tests/ProductEnvironment.h"
#include "NuExplorer/Settings/SettingsFacade.h"
#include "OrbLibrary/Source/OrbLog/tests/Capture.h"
#include "OrbNetwork/NetworkManager.h"
#include "OrbNetwork/Proxy.h"
#include "Platform/Window.h"
#include "testserver/harness/SuiteServer.h"
#include "testserver/harness/TestServerHarness.h"
#include "testsupport/ScriptServer.h"

namespace {

using tstest::json;
using LogCapture = ProgramLogCapture;

// Leaves everything to the default handling; the proxy test takes its notices from the queue
// before they are dispatched.
LRESULT Quiet(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

// One server serves the suite: the HTTP engine reads the trusted CA, and the
// server mode its hosts, once per process.
class CookieClient : public tstest::SuiteServer<ProductEnvironment> {
 protected:
  void SetUp() override {
    ProductEnvironment::SetUp();
    // The server's port is known only at run time, so the host is set in the ini file. The client
    // puts the region in front: kr1 gives kr1-auth.kelmo.localhost.
    WriteIni(u"HOSTS", u"TK_AUTH", CString(("auth.kelmo.localhost:" + std::to_string(s_server->AuthPort())).c_str()));
    Control("POST", "seed",
            json::parse(R"({"accounts":[{"id":"ann","email":"ann@corp.kelmo.test","password":"pw-ann",
                           "userIdNo":"U100","domainId":"D1","subServices":["drive_client"]}],
                           "departments":[{"domainId":"D1","mailDomain":"corp.kelmo.test","serviceKey":"K1",
                           "serviceName":"Corp"}]})"));
    // The server outlives each test, so a fault rule left by an earlier one would also spoil the
    // sign-in below.
    Control("DELETE", "faults");
    m_cookie = SignIn();
    // Waits until the sign-in is in the request log before the log is emptied. Otherwise it could
    // be entered late and be counted among a test's own requests.
    Control("GET", "requests?atLeast=1");
    Control("DELETE", "requests");
    m_client.SetCookie(m_cookie);
    m_client.SetRegion(u"kr1");
  }
  void TearDown() override { ProductEnvironment::TearDown(); }

  static json Control(const std::string& method, const std::string& what, const json& body = json()) {
    return s_server->Control(method, "/control/auth/" + what, body);
  }
  // The session cookie of a password sign-in, as a Cookie header value.
  static std::string SignIn() {
    // Signs in with the seeded account over a plain form post. The expected 302 carries the
    // cookie, so the reply is examined itself and not the page it points to.
    tstest::HttpRequest req;
    req.method = "POST";
    req.url = s_server->AuthOrigin("auth") + "/login/device/application";
    req.headers = {"Content-Type: application/x-www-form-urlencoded"};
    req.body = "loginParam=ann%40corp.kelmo.test&password=pw-ann";
    req.hasBody = true;
    tstest::HttpReply reply = s_server->Raw(req);
    EXPECT_EQ(reply.status, 302) << reply.body;
    // Header names are compared without regard to case. The value is cut at the first semicolon,
    // so "KD_SES=abc; Path=/" yields "KD_SES=abc".
    for (const auto& [name, text] : reply.headerLines)
      if (strcasecmp(name.c_str(), "Set-Cookie") == 0 && text.rfind("KD_SES=", 0) == 0) return text.substr(0, text.find(';'));
    ADD_FAILURE() << "no session cookie";
    // ADD_FAILURE marks the test as failed but does not end it, so a value still has to be
    // returned.
    return "";
  }
  // Searches for a part of the message and only among records with the Login tag, so other log
  // output cannot satisfy a check.
  static bool Logged(const LogCapture& capture, const std::string& part) {
    for (const CapturedRecord& r : capture.records)
      if (r.tag == u"Login" && U8(r.message).find(part) != std::string::npos) return true;
    return false;
  }
  std::string m_cookie;
  CKelmoDriveClient m_client;
};

TEST_F(CookieClient, TheLiveCookieIsExtendedAtTheRegionsAuthenticationHost) {
  bool failure = false;
  EXPECT_TRUE(m_client.RefreshCookie(&failure));
  EXPECT_FALSE(failure);
  json log = Control("GET", "requests?atLeast=1");
  ASSERT_EQ(log.size(), 1u) << log.dump();
  EXPECT_EQ(log[0]["host"], "kr1-auth.kelmo.localhost:" + std::to_string(s_server->AuthPort()));
  EXPECT_EQ(log[0]["method"], "GET");
  EXPECT_EQ(log[0]["path"], "/api/token/expiretime/refresh");
  EXPECT_EQ(log[0]["query"], "service=drive");
  // The cookie must go out exactly as it was set, name included.
  EXPECT_EQ(log[0]["headers"]["Cookie"], m_cookie);
  // Ten seconds short of an hour, which leaves room for the time between the refresh and this
  // query.
  EXPECT_GE(Control("GET", "sessions")[0]["remainSeconds"].get<int>(), 3590);
}

TEST_F(CookieClient, RepliesThatDoNotExtendTheCookieFailWithTheirReason) {
  // To extend the cookie, a reply needs returnCode as the text "00" and remainTime as text other
  // than "0". The JSON numbers 0 and 3600 are both refused, and a case spoils one of these at a
  // time.
  struct Case {
    const char* name;
    json forced;  // a reply the service is made to give; null: a fault rule
    json fault;
    std::string cookie;  // empty: the live one
    const char* logged;
  } cases[] = {
      {"remainTime a number", {{"returnCode", "00"}, {"remainTime", 3600}}, nullptr, "",
       "Parse remainTime failed, response: "},
      {"remainTime \"0\"", {{"returnCode", "00"}, {"remainTime", "0"}}, nullptr, "", "Parse remainTime failed"},
      {"remainTime missing", {{"returnCode", "00"}, {"missing", {"remainTime"}}}, nullptr, "",
       "Parse remainTime failed"},
      {"returnCode the number 0", {{"returnCode", 0}, {"remainTime", "3600"}}, nullptr, "",
       "Cookie is expired or an error happened while refresh cookie lifetime, response: "},
      {"unknown cookie", nullptr, nullptr, "KD_SES=never-issued", "Cookie is expired or an error happened"},
      {"status 500", {{"status", 500}, {"returnCode", "00"}, {"remainTime", "3600"}}, nullptr, "",
       "Received bad status code: 500, response: "},
      {"2xx without a body", nullptr, {{"kind", "error"}, {"status", 200}, {"body", ""}}, "",
       "Received invalid response"},
      {"not JSON", nullptr, {{"kind", "error"}, {"status", 200}, {"body", "<html>"}}, "",
       "Parse json response failed, response: <html>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both kinds of rule are cleared, so at most one forced reply or fault acts per case. The
    // unknown cookie has neither and gets the service's own answer.
    Control("DELETE", "refresh");
    Control("DELETE", "faults");
    if (!c.forced.is_null()) Control("PUT", "refresh", c.forced);
    if (!c.fault.is_null()) {
      json rule = c.fault;
      // Confines the fault to the refresh call.
      rule["path"] = "/api/token/expiretime/refresh";
      Control("PUT", "faults", {{"rules", {rule}}});
    }
    m_client.SetCookie(c.cookie.empty() ? m_cookie : c.cookie);
    // Starts after the control requests, so it records only what the refresh logs.
    LogCapture capture;
    bool failure = false;
    EXPECT_FALSE(m_client.RefreshCookie(&failure));
    EXPECT_FALSE(failure) << "an answer came, so the network did not fail";
    EXPECT_TRUE(Logged(capture, c.logged));
  }
  // The last case leaves a fault rule on the shared server, which would reach the tests that
  // follow.
  Control("DELETE", "refresh");
  Control("DELETE", "faults");
}

TEST_F(CookieClient, ARegionThatIsNoHostLabelSendsNothing) {
  // The region becomes the front of the host name, so a dot, slash, colon or at sign in it could
  // lead the request, and the cookie with it, to another host. An empty region is refused too.
  for (const char16_t* region : {u"", u"kr1.evil.example", u"a/b", u"kr1:1", u"kr1/@evil.example"}) {
    SCOPED_TRACE(U8(region));
    m_client.SetRegion(region);
    bool failure = false;
    EXPECT_FALSE(m_client.RefreshCookie(&failure));
    // Reported as a network failure although nothing was sent; no answer about the cookie exists.
    EXPECT_TRUE(failure);
    // The failure pointer is optional, and null must be accepted on this path too.
    EXPECT_FALSE(m_client.RefreshCookie(nullptr));
  }
  // The log is read without waiting, and it holds none of the attempts above.
  EXPECT_TRUE(Control("GET", "requests").empty());
}

TEST_F(CookieClient, AStalledReplyEndsAtTheWaitAsANetworkFailure) {
  Control("PUT", "faults",
          {{"rules", {{{"path", "/api/token/expiretime/refresh"}, {"kind", "latency"}, {"latencyMs", 4000}}}}});
  // 200 ms against a reply held for 4000 ms: the client has to give up long before the server
  // answers.
  m_client.SetRefreshWait(200);
  LogCapture capture;
  bool failure = false;
  EXPECT_FALSE(m_client.RefreshCookie(&failure));
  EXPECT_TRUE(failure);
  EXPECT_TRUE(Logged(capture, "got no reply within 200 ms"));
  Control("DELETE", "faults");
  Control("GET", "requests?atLeast=1");  // until the held reply has ended
}

TEST_F(CookieClient, AProxyRefusingTheCredentialsIsToldOnceWhenTheSystemProxyIsUsed) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &Quiet;
  wc.lpszClassName = u"KdCookieClientMain";
  RegisterClassExW(&wc);
  // A message-only window is never shown but has a queue, which is all the notice needs.
  HWND main = CreateWindowExW(0, u"KdCookieClientMain", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(main, nullptr);
  NuUtility::SetMainWindow(main);
  testsupport::ScriptServer proxy;
  // Four refusals for two refreshes leave room for a request that is sent again.
  for (int i = 0; i < 4; ++i)
    proxy.Add(testsupport::Whole("HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n",
                                 testsupport::Reply::Close));
  OrbNetwork::CHTTPNetworkManager::GetInstance().m_pool.Stop(0);  // no connection made without the proxy
  OrbNetwork::SetProxy("HTTP", "127.0.0.1", CStringA(std::to_string(proxy.Port()).c_str()), "", "");
  SettingsFacade& global = OrbSettingsMgr::GetGlobalSettings();
  // The settings are global to the process, so a manager that an earlier test created is kept.
  if (!global.manager) global.Create();
  global.manager->m_nLoaded = 1;

  // The value is both the setting and the number of notices expected: one with the system proxy,
  // none without.
  for (int useSystemProxy : {1, 0}) {
    SCOPED_TRACE(useSystemProxy);
    global.manager->m_nUseSystemProxy = useSystemProxy;
    bool failure = false;
    EXPECT_FALSE(m_client.RefreshCookie(&failure));
    // A 407 comes from the proxy and says nothing about the cookie, so it counts as a network
    // failure.
    EXPECT_TRUE(failure);
    int notices = 0;
    MSG msg{};
    while (PeekMessageW(&msg, main, UM_PROXY_AUTH_FAILED, UM_PROXY_AUTH_FAILED, PM_REMOVE)) ++notices;
    EXPECT_EQ(notices, useSystemProxy);
  }
  // Neither round reached the authentication service, so a refusal does not make the client try a
  // direct connection.
  EXPECT_TRUE(Control("GET", "requests").empty());

  // Proxy, setting and main window are process-wide and are put back for later tests. The window
  // is destroyed only after it has stopped being the main window.
  OrbNetwork::DeleteProxy();
  global.manager->m_nUseSystemProxy = 0;
  NuUtility::SetMainWindow(nullptr);
  DestroyWindow(main);
}

}  // namespace
