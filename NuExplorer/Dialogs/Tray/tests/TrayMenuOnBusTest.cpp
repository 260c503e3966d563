// The tray menu as the bus icon's hosts show it, with a scripted watcher on
// a private session bus: the signed-out and signed-in entries, texts and
// greyed states as the right click's menu has them, fresh when a host is
// about to show the menu, and a host's choice reaching its command.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <optional>
#include <string>
#include <vector>

#include "NuExplorer/Dialogs/Tray/TrayPopupMenu.h"
#include "NuExplorer/Dialogs/Tray/tests/TrayHomeFixture.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Tray/StatusNotifierItem.h"
#include "Platform/Tray/tests/HostMenu.h"
#include "Platform/Tray/tests/ScriptedWatcher.h"
#include "testsupport/PrivateBus.h"
#include "testsupport/ScopedEnv.h"

namespace {

class TrayMenuOnBusTest : public traytest::TrayHomeTest {
 protected:
  void BeforeMainWindow() override {
    ASSERT_TRUE(m_bus.started()) << m_bus.Describe();
    m_env.emplace("DBUS_SESSION_BUS_ADDRESS", m_bus.Address().c_str());
    m_watcher.emplace(m_bus.Address());
    ASSERT_TRUE(m_watcher->ok());
    m_host = traytest::Connect(m_bus.Address());
    ASSERT_NE(m_host, nullptr);
  }
  void SetUp() override {
    traytest::TrayHomeTest::SetUp();
    if (HasFatalFailure()) return;
    Ui([&] {
      ASSERT_NE(m_main.m_trayIcon.BusIcon(), nullptr);
      m_name = m_main.m_trayIcon.BusIcon()->BusName();
    });
  }
  void TearDown() override {
    traytest::TrayHomeTest::TearDown();
    if (m_host) sd_bus_flush_close_unref(m_host);
  }
  // The host opens the menu: AboutToShow, the main window's refresh, then
  // the layout's labels and enabled states.
  std::vector<std::string> Open() {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    EXPECT_GE(sd_bus_call_method(m_host, m_name.c_str(), "/MenuBar", "com.canonical.dbusmenu", "AboutToShow", &error,
                                 nullptr, "i", 0),
              0);
    sd_bus_error_free(&error);
    Ui([] {});  // the refresh posted before AboutToShow's answer
    return traytest::ReadLayout(m_host, m_name, "/MenuBar", 0, -1, {"label", "enabled"});
  }
  // The right click's menu as the same lines (a plain '_' doubled, as
  // dbusmenu labels have it).
  std::vector<std::string> RightClickMenu() {
    std::vector<std::string> lines{"0 "};
    Ui([&] {
      POINT cursor{100, 100};
      CTrayPopupMenu menu(m_home, &cursor);
      ASSERT_TRUE(menu.Build());
      for (const auto& entry : menu.m_entries) {
        const UINT state = GetMenuState(menu.m_menu.m_hMenu, entry.second, MF_BYCOMMAND);
        std::string label;
        for (char c : Platform::Utf16ToUtf8(entry.first.GetString())) label += c == '_' ? "__" : std::string(1, c);
        lines.push_back("  " + std::to_string(entry.second) + " label=" + label +
                        " enabled=" + ((state & (MF_GRAYED | MF_DISABLED)) ? "0" : "1"));
      }
    });
    return lines;
  }
  void Click(int id) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    EXPECT_GE(sd_bus_call_method(m_host, m_name.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event", &error,
                                 nullptr, "isvu", id, "clicked", "i", 0, 0u),
              0)
        << (error.message ? error.message : "");
    sd_bus_error_free(&error);
  }

  testsupport::PrivateBus m_bus;
  std::optional<testsupport::ScopedEnv> m_env;
  std::optional<traytest::Watcher> m_watcher;
  sd_bus* m_host = nullptr;
  std::string m_name;
};

TEST_F(TrayMenuOnBusTest, SignedOutAndInTheHostShowsTheRightClicksMenu) {
  MainWindow::SetForcedUpdateInProgress(true);
  const std::vector<std::string> signedOut = Open();
  EXPECT_EQ(signedOut, RightClickMenu());
  ASSERT_EQ(signedOut.size(), 7u);
  EXPECT_EQ(signedOut[5], "  226 label=ID__TRAY__LOGIN__ORBDRIVE enabled=0") << "greyed during a forced update";
  MainWindow::SetForcedUpdateInProgress(false);

  Ui([&] { SignIn(); });
  const std::vector<std::string> signedIn = Open();
  EXPECT_EQ(signedIn, RightClickMenu());
  ASSERT_EQ(signedIn.size(), 9u);
  EXPECT_EQ(signedIn[3], "  211 label=IDS__PAUSE__SYNC enabled=0") << "no active sync pair";

  // Chosen in the host: the command reaches the home window.
  m_calls.Take();
  Click(217);
  EXPECT_TRUE(m_calls.WaitFor("showSettingDlg TabSync"));
}

TEST_F(TrayMenuOnBusTest, NoEntriesWhileTheProgramShowsAModalWindow) {
  m_main.m_bBlockAllWindows.store(true);
  EXPECT_EQ(Open(), (std::vector<std::string>{"0 "}));
  m_main.m_bBlockAllWindows.store(false);
  EXPECT_EQ(Open().size(), 7u);
}

}  // namespace
