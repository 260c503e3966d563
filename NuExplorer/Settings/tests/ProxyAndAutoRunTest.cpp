/*
 * Checks which proxy the settings select and install, and how the autorun switch behaves against
 * the desktop's start-up entry. The tests drive real facades over files in the test home, and a
 * second facade with the same name stands for a program restart. The http_proxy variable, the
 * installed proxy, the resource module and the queue of message boxes belong to the whole process,
 * so tests clear or restore them around their work.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "NuExplorer/Settings/AutoRun.h"
#include "NuExplorer/Settings/ProxyStartup.h"
#include "NuExplorer/Settings/SettingKeys.h"
#include "NuExplorer/Settings/SettingsFacade.h"
#include "NuExplorer/Settings/tests/SettingsTestSupport.h"
#include "OrbCommon/Registry.h"
#include "OrbCommon/ResourceString.h"
#include "OrbNetwork/Proxy.h"
#include "Platform/Win32/ResourceModule.h"
#include "Platform/Window/MessageBox.h"

namespace fs = std::filesystem;

namespace {

using namespace settings_test;

// Create has to precede Load, since a new facade has no manager. Every call reads the file again
// and shares nothing in memory with earlier facades.
std::unique_ptr<SettingsFacade> Loaded(const std::u16string& name) {
  auto facade = std::make_unique<SettingsFacade>(CString(name));
  facade->Create();
  facade->manager->Load(AccountsPath(name + u"\\settings.ini"));
  return facade;
}

std::string S(const CStringA& s) { return std::string(s.GetString(), s.GetLength()); }

// Stores a system login and a configured proxy side by side, then flips only the two switches. The
// system proxy wins whenever its switch is on, even with both on; with both off everything is
// empty.
TEST(ProxySettings, ProxyInEffectBySwitches) {
  // Host and port of the system proxy come from this variable, while its user and password come
  // from the stored credentials set below.
  setenv("http_proxy", "http://sysproxy.localhost:3128", 1);
  auto facade = Loaded(u"proxy-switches");
  facade->SetProxyInfo(NetworkProxy{1, "socks.localhost", "1080", "cfg-user", "cfg-pass"});
  facade->manager->SetSystemProxyCredentials("sys-user", "sys-pass");
  struct Case {
    int useSystem, useProxy;
    const char *type, *server, *port, *user, *password;
    int kind;
  } cases[] = {
      {1, 1, "", "sysproxy.localhost", "3128", "sys-user", "sys-pass", 0},
      {1, 0, "", "sysproxy.localhost", "3128", "sys-user", "sys-pass", 0},
      {0, 1, "SOCKS", "socks.localhost", "1080", "cfg-user", "cfg-pass", 1},
      {0, 0, "", "", "", "", "", 0},
  };
  for (const Case& c : cases) {
    facade->SetUseSystemProxy(c.useSystem);
    facade->SetUseProxy(c.useProxy);
    const ProxyInfo info = facade->manager->GetProxyInfo();
    EXPECT_EQ(S(info.type), c.type) << c.useSystem << c.useProxy;
    EXPECT_EQ(S(info.server), c.server) << c.useSystem << c.useProxy;
    EXPECT_EQ(S(info.port), c.port);
    EXPECT_EQ(S(info.userName), c.user);
    EXPECT_EQ(S(info.password), c.password);
    EXPECT_EQ(info.ToNetworkProxy().kind, c.kind);
  }
  unsetenv("http_proxy");
  // The last case left the configured proxy switched off, so the system switch alone decides here,
  // and without the variable it yields no server.
  facade->SetUseSystemProxy(1);
  EXPECT_TRUE(facade->manager->GetProxyInfo().server.IsEmpty()) << "no system proxy set";
}

// Kinds 0 and 1 keep their meaning through the file. Kinds 2 and -1 are stored with an empty type,
// which loads as kind 0.
TEST(ProxySettings, ConfiguredProxySurvivesARestart) {
  struct Case {
    int kind;
    const char16_t* storedType;
    int loadedKind;
  } cases[] = {{0, u"HTTP/HTTPS", 0}, {1, u"SOCKS", 1}, {2, u"", 0}, {-1, u"", 0}};
  for (const Case& c : cases) {
    // The temporary facade is gone at the end of this statement, so only the file can carry the
    // values on. The password contains "=", the character that also separates key from value in
    // the file, and must still come back whole.
    Loaded(u"proxy-restart")->SetProxyInfo(NetworkProxy{c.kind, "proxy.localhost", "8080", "ann", "p=w"});
    auto again = Loaded(u"proxy-restart");
    // The default "absent" tells an entry stored as empty text from one that was never written.
    EXPECT_EQ(again->manager->GetString(u"Connection", u"ProxyType", u"absent").Str(), c.storedType) << c.kind;
    // The configured proxy is only reported while its switch is on.
    again->SetUseProxy(1);
    const NetworkProxy proxy = again->manager->GetProxyInfo().ToNetworkProxy();
    EXPECT_EQ(proxy.kind, c.loadedKind) << c.kind;
    EXPECT_EQ(S(proxy.host), "proxy.localhost");
    EXPECT_EQ(S(proxy.port), "8080");
    EXPECT_EQ(S(proxy.userName), "ann");
    EXPECT_EQ(S(proxy.password), "p=w");
    again->SetUseProxy(0);
  }
  auto credentials = Loaded(u"proxy-restart");
  // No Save follows: the next line reads the password through a new facade, so this call must have
  // written the file itself.
  EXPECT_EQ(credentials->manager->SetSystemProxyCredentials("u", "secret"), 1);
  EXPECT_EQ(S(Loaded(u"proxy-restart")->manager->m_strSystemProxyPassword), "secret");
}

// Only the exact text "SOCKS" gives kind 1. The comparison is case-sensitive and takes no longer
// form, so "socks" and "SOCKS5" both fall back to 0.
TEST(ProxySettings, KindFromTypeText) {
  struct Case {
    const char* type;
    int kind;
  } cases[] = {{"HTTP/HTTPS", 0}, {"SOCKS", 1}, {"socks", 0}, {"SOCKS5", 0}, {"", 0}, {"HTTP", 0}};
  for (const Case& c : cases) {
    ProxyInfo info;
    info.type = c.type;
    EXPECT_EQ(info.ToNetworkProxy().kind, c.kind) << c.type;
  }
}

// Runs the start-up step for each combination and looks at what ended up installed. A stored kind
// 1 is installed under the word "SOCKS5", not the "SOCKS" of the settings file. In the third case
// both switches are on, and the system's HTTP proxy replaces the configured SOCKS one.
TEST(ProxySettings, StartUpInstallsTheProxyInEffect) {
  struct Case {
    int useSystem, useProxy, kind;
    const char* host;
    const char* systemProxy;  // http_proxy, or null
    const char* type;         // the installed proxy's scheme word, or null for none
    const char* installedHost;
  } cases[] = {
      {0, 1, 0, "proxy.localhost", nullptr, "HTTP", "proxy.localhost"},
      {0, 1, 1, "socks.localhost", nullptr, "SOCKS5", "socks.localhost"},
      {1, 1, 1, "socks.localhost", "http://sys.localhost:3128", "HTTP", "sys.localhost"},
      {1, 0, 0, "", nullptr, nullptr, nullptr},   // no system proxy: nothing to install
      {0, 1, 0, "", nullptr, nullptr, nullptr},   // no host
      {0, 0, 1, "socks.localhost", nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // Removes what the previous case installed; otherwise a null result could not show that this
    // case installed nothing.
    OrbNetwork::DeleteProxy();
    c.systemProxy ? setenv("http_proxy", c.systemProxy, 1) : unsetenv("http_proxy");
    // All cases share one file, which works because each of them overwrites the proxy and both
    // switches.
    auto facade = Loaded(u"proxy-startup");
    facade->SetProxyInfo(NetworkProxy{c.kind, c.host, "8080", "ann", "pw"});
    facade->SetUseSystemProxy(c.useSystem);
    facade->SetUseProxy(c.useProxy);
    EXPECT_EQ(ApplyProxySettings(*facade), c.type != nullptr) << c.host;
    OrbNetwork::PROXY_INFO* installed = OrbNetwork::GetProxyInfo();
    if (!c.type) {
      EXPECT_EQ(installed, nullptr) << c.host;
      continue;
    }
    // Fatal on purpose, as the next lines dereference the pointer.
    ASSERT_NE(installed, nullptr);
    EXPECT_EQ(S(installed->type), c.type);
    EXPECT_EQ(S(installed->host), c.installedHost);
  }
  OrbNetwork::DeleteProxy();
  unsetenv("http_proxy");
  // Never given a manager, so there are no settings to apply.
  SettingsFacade none(u"none");
  EXPECT_FALSE(ApplyProxySettings(none));
}

// Starts each test with a loaded global store, no autorun entry and no pending message boxes, and
// removes the entry again afterwards.
class AutoRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Discards boxes left by earlier tests, which would upset the counts below.
    Platform::Headless::TakeMessageBoxes();
    facade = Loaded(u"Global");
    fs::remove(entry);
  }
  void TearDown() override { fs::remove(entry); }

  // The entry as the desktop's start-up settings leave it when the user
  // turns it off.
  void TurnOffInTheDesktop(const char* mark) { std::ofstream(entry, std::ios::app) << mark; }

  std::unique_ptr<SettingsFacade> facade;
  // The file in which the autorun registry value shows up on this platform. Its path is built with
  // the fixture, so g_home must be set up before that.
  const std::string entry = g_home->dir->Path() + "/config/autostart/Tavvo Kelmo Drive.desktop";
};

// Follows one switch through three views: the desktop file, the registry value and the manager's
// field. The file holds the native path and the registry the Windows form of it, so "/opt/..."
// reads back as "C:\opt\...". Both quote the path because it contains spaces.
TEST_F(AutoRunTest, OnWritesTheEntryAndOffRemovesIt) {
  EXPECT_EQ(facade->manager->IsAutoRunEnabled(), 0);
  SetAutoRunValue(facade->manager.get(), 1);
  EXPECT_EQ(facade->manager->m_nAutoRun, 1);
  ASSERT_TRUE(fs::exists(entry));
  const std::string text = testsupport::ReadFile(entry);
  // The line breaks at both ends make this match a whole line, so nothing may follow the argument.
  EXPECT_NE(text.find("\nExec=\"/opt/Tavvo Cloud/Tavvo Kelmo Drive/KelmoDriveLauncher_x64_MT.exe\" -autorun\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(U8(OrbCommon::RegQueryString(HKEY_CURRENT_USER, OrbSettingsMgr::kRunKey,
                                         OrbSettingsMgr::kAutoRunValueName, u"")),
            "\"C:\\opt\\Tavvo Cloud\\Tavvo Kelmo Drive\\KelmoDriveLauncher_x64_MT.exe\" -autorun");
  EXPECT_EQ(facade->manager->IsAutoRunEnabled(), 1);

  SetAutoRunValue(facade->manager.get(), 0);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(facade->manager->m_nAutoRun, 0);
  EXPECT_EQ(facade->manager->IsAutoRunEnabled(), 0);
  EXPECT_TRUE(Platform::Headless::TakeMessageBoxes().empty());
  // The settings file holds nothing about it.
  EXPECT_EQ(facade->manager->GetBool(u"General", u"AutoRun", 7), 7);
}

// An entry the user switched off in the desktop must not be switched on again by the program. The
// request leaves file and field alone and shows one notice; only an explicit off followed by on
// clears the mark. Both marks a desktop may use are tried.
TEST_F(AutoRunTest, TurnedOffByTheUserOnlyShowsTheNotice) {
  for (const char* mark : {"Hidden=true\n", "X-GNOME-Autostart-enabled=false\n"}) {
    SetAutoRunValue(facade->manager.get(), 1);
    TurnOffInTheDesktop(mark);
    const std::string before = testsupport::ReadFile(entry);
    // The query also refreshes m_nAutoRun, which was 1 after the entry was written and is 0 on the
    // next line.
    EXPECT_EQ(facade->manager->IsAutoRunEnabled(), 0) << mark;
    EXPECT_EQ(facade->manager->m_nAutoRun, 0);

    SetAutoRunValue(facade->manager.get(), 1);
    EXPECT_EQ(testsupport::ReadFile(entry), before) << "nothing changes";
    EXPECT_EQ(facade->manager->m_nAutoRun, 0);
    const auto shown = Platform::Headless::TakeMessageBoxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, OrbSettingsMgr::kAutoRunDisabledNotice);

    // Off removes the entry; on writes it again without the mark.
    SetAutoRunValue(facade->manager.get(), 0);
    EXPECT_FALSE(fs::exists(entry));
    SetAutoRunValue(facade->manager.get(), 1);
    EXPECT_EQ(testsupport::ReadFile(entry).find(mark), std::string::npos);
    EXPECT_EQ(facade->manager->IsAutoRunEnabled(), 1);
    EXPECT_TRUE(Platform::Headless::TakeMessageBoxes().empty());
    SetAutoRunValue(facade->manager.get(), 0);
  }
}

// With a language module loaded, its text replaces the built-in notice.
TEST_F(AutoRunTest, NoticeTextComesFromTheLanguageModule) {
  const std::string module = g_home->dir->Path() + "/lang.txt";
  testsupport::WriteFile(module, "1034=Turn the entry on in the start-up settings first.\n");
  OrbCommon::LoadResourceModule(Platform::FromNativePath(module));
  ASSERT_NE(OrbCommon::g_hResource, nullptr);
  // The entry must exist first, so that the mark is appended to a real one.
  SetAutoRunValue(facade->manager.get(), 1);
  TurnOffInTheDesktop("Hidden=true\n");
  SetAutoRunValue(facade->manager.get(), 1);
  // Unloaded before the assertions, because a failing ASSERT leaves the test at once and later
  // tests would then get this module's text.
  FreeLibrary(OrbCommon::g_hResource);
  OrbCommon::g_hResource = nullptr;
  const auto shown = Platform::Headless::TakeMessageBoxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, u"Turn the entry on in the start-up settings first.");
}

// Only the presence of the value counts, not its command: even another program's path reads as on
// and sets the field.
TEST_F(AutoRunTest, AnyRunValueCountsAsOn) {
  ASSERT_TRUE(OrbCommon::RegWriteString(HKEY_CURRENT_USER, OrbSettingsMgr::kRunKey, OrbSettingsMgr::kAutoRunValueName,
                                        u"C:\\elsewhere\\other.exe"));
  EXPECT_EQ(facade->manager->IsAutoRunEnabled(), 1);
  EXPECT_EQ(facade->manager->m_nAutoRun, 1);
}

}  // namespace
