// The tray menu on a virtual X display with trayer as the system tray: a
// right click on the docked icon reaches the main window, the menu opens by
// the cursor, a click on an entry carries out its command; screenshots of
// the signed-in and signed-out menus.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "NuExplorer/Config/DevSwitches.h"
#include "NuExplorer/Dialogs/Tray/tests/TrayHomeFixture.h"
#include "Platform/Controls/PopupMenu.h"
#include "Platform/Gdi/Capture.h"
#include "Platform/Window/Input.h"
#include "Platform/X11/TrayDock.h"
#include "Platform/X11/X11.h"
#include "Platform/X11/tests/NextEvent.h"
#include "Platform/X11/tests/ScreenRead.h"
#include "testsupport/Child.h"
#include "testsupport/VirtualDisplay.h"

namespace {

using namespace std::chrono_literals;

class TrayMenuOnDisplay : public traytest::TrayHomeTest {
 protected:
  // The display outlives the fixture's main window, whose tray icon goes
  // with it.
  static void SetUpTestSuite() {
    s_server = new testsupport::VirtualDisplay(1024, 768);
    s_installed = s_server->started() && Platform::X11::Install(s_server->Name());
  }
  static void TearDownTestSuite() {
    if (s_installed) Platform::X11::Uninstall();
    delete s_server;
    s_server = nullptr;
  }
  void BeforeMainWindow() override {
    testsupport::VirtualDisplay& m_server = *s_server;
    ASSERT_TRUE(m_server.started()) << m_server.Describe();
    ASSERT_TRUE(s_installed);
    m_display = XOpenDisplay(m_server.Name().c_str());
    ASSERT_NE(m_display, nullptr);
    XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
    ASSERT_TRUE(m_tray.Start({.argv = {"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
                                       "--height", "24", "--SetDockType", "false", "--SetPartialStrut", "false"},
                              .env = {"DISPLAY=" + m_server.Name()}}))
        << m_tray.Describe();
  }
  void TearDown() override {
    DevSwitches.testMenu = 0;
    traytest::TrayHomeTest::TearDown();
    m_tray.Stop();
    if (m_display) XCloseDisplay(m_display);
  }

  POINT IconCentre() {
    Platform::X11::TrayDock* dock = m_main.m_trayIcon.DisplayIcon();
    if (!dock || !dock->WaitForDocks(1, 20s)) return {-1, -1};
    const ::Window window = dock->Window();
    XSelectInput(m_display, window, StructureNotifyMask);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    XWindowAttributes attributes{};
    for (XGetWindowAttributes(m_display, window, &attributes); attributes.width < 16 || attributes.height < 16;
         XGetWindowAttributes(m_display, window, &attributes)) {
      if (!X11Test::NextEventOfType(m_display, ConfigureNotify, deadline)) return {-1, -1};
    }
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
    return {x + attributes.width / 2, y + attributes.height / 2};
  }
  void Move(POINT at) {
    XTestFakeMotionEvent(m_display, DefaultScreen(m_display), at.x, at.y, CurrentTime);
    XSync(m_display, False);
  }
  void Click(POINT at, unsigned int button) {
    Move(at);
    XTestFakeButtonEvent(m_display, button, True, CurrentTime);
    XTestFakeButtonEvent(m_display, button, False, CurrentTime);
    XSync(m_display, False);
  }
  // Right-clicks the icon and waits for the menu's window; its rectangle.
  RECT OpenMenu(POINT icon) {
    while (XPending(m_display)) {
      XEvent skipped;
      XNextEvent(m_display, &skipped);
    }
    Click(icon, 3);
    RECT rect{};
    if (!X11Test::NextEventOfType(m_display, MapNotify, std::chrono::steady_clock::now() + 20s)) return rect;
    Ui([&] {
      m_menu = FindWindowW(POPUPMENU_CLASSW, nullptr);
      if (m_menu) GetWindowRect(m_menu, &rect);
    });
    return rect;
  }
  bool Shot(const RECT& rect, const char* file) {
    bool synced = false;
    Ui([&] {
      if (!m_menu) return;
      InvalidateRect(m_menu, nullptr, TRUE);
      UpdateWindow(m_menu);
      synced = Platform::X11::SyncWindow(m_menu);
    });
    Platform::Pixels shot;
    return synced && X11Test::ReadScreen(m_display, rect, &shot) && Platform::SavePng(shot, file);
  }

  static inline testsupport::VirtualDisplay* s_server = nullptr;
  static inline bool s_installed = false;
  testsupport::Child m_tray;
  Display* m_display = nullptr;
  HWND m_menu = nullptr;
};

TEST_F(TrayMenuOnDisplay, ARightClickOpensTheMenuAndAnEntryRunsItsCommand) {
  const POINT icon = IconCentre();
  ASSERT_GE(icon.x, 0) << m_tray.Describe();

  // Signed in and paused; the first entry (216) hovered.
  Ui([&] { SignIn(); });
  m_main.m_bSyncPaused.store(1);
  const RECT menu = OpenMenu(icon);
  ASSERT_TRUE(m_menu) << "no menu opened";
  ASSERT_TRUE(m_calls.WaitFor("tray 517"));
  // The menu's bottom-left corner at the cursor (its 1-pixel frame beyond),
  // kept on the screen.
  EXPECT_EQ(menu.bottom - 2, icon.y) << "opened upward from the cursor";
  EXPECT_EQ(menu.left, std::min<int>(icon.x, 1024 - (menu.right - menu.left)));
  const int item = static_cast<int>(30 * GetThemeInfo().m_fDpiScale);
  const POINT first{(menu.left + menu.right) / 2, menu.top + 1 + item / 2};
  Move(first);
  Platform::Input::MoveMouse(first);  // the highlight, without waiting for the display's event
  Ui([] {});
  Ui([] {});
  EXPECT_TRUE(Shot(menu, "tray-menu-signed-in.png"));
  Click(first, 1);
  EXPECT_TRUE(m_calls.WaitFor("showSettingDlg TabBasic"));
  m_main.m_bSyncPaused.store(0);

  // Signed out, with the developer entries and a forced update: 226 greyed.
  Ui([] { CAccountManager::GetInstance()->SetActiveAccount(nullptr); });
  DevSwitches.testMenu = 1;
  MainWindow::SetForcedUpdateInProgress(true);
  const RECT signedOut = OpenMenu(icon);
  ASSERT_TRUE(m_menu);
  EXPECT_EQ(signedOut.bottom - signedOut.top, 11 * item + 2);
  EXPECT_TRUE(Shot(signedOut, "tray-menu-signed-out.png"));
  // A click on the greyed 226 (the tenth entry) chooses nothing; Escape closes.
  Click({(signedOut.left + signedOut.right) / 2, signedOut.top + 1 + 9 * item + item / 2}, 1);
  Ui([] {});
  XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, XK_Escape), True, CurrentTime);
  XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, XK_Escape), False, CurrentTime);
  XSync(m_display, False);
  Ui([] {});
  Ui([] {});
  for (const std::string& call : m_calls.Take()) EXPECT_NE(call, "posted 3150");
}

}  // namespace
