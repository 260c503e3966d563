/*
 * Drives the usage event sender against a test server and compares what the collector received.
 * Most tests call SendORBLOGEventImpl directly on a manager of their own, so the result is known
 * on return and no queue is involved; the queue is exercised by the test of events dropped at
 * exit. Managers are built after the fixture has prepared registry, locale and screen, because the
 * constructor reads those once. The collector's host is looked up on each send.
 */
#include "NuExplorer/Logging/OrbLOGManager.h"

#include <stdlib.h>

#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "NuCommon/DriveKind.h"
#include "NuCommon/MainWindow.h"
#include "NuCommon/tests/ProductEnvironment.h"
#include "NuCommon/ProductRegistryKey.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/Registry.h"
#include "Platform/Thread/ThreadPoolApi.h"
#include "Platform/Window.h"
#include "Platform/Window/Headless.h"
#include "testserver/harness/SuiteServer.h"
#include "testserver/harness/TestServerHarness.h"
#include "testsupport/Ports.h"
#include "testsupport/ScopedEnv.h"

namespace {

// Guards g_lines, since the capture hook runs on whichever thread writes the log.
std::mutex g_linesMutex;
std::vector<std::u16string> g_lines;
void Capture(LPCWSTR line) {
  std::lock_guard lock(g_linesMutex);
  g_lines.emplace_back(line);
}
bool Logged(const std::u16string& part) {
  std::lock_guard lock(g_linesMutex);
  for (const auto& line : g_lines)
    if (line.find(part) != std::u16string::npos) return true;
  return false;
}

// Stands in for the system's network check, so a failed connection is not taken for being offline.
int NetworkUp() { return 1; }

// The default handling is needed for the window to come into being: a 0 in answer to WM_NCCREATE
// would make CreateWindowExW fail.
LRESULT Quiet(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

// A product environment, the collector of a test server under its host
// name, a 1920x1080 screen, an English system locale and the legacy log
// captured. One server serves the suite: the HTTP engine reads the trusted
// CA once per process.
class UsageEvents : public tstest::SuiteServer<ProductEnvironment> {
 protected:
  void SetUp() override {
    ProductEnvironment::SetUp();
    m_server = s_server;
    // The server is shared by the suite, so events and fault rules left by an earlier test are
    // removed before each one.
    m_server->Control("DELETE", "/control/analytics/events");
    m_server->Control("DELETE", "/control/faults");
    UseCollectorPort(m_server->ApiPort());
    // Must be in the registry before a test constructs its manager; otherwise the version would
    // read "unknown".
    ASSERT_TRUE(OrbCommon::RegWriteString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tavvo Cloud\\Tavvo Kelmo Drive",
                                          u"version", u"3.1.0"));
    Platform::Headless::SetScreen(1920, 1080);
    OrbCommon::g_logOutputFlags = OrbCommon::kLogToDebugger;
    // The sender logs failures under these two tags, and lines under other tags would only blur
    // the checks.
    OrbCommon::g_enabledLogTags = {u"Error", u"Warn"};
    OrbCommon::Detail::g_logDebugOutput = &Capture;
    std::lock_guard lock(g_linesMutex);
    g_lines.clear();
  }
  void TearDown() override {
    OrbCommon::g_logOutputFlags = 0;
    OrbCommon::g_enabledLogTags.clear();
    OrbCommon::Detail::g_logDebugOutput = nullptr;
    ProductEnvironment::TearDown();
  }
  void UseCollectorPort(int port) {
    // The host setting carries the port as well, and the sender puts both into the URL as they
    // stand.
    WriteIni(u"HOSTS", kAnalyticsCollectorHostKey, CString(("analytics.kelmo.localhost:" + std::to_string(port)).c_str()));
  }
  tstest::json Events() { return m_server->Control("GET", "/control/analytics/events")["events"]; }

  // LC_ALL takes precedence over LANG, so it is unset here to let LANG decide the locale.
  testsupport::ScopedEnv m_lcAll{"LC_ALL", nullptr};
  testsupport::ScopedEnv m_lang{"LANG", "en_US.UTF-8"};
  tstest::TestServer* m_server = nullptr;
};

std::string Header(const tstest::json& event, const std::string& name) {
  for (const auto& pair : event["headers"])
    if (strcasecmp(pair[0].get<std::string>().c_str(), name.c_str()) == 0) return pair[1].get<std::string>();
  return "<none>";
}

// The body the sender must have built, with the time and id it carries.
std::string ExpectedBody(const COrbLOGManager& m, const std::string& body, const std::string& initTs,
                         const std::string& screen, const std::string& category, const std::string& action) {
  // Time and id differ on each send, so they are taken from the received body and put into the
  // expected one. The patterns still check their form: digits for the time, uppercase hex groups
  // for the id.
  std::smatch time, id;
  if (!std::regex_search(body, time, std::regex("\"send_ts\":([0-9]+),")) ||
      !std::regex_search(body, id, std::regex("\"orblog_id\":\"([0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})\"")))
    return "<no time or id>";
  const std::string ts = time[1];
  // The one time is used for both send_ts and evt_ts, so the comparison also proves that they are
  // equal. The operating system version is empty here.
  return R"({"corp":"tavvocloud","svc":"kelmo","location":"korea_real/korea","send_ts":)" + ts +
         R"(,"tool":{"name":"custom","ver":"1.0.0"},"usr":{"ni":")" + m.m_deviceId.GetString() +
         R"("},"env":{"device_model":"x64","init_ts":)" + initTs +
         R"(,"platform_type":"desktop","app_ver":"3.1.0","os_ver":"","network_type":"etc","timezone":")" +
         m.m_timeZone.GetString() +
         R"(","os_type":"windows","app_id":"tavvokelmo.exp.win","device_sr":"1920x1080","device_locale":"en_US","device_type":"desktop"},"evts":[{"orblog_id":")" +
         std::string(id[1]) + R"(","type":"action","evt_ts":)" + ts + R"(,"screen_name":")" + screen +
         R"(","act_cat":")" + category + R"(","act_act":")" + action + R"("}]})";
}

