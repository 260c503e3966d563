// The request step against the test server's drive API over HTTPS: what
// goes out, and how a refused session and a stalled reply end.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <memory>

#include "NuCommon/MainWindow.h"
#include "NuExplorer/DriveService/DriveRequest.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"
#include "NuExplorer/KelmoDrive/KelmoDriveDataProvider.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "OrbNetwork/NetworkFlags.h"
#include "OrbNetwork/Session.h"
#include "Platform/Window.h"
#include "NuExplorer/DriveService/tests/DriveTestServer.h"

namespace {

using tstest::json;

// Each test sends requests through a client that carries the test server's cookie, then judges
// them by the last server error, the server's request log or the messages waiting at a hidden
// window. SetUp seeds the server, sets the cookie and installs that window as the program's main
// window, so it must run before any request. Get opens, sends and checks in one go, and a false
// from it can come from any of the three steps, which is why the tests read the last error as
// well.
LRESULT Quiet(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

class DriveRequestStep : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_server = &DriveTestServer(); }
  void SetUp() override {
    s_server->Seed(json::parse(R"({"myDrive":[{"name":"Docs","children":[]}]})"));
    m_client.SetCookie(tstest::TestServer::kCookie);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Quiet;
    wc.lpszClassName = u"KdDriveRequestMain";
    // Runs before every test with the result ignored: a second registration of the same name
    // fails, but the class from the first one stays usable for the window below.
    RegisterClassExW(&wc);
    // A message-only window is never shown, yet it has a queue, which is where the logout test
    // looks for its message.
    m_main = CreateWindowExW(0, u"KdDriveRequestMain", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                             nullptr);
    NuUtility::SetMainWindow(m_main);
  }
  void TearDown() override {
    // Cleared before the window is destroyed, so that the program is not left with a main window
    // handle that no longer exists.
    NuUtility::SetMainWindow(nullptr);
    DestroyWindow(m_main);
  }
  CString Url(const std::string& pathAndQuery) const { return CString((s_server->ApiBase() + pathAndQuery).c_str()); }
  // Runs one GET with the manager's checks; the check's answer.
  bool Get(const std::string& pathAndQuery, std::int32_t serviceType, const char* call) {
    DriveRequest request;
    if (!request.Open({&m_client, serviceType, "00000000ABCD"}, Url(pathAndQuery))) return false;
    if (!request.Send()) return false;
    return KelmoDriveServerManager::CheckNewApiResultPassed(request.Result(), call, __FILE__, __LINE__);
  }

  static inline tstest::TestServer* s_server = nullptr;
  CKelmoDriveClient m_client;
  HWND m_main = nullptr;
};

TEST_F(DriveRequestStep, SendsTheIdentityHeadersAndTheClientModeOfItsUse) {
  // The query in the path stays in front and the mode is appended to it: service type 1 adds
  // clientMode=mount, 2 adds clientMode=sync and 0 adds nothing, so the last row expects an empty
  // query.
  struct Case {
    std::string pathAndQuery;
    std::int32_t serviceType;
    std::string query;
  } cases[] = {
      {"/v1/server-time?service=drive", 1, "service=drive&clientMode=mount"},
      {"/v1/server-time?service=drive", 2, "service=drive&clientMode=sync"},
      {"/v1/server-time", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serviceType);
    // Emptied for each row, so that the single entry expected below is this row's own request.
    s_server->Control("DELETE", "/control/requests");
    EXPECT_TRUE(Get(c.pathAndQuery, c.serviceType, "KelmoDriveServerManager::GetServerTime"));
    EXPECT_EQ(GetServerLastError(), 0u);
    json log = s_server->Control("GET", "/control/requests?atLeast=1");
    ASSERT_EQ(log.size(), 1u) << log.dump();
    EXPECT_EQ(log[0]["method"], "GET");
    EXPECT_EQ(log[0]["query"], c.query);
    EXPECT_EQ(log[0]["headers"]["x-addon-client-key"], "00000000ABCD");
    EXPECT_EQ(log[0]["headers"]["Cookie"], tstest::TestServer::kCookie);
    EXPECT_EQ(log[0]["headers"]["User-Agent"], std::string(CStringA(GetUserAgent()).GetString()));
  }
}

TEST_F(DriveRequestStep, AnExpiredSessionLogsOutOnceAndLeavesUnauthorized) {
  // Replaces the good cookie from SetUp; the request itself is the same as in the first row above.
  m_client.SetCookie("KD_SES=expired");
  EXPECT_FALSE(Get("/v1/server-time?service=drive", 1, "KelmoDriveServerManager::GetServerTime"));
  EXPECT_EQ(GetServerLastError(), 4022u);
  EXPECT_EQ(GetServerLastErrorMessage(), CString(u"Authentication failed."));
  int logouts = 0;
  MSG msg{};
  // Both ends of the filter are the logout message, so other messages stay queued. The loop drains
  // all of them, since a single peek could not show a second logout.
  while (PeekMessageW(&msg, m_main, NuUtility::kLogoutMessage, NuUtility::kLogoutMessage, PM_REMOVE)) {
    EXPECT_EQ(msg.wParam, 2u);
    ++logouts;
  }
  EXPECT_EQ(logouts, 1);
}

TEST_F(DriveRequestStep, AReplyStalledPastTheIdleLimitEndsWithTheTimeoutFlag) {
  const OrbNetwork::NETWORK_TIMEOUTS saved = OrbNetwork::GetNetworkTimeouts();
  OrbNetwork::NETWORK_TIMEOUTS shortIdle = saved;
  // The reply is held for 5000 ms against a limit of 300 ms, so the limit is reached long before
  // the reply. The checks below do not stop the test, so the saved limits are put back even when
  // one fails.
  shortIdle.idleReceiveMs = 300;
  OrbNetwork::SetNetworkTimeouts(shortIdle);
  s_server->Control("PUT", "/control/faults",
                    json::parse(R"({"rules":[{"path":"/v1/server-time","kind":"latency","latencyMs":5000,
                                   "times":1}]})"));
  EXPECT_FALSE(Get("/v1/server-time?service=drive", 1, "KelmoDriveServerManager::GetServerTime"));
  EXPECT_EQ(GetServerLastError(), OrbNetwork::ERROR_NETWORK_TIMEOUT);
  OrbNetwork::SetNetworkTimeouts(saved);
  s_server->Control("DELETE", "/control/faults");
}

TEST_F(DriveRequestStep, ARequestEndedLaterLeavesTheSessionItsNextCallerGotAlone) {
  // The first reply completes and its session goes back to the pool while
  // the first request object still exists; the second request gets it.
  auto first = std::make_unique<DriveRequest>();
  ASSERT_TRUE(first->Open({&m_client, 0, "00000000ABCD"}, Url("/v1/server-time")));
  ASSERT_TRUE(first->Send());
  // The first reply has to be complete before the second request opens, or its session would still
  // be in use and could not be handed on.
  ASSERT_EQ(first->Result().Wait(60000), 200u);
  DriveRequest second;
  ASSERT_TRUE(second.Open({&m_client, 0, "00000000ABCD"}, Url("/v1/server-time")));
  // Without this match the test would prove nothing, as ending the first request could not touch a
  // session of its own.
  EXPECT_EQ(second.Session(), first->Session()) << "the kept connection is reused";
  ASSERT_TRUE(second.Send());
  // Destroyed between the second request's send and its wait, the moment at which closing the
  // shared session would cost the second request its reply.
  first.reset();
  EXPECT_EQ(second.Result().Wait(60000), 200u) << "the second request kept its result";
}

}  // namespace
