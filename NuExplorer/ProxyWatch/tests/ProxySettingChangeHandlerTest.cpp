/*
 * Runs the proxy watcher against a real user-interface program and an in-memory desktop setting,
 * and compares the JSON messages that program records. The fixture clears the proxy variables, so
 * each test decides through https_proxy whether a system proxy exists, while writes to the desktop
 * setting merely trigger the watcher. Tests that expect a change message must wait until the watch
 * is armed before they write. Log lines show how the watcher thread ended.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "NuCommon/MainWindow.h"
#include "NuExplorer/ProxyWatch/ProxySettingChangeHandler.h"
#include "NuExplorer/Settings/SettingsFacade.h"
#include "NuExplorer/UIManager/tests/UIManagerRecord.h"
#include "Platform/Window/Window.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/Servers.h"

namespace {

using namespace uimanager_test;
using nlohmann::json;

// A private desktop setting: the process's settings live in memory only.
const bool kMemorySettings = (::setenv("GSETTINGS_BACKEND", "memory", 1), true);

// A window procedure with default handling only; the window exists so that GetMainWindow yields a
// valid handle.
LRESULT Quiet(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

// The real KelmoDrive_UI, a main window, the global settings over a file
// and no proxy in the environment.
class ProxyWatch : public UIManagerTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kMemorySettings);
    UIManagerTest::SetUp();
    // Both spellings of each variable are covered, since a proxy left in the developer's
    // environment would turn the blank-proxy case into a named one.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"})
      m_env.emplace_back(std::make_unique<testsupport::ScopedEnv>(name, nullptr));
    Serve(m_program, KD_UI_PROGRAM, m_record);
    m_manager = std::make_unique<CUIManager>(ProgramFolder());
    m_reader = std::make_unique<RecordReader>(*m_manager, m_record);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Quiet;
    wc.lpszClassName = u"KdProxyWatchMain";
    RegisterClassExW(&wc);
    m_main = CreateWindowExW(0, u"KdProxyWatchMain", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    // OnProxySettingChanged sends nothing without a main window, so every test that expects a
    // change message depends on this.
    NuUtility::SetMainWindow(m_main);
    // Starts from a known mode, so that a later switch to "auto" is a real change.
    Desktop("mode", "none");
  }
  void TearDown() override {
    // The watchers are locals of the test bodies and have stopped by now. The reader goes before
    // the manager it was built on, and the base fixture is torn down last.
    NuUtility::SetMainWindow(nullptr);
    DestroyWindow(m_main);
    OrbSettingsMgr::GetGlobalSettings().manager.reset();
    m_reader.reset();
    m_manager.reset();
    m_env.clear();
    UIManagerTest::TearDown();
  }
  // Loads the global settings from a file in the test's runtime folder and sets the choice. The
  // credentials sys and secret are stored even when the choice is off.
  void ChooseSystemProxy(bool on) {
    SettingsFacade& global = OrbSettingsMgr::GetGlobalSettings();
    global.Create();
    global.manager->Load(CString(Platform::FromNativePath(m_runtime.File("settings_Global.ini")).c_str()));
    global.SetUseSystemProxy(on ? 1 : 0);
    global.manager->SetSystemProxyCredentials("sys", "secret");
  }
  // A key of the desktop's proxy setting, or of one of its children.
  static void Desktop(const char* key, const char* value, const char* child = nullptr) {
    GSettings* proxy = g_settings_new(Platform::kDesktopProxySchema);
    GSettings* settings = child ? g_settings_get_child(proxy, child) : proxy;
    g_settings_set_string(settings, key, value);
    // g_settings_get_child returns a reference of its own. Without a child, settings is proxy
    // itself, and a second unref would release it twice.
    if (child) g_object_unref(settings);
    g_object_unref(proxy);
  }
  std::vector<json> Until(const std::function<void()>& send, int expected) { return m_reader->Until(send, expected); }

  std::vector<std::unique_ptr<testsupport::ScopedEnv>> m_env;
  testsupport::Child m_program;
  std::unique_ptr<CUIManager> m_manager;
  std::unique_ptr<RecordReader> m_reader;
  HWND m_main = nullptr;
};

TEST_F(ProxyWatch, WithoutTheSystemProxyChosenNothingRuns) {
  ProxySettingChangeHandler watcher(*m_manager);
  watcher.RegisterProxySettingChangedEvent();  // settings not loaded
  EXPECT_FALSE(watcher.Watching());
  // The settings are loaded from here on, so it is now the system-proxy choice that makes the
  // registration return early.
  ChooseSystemProxy(false);
  watcher.RegisterProxySettingChangedEvent();
  EXPECT_FALSE(watcher.Watching());
  EXPECT_TRUE(Until([] { Desktop("host", "proxy.example", "https"); }, 0).empty());
  // Stop must also work when no thread was ever started.
  watcher.Stop();
}

TEST_F(ProxyWatch, EachChangeOfTheProxyKeysSendsTheSystemProxyOnce) {
  ChooseSystemProxy(true);
  // Gives the system proxy a host and port, hence IsProxyBlank false below. The start-up test runs
  // against this address too, but a failed connection is not a refusal of credentials and adds no
  // message to the expected one.
  testsupport::ScopedEnv https("https_proxy", "http://127.0.0.1:1");
  ProxySettingChangeHandler watcher(*m_manager);
  watcher.RegisterProxySettingChangedEvent();
  // A change written before the watch is armed could go unnoticed, and the test would then wait
  // for a message that never comes.
  ASSERT_TRUE(watcher.WaitUntilWatching(20000));
  // A key that is not the proxy's own sends nothing; the proxy's host does.
  std::vector<json> got = Until(
      [] {
        Desktop("host", "ftp.example", "ftp");
        Desktop("host", "proxy.example", "https");
      },
      1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].dump(), R"({"action":"notifySystemProxySettingChanged","detail":{"IsProxyBlank":false,)"
                           R"("SystemProxyPassword":"secret","SystemProxyUserId":"sys"}})");
  watcher.Stop();
  EXPECT_FALSE(watcher.Watching());
  // The stop event leaves the loop ahead of both error branches.
  EXPECT_EQ(LogLines::Get().Count("Proxy:"), 0) << "a stop logs nothing";
}

TEST_F(ProxyWatch, WithoutASystemProxyTheChangeIsBlank) {
  ChooseSystemProxy(true);
  ProxySettingChangeHandler watcher(*m_manager);
  watcher.RegisterProxySettingChangedEvent();
  ASSERT_TRUE(watcher.WaitUntilWatching(20000));
  // The mode is a key of the proxy schema itself, not of a child. No variable names a proxy here,
  // so the stored sys and secret must not appear in the message.
  std::vector<json> got = Until([] { Desktop("mode", "auto"); }, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].dump(), R"({"action":"notifySystemProxySettingChanged","detail":{"IsProxyBlank":true,)"
                           R"("SystemProxyPassword":"","SystemProxyUserId":""}})");
}

TEST_F(ProxyWatch, WithoutTheSchemaTheWatcherEndsWithOneLine) {
  ChooseSystemProxy(true);
  ProxySettingChangeHandler watcher(*m_manager, "org.kelmo.test.no-such-schema");
  watcher.RegisterProxySettingChangedEvent();
  // The watching event is never set on this path, so the test waits for the log line instead.
  ASSERT_TRUE(LogLines::Get().WaitFor("ERROR Proxy: RegOpenKeyExW failed."));
  // The thread function has already returned, but its thread still has to be joined.
  watcher.Stop();
  EXPECT_EQ(LogLines::Get().Count("Proxy:"), 1);
}

TEST_F(ProxyWatch, TheStartUpTestTellsTheProgramWhenTheProxyRefusesTheCredentials) {
  testsupport::TinyProxy tinyproxy(1, testsupport::Credentials{"kd-user", "kd-pass"});
  ASSERT_TRUE(tinyproxy.started()) << tinyproxy.Describe();
  testsupport::ScopedEnv https("https_proxy", ("http://127.0.0.1:" + std::to_string(tinyproxy.port())).c_str());
  ChooseSystemProxy(true);
  OrbSettingsMgr::GetGlobalSettings().manager->SetSystemProxyCredentials("", "");
  ProxySettingChangeHandler watcher(*m_manager);
  // Called directly, so it runs on the test's thread. Without a registration m_connect is still
  // null, and the test goes through the standalone handler with empty credentials, which the proxy
  // refuses.
  std::vector<json> got = Until([&] { watcher.CheckSystemProxyOnStart(); }, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].dump(), R"({"action":"notifyProxyAuthenticateFail","detail":{"IsProxyBlank":false,)"
                           R"("SystemProxyPassword":"","SystemProxyUserId":""}})");
}

}  // namespace