TEST_F(UsageEvents, TheFirstRunSendsMinusOneThenTheRecordedTime) {
  COrbLOGManager manager;
  // The constructor has already written the time, although the manager itself still holds "-1".
  const std::string init = CStringA(OrbCommon::RegQueryString(HKEY_CURRENT_USER, kProductRegistryKey, u"init", u"")).GetString();
  // Thirteen digits without a leading zero are milliseconds since 1970 for dates from 2001 to
  // 2286; a time in seconds would have ten.
  ASSERT_TRUE(std::regex_match(init, std::regex("[1-9][0-9]{12}"))) << init;

  // This send carries "-1" and then rereads the registry, so the order of the two sends is what
  // the test is about.
  EXPECT_TRUE(COrbLOGManager::SendORBLOGEventImpl(&manager, "tray", "tabmenu", "openexp"));
  EXPECT_TRUE(COrbLOGManager::SendORBLOGEventImpl(&manager, "menu", "menulist", "settings"));
  const tstest::json events = Events();
  ASSERT_EQ(events.size(), 2u);
  for (const auto& event : events) {
    EXPECT_EQ(event["method"], "POST");
    EXPECT_EQ(Header(event, "User-Agent"), "OrbApps (Windows ; Microsoft x86_64; tavvo_test; 3.1.0)");
    EXPECT_EQ(Header(event, "Content-Type"), "application/json; charset=UTF-8");
    // Requests to the collector must not carry a cookie.
    EXPECT_EQ(Header(event, "Cookie"), "<none>");
  }
  const std::string first = events[0]["body"], second = events[1]["body"];
  EXPECT_EQ(first, ExpectedBody(manager, first, "-1", "tray", "tabmenu", "openexp"));
  EXPECT_EQ(second, ExpectedBody(manager, second, init, "menu", "menulist", "settings"));

  // A later start reads the recorded time at once.
  COrbLOGManager later;
  // Read without a send in between: a manager that finds the value does not start from "-1".
  EXPECT_EQ(std::string(later.m_firstRunTime.GetString()), init);
}

TEST_F(UsageEvents, TheDeviceLocaleFromTheEnvironment) {
  // LC_ALL wins over LANG, and the codeset and modifier are cut off, so "ja_JP.UTF-8@x" gives
  // "ja_JP". "C", no setting at all and a value with a quote all give an empty locale.
  struct Case {
    const char* lcAll;
    const char* lang;
    const char* locale;
  } cases[] = {
      {nullptr, "en_US.UTF-8", "en_US"}, {nullptr, "ko_KR", "ko_KR"},  {"ja_JP.UTF-8@x", "en_US", "ja_JP"},
      {nullptr, "C", ""},                {nullptr, nullptr, ""},       {nullptr, "en_US\"x", ""},
  };
  for (const Case& c : cases) {
    testsupport::ScopedEnv lcAll("LC_ALL", c.lcAll);
    testsupport::ScopedEnv lang("LANG", c.lang);
    // A new manager for each case, because the locale is read in the constructor.
    COrbLOGManager manager;
    EXPECT_EQ(std::string(manager.m_deviceLocale.GetString()), c.locale) << (c.lang ? c.lang : "(unset)");
  }
}

