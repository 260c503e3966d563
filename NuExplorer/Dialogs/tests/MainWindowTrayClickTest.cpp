// A real click on the main window's tray icon, docked by trayer on a
// virtual X display: the press waits out the double-click time and then
// opens the user-interface program's tray dialog once. Screenshots of the
// docked icon in its states are kept in the test's working folder.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "NuExplorer/Dialogs/tests/MainWindowTestBridge.h"
#include "OrbLibrary/Source/OrbLog/tests/Capture.h"
#include "Platform/X11/TrayDock.h"
#include "Platform/X11/X11.h"
#include "Platform/X11/tests/ScreenRead.h"
#include "testsupport/Child.h"
#include "testsupport/Flag.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/VirtualDisplay.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using namespace std::chrono_literals;

// Counts the requests for the tray dialog. Because the count is kept, a call that comes before the
// test starts waiting is not lost.
class TrayDialogBridge : public IgnoringBridge {
 public:
  void ShowTrayDialog() override {
    std::lock_guard lock(m_mutex);
    ++m_shown;
    m_changed.notify_all();
  }
  // Returns the count whether or not it was reached in time: 0 after 20 seconds without a call,
  // and 2 if a second call is already in, so a comparison with 1 fails in both cases.
  int WaitFor(int count) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, 20s, [&] { return m_shown >= count; });
    return m_shown;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_shown = 0;
};

class ClickMainDlg : public CDevAvizeMainDlg {
 public:
  BOOL OnInitDialog() override {
    const BOOL result = CDevAvizeMainDlg::OnInitDialog();
    ready.Raise();
    return result;
  }
  testsupport::Flag ready;
};

class MainWindowTrayClickTest : public ::testing::Test {
 protected:
  // The order matters: the virtual display must run before the program and the test connect to it,
  // and the dialog is made only after the program's X11 side is installed. The test keeps a
  // connection of its own for looking at the screen and sending clicks.
  void SetUp() override {
    ASSERT_TRUE(m_server.started()) << m_server.Describe();
    ASSERT_TRUE(Platform::X11::Install(m_server.Name()));
    m_display = XOpenDisplay(m_server.Name().c_str());
    ASSERT_NE(m_display, nullptr);
    ASSERT_TRUE(m_tray.Start({.argv = {"trayer", "--edge", "top", "--align", "left", "--widthtype", "request",
                                       "--height", "24", "--SetDockType", "false", "--SetPartialStrut", "false"},
                              .env = {"DISPLAY=" + m_server.Name()}}))
        << m_tray.Describe();
    ProgramLogLines::Get().Clear();
    UIProgram::SetBridge(&m_bridge);
    m_dialog = std::make_unique<ClickMainDlg>();
    m_thread = std::thread([this] { m_dialog->DoModal(); });
    ASSERT_TRUE(m_dialog->ready.Wait(20s));
  }
  // Runs even when SetUp stopped at a failed assertion, hence the checks for what was never made.
  // The window's thread has to end before the dialog is freed, and the dialog before the X11 side
  // it draws through is removed.
  void TearDown() override {
    CAccountManager::GetInstance()->SetActiveAccount(nullptr);
    if (m_dialog && m_dialog->m_hWnd) ::PostMessageW(m_dialog->m_hWnd, WM_CLOSE, 0, 0);
    if (m_thread.joinable()) m_thread.join();
    m_dialog.reset();
    UIProgram::SetBridge(nullptr);
    if (m_display) XCloseDisplay(m_display);
    Platform::X11::Uninstall();
    m_tray.Stop();
  }
  // The tray gives the icon its place after showing it.
  bool WaitForIconSize(unsigned long window) {
    // Events are asked for before the size is first read. A resize between the read and the wait
    // then still arrives as an event; in the other order it would be missed.
    XSelectInput(m_display, window, StructureNotifyMask);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
      XWindowAttributes attributes{};
      XGetWindowAttributes(m_display, window, &attributes);
      if (attributes.width >= 16 && attributes.height >= 16) return true;
      XEvent event;
      // Looks through the events already received before sleeping, since poll sees only the socket
      // and not what Xlib has queued. Other traffic can wake poll too, so the check is repeated. A
      // matching event only leads back to reading the size again.
      while (!XCheckTypedWindowEvent(m_display, window, ConfigureNotify, &event)) {
        // Worked out anew on each pass, so wake-ups do not stretch the limit: after 5 seconds, at
        // most 15 remain.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(left.count()));
      }
    }
  }
  void ClickCentre(unsigned long window) {
    int x = 0, y = 0;
    ::Window child = 0;
    // The icon's own position is relative to its parent window, while the pointer moves in screen
    // coordinates. An icon of 24 by 24 with its corner at (4, 2) on the screen is clicked at (16,
    // 14).
    XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
    XWindowAttributes attributes{};
    XGetWindowAttributes(m_display, window, &attributes);
    XTestFakeMotionEvent(m_display, DefaultScreen(m_display), x + attributes.width / 2, y + attributes.height / 2,
                         CurrentTime);
    XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
    XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
    // Waits until the display has processed the motion, the press and the release, which until
    // then may sit in the output buffer.
    XSync(m_display, False);
  }

  // The docked icon as the display shows it.
  bool ShotOfIcon(Platform::X11::TrayDock* dock, Platform::Pixels* shot) {
    // The dock's drawing and the test's screen read travel on separate connections, which the
    // display does not keep in order with each other.
    dock->Sync();
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(m_display, dock->Window(), DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
    XWindowAttributes attributes{};
    XGetWindowAttributes(m_display, dock->Window(), &attributes);
    return X11Test::ReadScreen(m_display, RECT{x, y, x + attributes.width, y + attributes.height}, shot);
  }

  // No bus icon: the session bus of the test's machine is left out.
  testsupport::ScopedEnv m_noBus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kd-bus"};
  // Large enough that the sign-in window, in the middle, leaves the tray free.
  testsupport::VirtualDisplay m_server{1280, 800};
  testsupport::Child m_tray;
  Display* m_display = nullptr;
  TrayDialogBridge m_bridge;
  // Held by pointer because it may be built only after the display is installed, and must be gone
  // before that is undone.
  std::unique_ptr<ClickMainDlg> m_dialog;
  std::thread m_thread;
};

