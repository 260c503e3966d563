/*
 * Tests the connection settings from the proxy name helpers up to real proxy connections. The
 * ConnectSettings tests drive a handler over a settings file in a temporary folder, read that file
 * back through a separate manager and count the restart messages posted to a test window. The
 * ProxyTest suite starts a test server and local proxies and checks the word each choice answers.
 * A handler keeps a pending choice and proxy, set by its setters and by TestProxyConnection, and
 * ApplyProxy stores them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "NuCommon/ApplicationIni.h"
#include "NuCommon/KelmoDriveServerMode.h"
#include "NuCommon/MainWindow.h"
#include "NuExplorer/Settings/SettingKeys.h"
#include "NuExplorer/Settings/SettingsFacade.h"
#include "NuExplorer/UIInterfaces/ConnectSettingHandler.h"
#include "OrbCommon/Profile.h"
#include "OrbCommon/SystemFolders.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Win32/Tick.h"
#include "Platform/Window/MessageQueue.h"
#include "Platform/Window/Window.h"
#include "testserver/harness/TestServerHarness.h"
#include "testsupport/Ports.h"
#include "testsupport/Servers.h"
#include "testsupport/TempDir.h"

namespace {

namespace Keys = OrbSettingsMgr::Keys;
using Clock = std::chrono::steady_clock;
using testsupport::Credentials;

LRESULT Quiet(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

// A message-only main window on the test thread, whose posted restarts the
// test counts.
class RestartCounter {
 public:
  RestartCounter() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Quiet;
    wc.lpszClassName = u"KdConnectSettingsMain";
    // The result is ignored because each fixture registers the same class name: a repeat is
    // refused, and the class already registered serves the new window.
    RegisterClassExW(&wc);
    m_main = CreateWindowExW(0, u"KdConnectSettingsMain", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                             nullptr);
    NuUtility::SetMainWindow(m_main);
  }
  ~RestartCounter() {
    // Unset first, so that nothing is posted to a destroyed window.
    NuUtility::SetMainWindow(nullptr);
    DestroyWindow(m_main);
  }
  // Counts and removes the waiting messages numbered 3152, the restart request. Each call
  // therefore reports only the restarts since the previous one, which is why the tests expect 1
  // after every step and not a running total.
  int Restarts() {
    int n = 0;
    MSG msg{};
    while (PeekMessageW(&msg, m_main, 3152, 3152, PM_REMOVE)) ++n;
    return n;
  }

 private:
  HWND m_main = nullptr;
};

// A global settings facade over a file of a temporary folder.
class ConnectSettings : public ::testing::Test {
 protected:
  // The folder is new for each test, so the file does not exist yet at this point. A test that
  // only calls Create works with a manager that has no file loaded.
  void Load() {
    m_facade.Create();
    m_facade.manager->Load(FilePath());
  }
  CString FilePath() const { return CString(Platform::FromNativePath(m_folder.File("Global.ini")).c_str()); }
  // The file as a fresh manager reads it.
  std::unique_ptr<OrbSettingsMgr::KelmoDriveSettingManager> File() const {
    // This manager shares no memory with m_facade, so what the tests expect of it must really have
    // reached the disk.
    auto file = std::make_unique<OrbSettingsMgr::KelmoDriveSettingManager>(u"Global");
    file->Load(FilePath());
    return file;
  }

  // The order of these members matters: the handler holds a pointer to the facade, and the
  // facade's file lies in the folder. Destruction runs backwards, so the folder goes last.
  testsupport::TempDir m_folder{"kd-connect-settings"};
  SettingsFacade m_facade{u"Global"};
  ConnectSettingHandler m_handler{&m_facade};
  RestartCounter m_main;
};

// Kind 0 is HTTP/HTTPS and 1 is SOCKS; the tests use 7 as a kind the program does not know. The
// port is a text, so it can also be left empty.
NetworkProxy Proxy(int kind, const std::string& host, const std::string& port, const char* user = "",
                   const char* password = "") {
  NetworkProxy proxy;
  proxy.kind = kind;
  proxy.host = host.c_str();
  proxy.port = port.c_str();
  proxy.userName = user;
  proxy.password = password;
  return proxy;
}

// Pins the fallbacks of the name helpers. An unknown kind such as 7 is shown as HTTP/HTTPS, a type
// name must match "SOCKS" exactly in case and length or it counts as kind 0, and a result code
// without a failure word of its own, such as 5, reads as "success".
TEST(ProxyNames, TypeNamesAndResultWords) {
  EXPECT_EQ(ProxyTypeToString(0), CStringA("HTTP/HTTPS"));
  EXPECT_EQ(ProxyTypeToString(1), CStringA("SOCKS"));
  EXPECT_EQ(ProxyTypeToString(7), CStringA("HTTP/HTTPS"));
  EXPECT_EQ(ProxyTypeFromString("SOCKS"), 1);
  EXPECT_EQ(ProxyTypeFromString("socks"), 0);
  EXPECT_EQ(ProxyTypeFromString("SOCKS "), 0);
  EXPECT_EQ(ProxyTestResultWord(0), CStringA("success"));
  EXPECT_EQ(ProxyTestResultWord(0x100000), CStringA("auth_failed"));
  EXPECT_EQ(ProxyTestResultWord(8), CStringA("connect_failed"));
  EXPECT_EQ(ProxyTestResultWord(5), CStringA("success"));
  // A host without a port gets 443. Brackets are removed from an IPv6 address and the colons
  // inside them do not start a port, so "[::1]:9000" splits into "::1" and "9000" while "[::1]"
  // keeps the default.
  const struct {
    const char16_t* host;
    const char* name;
    const char* port;
  } targets[] = {{u"api.kelmo.localhost", "api.kelmo.localhost", "443"},
                 {u"127.0.0.1:8443", "127.0.0.1", "8443"},
                 {u"[::1]:9000", "::1", "9000"},
                 {u"[::1]", "::1", "443"}};
  for (const auto& t : targets) {
    SCOPED_TRACE(t.name);
    const auto [name, port] = ProxyTestTarget(t.host);
    EXPECT_EQ(name, CStringA(t.name));
    EXPECT_EQ(port, CStringA(t.port));
  }
  NetworkProxy blank;
  EXPECT_TRUE(blank.IsBlank());
  EXPECT_FALSE(blank.IsValid());
  // Blank and valid are not opposites: a password alone makes a proxy not blank, yet a host
  // without a port is still not valid.
  blank.password = "p";
  EXPECT_FALSE(blank.IsBlank());
  EXPECT_TRUE(Proxy(0, "h", "1").IsValid());
  EXPECT_FALSE(Proxy(0, "h", "").IsValid());
}

TEST_F(ConnectSettings, ApplyStoresThePendingChoiceAndRestartsOnce) {
  Load();
  m_handler.SetUseManualProxy(true);
  m_handler.SetUseSystemProxy(false);
  // Lifts the minimum duration of a proxy test, which would otherwise hold the test up for a
  // second.
  m_handler.m_minimumTestMs = 0;
  // Neither kind chosen would answer at once; a manual choice tests. The
  // closed port makes the test fail fast; the proxy is still the pending one.
  m_handler.TestProxyConnection(Proxy(1, "127.0.0.1", "1", "ann", "pass word"), false);
  EXPECT_EQ(m_handler.GetPendingProxyInfo().userName, CStringA("ann"));
  // Applying stores the pending proxy although its test has just failed: a failed test does not
  // block the choice.
  m_handler.ApplyProxy();
  EXPECT_EQ(m_main.Restarts(), 1);
  auto file = File();
  // The fallback given to GetBool is the opposite of the expected value, here and in the checks
  // below, so a key that was never written fails the test.
  EXPECT_EQ(file->GetBool(Keys::Connection, Keys::UseProxy, 0), 1);
  EXPECT_EQ(file->GetBool(Keys::Connection, Keys::UseSystemProxy, 1), 0);
  EXPECT_EQ(file->m_proxyInfo.type, CStringA("SOCKS"));
  EXPECT_EQ(file->m_proxyInfo.server, CStringA("127.0.0.1"));
  EXPECT_EQ(file->m_proxyInfo.port, CStringA("1"));
  EXPECT_EQ(file->m_proxyInfo.userName, CStringA("ann"));
  EXPECT_EQ(file->m_proxyInfo.password, CStringA("pass word"));

  // The system proxy's own credentials go to their keys; the manual proxy stays.
  ConnectSettingHandler again(&m_facade);
  again.SetUseSystemProxy(true);
  again.SetUseManualProxy(false);
  again.m_minimumTestMs = 0;
  // The true flag marks these as the system proxy's credentials, so ApplyProxy must write "sys"
  // and "secret" to the system keys and leave "ann" in the manual proxy.
  again.TestProxyConnection(Proxy(0, "127.0.0.1", "1", "sys", "secret"), true);
  again.ApplyProxy();
  EXPECT_EQ(m_main.Restarts(), 1);
  file = File();
  EXPECT_EQ(file->GetBool(Keys::Connection, Keys::UseSystemProxy, 0), 1);
  EXPECT_EQ(file->GetBool(Keys::Connection, Keys::UseProxy, 1), 0);
  EXPECT_EQ(file->m_strSystemProxyUsername, CStringA("sys"));
  EXPECT_EQ(file->m_strSystemProxyPassword, CStringA("secret"));
  EXPECT_EQ(file->m_proxyInfo.userName, CStringA("ann"));
  EXPECT_EQ(again.GetSystemProxyAuthInfo(), std::make_pair(CStringA("sys"), CStringA("secret")));
}

TEST_F(ConnectSettings, DisconnectEmptiesTheProxyItTurnsOff) {
  Load();
  m_facade.SetUseProxy(1);
  m_facade.SetUseSystemProxy(1);
  m_facade.SetProxyInfo(Proxy(1, "proxy.example", "1080", "ann", "pw"));
  m_facade.manager->SetSystemProxyCredentials("sys", "secret");

  // True turns off the system proxy and clears its credentials only; the manual proxy keeps both
  // its flag and its address.
  m_handler.DisconnectProxy(true);
  EXPECT_EQ(m_main.Restarts(), 1);
  auto file = File();
  EXPECT_EQ(file->GetBool(Keys::Connection, Keys::UseSystemProxy, 1), 0);
  EXPECT_EQ(file->GetBool(Keys::Connection, Keys::UseProxy, 0), 1);
  EXPECT_EQ(file->m_strSystemProxyUsername, CStringA());
  EXPECT_EQ(file->m_strSystemProxyPassword, CStringA());
  EXPECT_EQ(file->m_proxyInfo.server, CStringA("proxy.example"));

  m_handler.DisconnectProxy(false);
  EXPECT_EQ(m_main.Restarts(), 1);
  file = File();
  EXPECT_EQ(file->GetBool(Keys::Connection, Keys::UseProxy, 1), 0);
  // The emptied proxy has kind 0, so its stored type is that kind's name and not an empty text.
  EXPECT_EQ(file->m_proxyInfo.type, CStringA("HTTP/HTTPS"));
  EXPECT_EQ(file->m_proxyInfo.server, CStringA());
  EXPECT_EQ(file->m_proxyInfo.port, CStringA());
  EXPECT_EQ(file->m_proxyInfo.userName, CStringA());
  EXPECT_EQ(file->m_proxyInfo.password, CStringA());
}

TEST_F(ConnectSettings, AnUnloadedFileAnswersEmptyStoresNothingAndStillRestarts) {
  // Create without Load: the manager exists but has no file, so getters must give empty answers
  // and setters have nowhere to store.
  m_facade.Create();
  EXPECT_FALSE(m_handler.IsUseSystemProxy());
  EXPECT_FALSE(m_handler.IsUseManualProxy());
  EXPECT_TRUE(m_handler.GetManualProxyInfo().IsBlank());
  EXPECT_EQ(m_handler.GetSystemProxyAuthInfo(), std::make_pair(CStringA(), CStringA()));
  EXPECT_FALSE(m_handler.GetProxyUsageInfo().second);
  m_handler.ApplyProxy();
  EXPECT_EQ(m_main.Restarts(), 1);
  m_handler.DisconnectProxy(false);
  EXPECT_EQ(m_main.Restarts(), 1);
  m_handler.DisconnectProxy(true);
  EXPECT_EQ(m_main.Restarts(), 1);
  // Neither applying nor disconnecting may create the file as a side effect.
  EXPECT_FALSE(std::filesystem::exists(m_folder.File("Global.ini")));
}

TEST_F(ConnectSettings, TheStoredChoiceBecomesThePendingOneAndTheUsageFollowsIt) {
  Load();
  m_facade.SetUseProxy(1);
  m_facade.SetProxyInfo(Proxy(7, "proxy.example", "3128", "ann", "pw"));
  // Sets only the pending choice. The getter on the next line reads the file, where the system
  // proxy is off, and that answer replaces the pending true; the usage below therefore reports the
  // manual proxy.
  m_handler.SetUseSystemProxy(true);
  EXPECT_FALSE(m_handler.IsUseSystemProxy());  // read back: the pending choice follows the file
  EXPECT_TRUE(m_handler.IsUseManualProxy());
  const NetworkProxy manual = m_handler.GetManualProxyInfo();
  // Kind 7 has no name to store, and the type read back without one becomes kind 0.
  EXPECT_EQ(manual.kind, 0) << "a type the table does not know is stored without a name";
  EXPECT_EQ(manual.host, CStringA("proxy.example"));
  const auto [used, inUse] = m_handler.GetProxyUsageInfo();
  EXPECT_TRUE(inUse);
  EXPECT_EQ(used.port, CStringA("3128"));
  EXPECT_EQ(used.password, CStringA("pw"));
  // Neither kind chosen: "success" at once, nothing tested.
  m_handler.SetUseManualProxy(false);
  const auto start = Clock::now();
  EXPECT_EQ(m_handler.TestProxyConnection(Proxy(0, "127.0.0.1", "1"), false), CStringA("success"));
  // The minimum duration is left at its default here, so an answer within a second shows that the
  // tested path was not taken.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
}

// The proxy test through real proxies to the test server's drive API,
// which the server mode names as the drive host.
class ProxyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_server = new tstest::TestServer();
    s_folder = new testsupport::TempDir("kd-proxy-test");
    for (const char* sub : {"data", "config"}) std::filesystem::create_directory(s_folder->File(sub));
    ::setenv("XDG_DATA_HOME", s_folder->File("data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", s_folder->File("config").c_str(), 1);
    // The order is needed: the variables are set first, then the cached folders are dropped so
    // that the ini path resolves inside the temporary folder, and the server mode is reset last so
    // that it is read from the entry just written.
    OrbCommon::Details::ResetSpecialFolderCaches();
    const CString host(("127.0.0.1:" + std::to_string(s_server->ApiPort())).c_str());
    ASSERT_TRUE(OrbCommon::WriteIniString(NuUtility::GetApplicationIniPath(), u"HOSTS", u"TK_API", host));
    NuUtility::Details::ResetServerMode();
  }
  static void TearDownTestSuite() {
    // Drops the mode that names this server's port before the server and the folder with its ini
    // file go away.
    NuUtility::Details::ResetServerMode();
    delete s_server;
    delete s_folder;
  }
  static tstest::TestServer* s_server;
  static testsupport::TempDir* s_folder;
};
tstest::TestServer* ProxyTest::s_server = nullptr;
testsupport::TempDir* ProxyTest::s_folder = nullptr;

// Runs each kind of proxy choice against live proxies that require a login, and checks the answer,
// its minimum duration and the pending proxy. The rows separate a refusal by the proxy,
// "auth_failed", from a connection that did not come about, "connect_failed".
TEST_F(ProxyTest, EveryChoiceAnswersItsWordAfterAtLeastOneSecond) {
  const Credentials login{"kd-user", "kd-pass"};
  testsupport::TinyProxy tinyproxy(s_server->ApiPort(), login);
  testsupport::MicroSocks microsocks(login);
  ASSERT_TRUE(tinyproxy.started()) << tinyproxy.Describe();
  ASSERT_TRUE(microsocks.started()) << microsocks.Describe();
  const std::string http = std::to_string(tinyproxy.port()), socks = std::to_string(microsocks.port());
  // Picked once both proxies are running, so it is not one of their ports; with no listener there,
  // the connection fails quickly.
  const std::string closed = std::to_string(testsupport::FreeLoopbackPort());
  enum Choice { kSystem, kManual };
  // The last row points at the running tinyproxy with the right login, so its "connect_failed"
  // comes from kind 7 alone, although ProxyTypeToString names that kind HTTP/HTTPS.
  const struct Case {
    const char* name;
    Choice choice;
    NetworkProxy proxy;
    const char* word;
  } cases[] = {
      {"system proxy without an address", kSystem, NetworkProxy(), "success"},
      {"system proxy through tinyproxy", kSystem, Proxy(0, "127.0.0.1", http, "kd-user", "kd-pass"), "success"},
      {"tinyproxy", kManual, Proxy(0, "127.0.0.1", http, "kd-user", "kd-pass"), "success"},
      {"tinyproxy without credentials", kManual, Proxy(0, "127.0.0.1", http), "auth_failed"},
      // tinyproxy answers a wrong password with 401, which is no proxy refusal.
      {"tinyproxy with a wrong password", kManual, Proxy(0, "127.0.0.1", http, "kd-user", "wrong"),
       "connect_failed"},
      {"closed port", kManual, Proxy(0, "127.0.0.1", closed), "connect_failed"},
      {"microsocks", kManual, Proxy(1, "127.0.0.1", socks, "kd-user", "kd-pass"), "success"},
      {"microsocks with a wrong password", kManual, Proxy(1, "127.0.0.1", socks, "kd-user", "wrong"),
       "auth_failed"},
      {"microsocks closed port", kManual, Proxy(1, "127.0.0.1", closed), "connect_failed"},
      {"unknown type", kManual, Proxy(7, "127.0.0.1", http, "kd-user", "kd-pass"), "connect_failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A facade and a handler for each row, so that no pending choice or proxy carries over from
    // the row before.
    SettingsFacade facade(u"Global");
    ConnectSettingHandler handler(&facade);
    handler.SetUseSystemProxy(c.choice == kSystem);
    handler.SetUseManualProxy(c.choice == kManual);
    // Taken before the test so that the row with a blank proxy can show that the proxy's log did
    // not grow.
    const std::string logBefore = tinyproxy.Log();
    // Measured by the program's own tick clock.
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(handler.TestProxyConnection(c.proxy, c.choice == kSystem), CStringA(c.word));
    // The minimum holds for quick answers too: a closed port and a blank proxy would otherwise
    // finish far below 1000 ms.
    EXPECT_GE(GetTickCount64() - start, 1000u);
    // The proxy under test becomes the pending one whatever the answer was, ready for a later
    // ApplyProxy.
    EXPECT_EQ(handler.GetPendingProxyInfo().port, c.proxy.port);
    // A system proxy without an address is not tested: no traffic.
    if (c.proxy.IsBlank()) {
      EXPECT_EQ(tinyproxy.Log(), logBefore);
    }
  }
  // The tunnels that opened went to the drive host's own port.
  EXPECT_NE(tinyproxy.Log().find("127.0.0.1:" + std::to_string(s_server->ApiPort())), std::string::npos)
      << tinyproxy.Log();
}

}  // namespace