TEST_F(UsageEvents, OutcomesOfASend) {
  COrbLOGManager manager;
  EXPECT_FALSE(COrbLOGManager::SendORBLOGEventImpl(&manager, "tray", "icon", ""));
  // The return value alone would not show that nothing was sent, so the server is asked too.
  EXPECT_TRUE(Events().empty()) << "an event without an action is not sent";

  EXPECT_TRUE(COrbLOGManager::SendORBLOGEventImpl(&manager, "tray", "icon", "sysmenu"));  // 204
  EXPECT_FALSE(Logged(u"HTTP Response Code"));

  // The rule makes the server answer this path with 500, so the request itself succeeds and only
  // the status check fails.
  m_server->Control("PUT", "/control/faults",
                    {{"rules", {{{"path", "/orblog/api/v1/tavvokelmo.exp.win/event"}, {"kind", "error"},
                                 {"status", 500}}}}});
  EXPECT_FALSE(COrbLOGManager::SendORBLOGEventImpl(&manager, "tray", "icon", "sysmenu"));
  EXPECT_TRUE(Logged(u"[Error] HTTP Response Code: 500, COrbLOGManager::SendORBLOGEventImpl in "));
}

TEST_F(UsageEvents, AFailedConnectionWithTheNetworkUpPostsTheNotice) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &Quiet;
  wc.lpszClassName = u"KdUsageEventsMain";
  RegisterClassExW(&wc);
  // A message-only window is enough to receive the posted notice, and it never shows on the
  // screen.
  HWND window = CreateWindowExW(0, u"KdUsageEventsMain", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  NuUtility::SetMainWindow(window);
  NuUtility::Details::SetNetworkAvailabilitySource(&NetworkUp);
  // Replaces the port set by the fixture with a free one, where no server is listening, so that
  // the connection fails.
  UseCollectorPort(testsupport::FreeLoopbackPort());

  COrbLOGManager manager;
  EXPECT_FALSE(COrbLOGManager::SendORBLOGEventImpl(&manager, "login", "login", "login"));
  MSG msg{};
  // The filter takes just the network error message from the queue, so other messages cannot be
  // mistaken for it.
  ASSERT_TRUE(PeekMessageW(&msg, window, NuUtility::kNetworkErrorMessage, NuUtility::kNetworkErrorMessage, PM_REMOVE));
  // Either flag is accepted for the failed connection.
  EXPECT_NE(msg.wParam & (0x8 | 0x20), 0u);
  EXPECT_EQ(msg.lParam, 0);
  // The network source reports a connection, so even the flag 0x8 alone is logged as an error and
  // not as a warning.
  EXPECT_TRUE(Logged(u"[Error] NetworkManager Request Error: "));

  // The program's globals are reset before the window is destroyed, so no later notice is
  // addressed to a dead window.
  NuUtility::Details::SetNetworkAvailabilitySource(nullptr);
  NuUtility::SetMainWindow(nullptr);
  DestroyWindow(window);
}

TEST_F(UsageEvents, EventsStillQueuedAtExitAreDropped) {
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false, open = false;
  auto manager = std::make_unique<COrbLOGManager>();
  // Kept separately because the opener thread needs the pool while reset() is taking the manager
  // apart.
  PTP_POOL pool = manager->m_threadPool->m_pool;
  // Holds the one thread while events queue behind it.
  manager->m_threadPool->Submit([&] {
    std::unique_lock lock(mutex);
    started = true;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
  });
  {
    std::unique_lock lock(mutex);
    // Without this wait the events could be submitted before the blocking job has begun, and the
    // test would not know what the thread is doing.
    changed.wait(lock, [&] { return started; });
  }
  manager->SubmitEvent("sync", "confirm", "syncadded");
  manager->SubmitEvent("tray", "sync", "syncfailed");
  // Both events are now waiting behind the blocking job.
  Platform::WaitForThreadpoolQueueLength(pool, 2);
  // A second thread is needed: reset() below waits for the running job, and that job ends only
  // when someone sets open.
  std::thread opener([&] {
    // Lets the held item end once the queue has been dropped.
    Platform::WaitForThreadpoolQueueLength(pool, 0);
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  });
  // Runs the destructor, which empties the queue and so releases the opener, which in turn
  // releases the job.
  manager.reset();
  opener.join();
  EXPECT_TRUE(open);
  // Neither event reached the collector, although the thread became free again before the manager
  // was gone.
  EXPECT_TRUE(Events().empty());
}

TEST(MinifyJsonTemplate, OnlyBlanksOutsideStringsGo) {
  // The second case has an escaped quote, so the string goes on and its blank stays. In the third
  // the backslash itself is escaped, so the quote closes the string and the blanks around the
  // comma go.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"{ \"a b\" :\t1,\r\n \"c\": \"d e\" }", "{\"a b\":1,\"c\":\"d e\"}"},
      {"[ \"x\\\" y\" , 2 ]", "[\"x\\\" y\",2]"},
      {"[ \"x\\\\\" , \"y z\" ]", "[\"x\\\\\",\"y z\"]"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(std::string(MinifyJsonTemplate(c.in).GetString()), c.out) << c.in;
}

}  // namespace