TEST_F(MainWindowTrayClickTest, AClickOnTheDockedIconOpensTheTrayDialogOnce) {
  Platform::X11::TrayDock* dock = m_dialog->m_trayIcon.DisplayIcon();
  ASSERT_NE(dock, nullptr);
  ASSERT_TRUE(dock->WaitForDocks(1, 20s)) << m_tray.Describe();
  // A docked window may not have its final size yet, and the click is aimed at its centre.
  ASSERT_TRUE(WaitForIconSize(dock->Window()));
  ClickCentre(dock->Window());
  // The log is gathered only if the check fails, to show how far the click got.
  EXPECT_EQ(m_bridge.WaitFor(1), 1) << [] {
    std::string all;
    for (const std::string& line : ProgramLogLines::Get().Lines()) all += line + "\n";
    return all;
  }();
  // The toggle ran on the window's thread: the view counts as shown.
  testsupport::Flag read;
  // Neither of the field's expected values, so a read that never happened cannot pass.
  int hidden = -1;
  ASSERT_TRUE(m_dialog->RunOnUiThread(
      [&] {
        hidden = m_dialog->m_bTrayHidden;
        read.Raise();
        return 0;
      },
      true));
  ASSERT_TRUE(read.Wait(20s));
  EXPECT_EQ(hidden, 0);
}

// Each state's icon reaches the docked window: drawn over the tray's grey,
// one image per state.
TEST_F(MainWindowTrayClickTest, TheDockedIconShowsEachStatesImage) {
  Platform::X11::TrayDock* dock = m_dialog->m_trayIcon.DisplayIcon();
  ASSERT_NE(dock, nullptr);
  ASSERT_TRUE(dock->WaitForDocks(1, 20s)) << m_tray.Describe();
  ASSERT_TRUE(WaitForIconSize(dock->Window()));
  const struct {
    int state;
    const char* file;
  } states[] = {{3, "tray-icon-signed-out.png"}, {4, "tray-icon-in-step.png"}, {6, "tray-icon-paused.png"},
                {9, "tray-icon-offline.png"}};
  std::vector<std::vector<DWORD>> images;
  for (const auto& s : states) {
    SCOPED_TRACE(s.file);
    testsupport::Flag set;
    ASSERT_TRUE(m_dialog->RunOnUiThread(
        [&] {
          // Sets the state directly, so no account or network has to be arranged to match it.
          m_dialog->SetTrayIconState(s.state, false);
          set.Raise();
          return 0;
        },
        true));
    ASSERT_TRUE(set.Wait(20s));
    Platform::Pixels shot;
    ASSERT_TRUE(ShotOfIcon(dock, &shot));
    ASSERT_GE(shot.width, 16);
    int drawn = 0;
    // The mask drops the alpha byte, leaving only the colour to compare with the tray's grey. For
    // a 24 by 24 icon, more than 72 of the 576 pixels must differ.
    for (DWORD pixel : shot.argb) drawn += (pixel & 0xFFFFFF) != 0xD6D6D6;
    EXPECT_GT(drawn, shot.width * shot.height / 8) << "the icon covers its place";
    // Saved before the images are compared, so the pictures are there to look at when the
    // comparison fails.
    EXPECT_TRUE(Platform::SavePng(shot, s.file));
    images.push_back(shot.argb);
  }
  // Images and states share an index, because a pass that fails to take its shot ends the test.
  // The first image, signed out, is the one the others are held against.
  for (std::size_t i = 1; i < images.size(); ++i) EXPECT_NE(images[i], images[0]) << states[i].file;
}

}  // namespace
