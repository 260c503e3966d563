// The tray icon: headless notifications and animation, and under a virtual
// X display with trayer as the system tray, docking, clicks and re-docking.
#include <gtest/gtest.h>

#include <cairo.h>
#include <poll.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Gdi/tests/SolidPng.h"
#include "Platform/Dialog/Resources.h"
#include "Platform/Gdi/Icons.h"
#include "Platform/MFC/Wnd.h"
#include "Platform/Window/tests/PumpUntil.h"
#include "Platform/Tray/TrayIcon.h"
#include "Platform/Window.h"
#include "Platform/X11/TrayDock.h"
#include "Platform/X11/X11.h"
#include "Platform/X11/tests/NextEvent.h"
#include "testsupport/Flag.h"
#include "testsupport/VirtualDisplay.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using namespace std::chrono_literals;

// A 16 x 16 PNG of one colour, registered as icon resource id.
void AddIcon(UINT id, double r, double g, double b) {
  static std::deque<std::string>* kept = new std::deque<std::string>;  // resources live as long as the program
  kept->push_back(Platform::Testing::SolidPng(16, 16, r, g, b));
  Platform::AddResource(RT_GROUP_ICON, MAKEINTRESOURCEW(id), kept->back().data(),
                        static_cast<DWORD>(kept->back().size()));
}

// A parent window that keeps the notifications it gets.
class Parent {
 public:
  Parent() {
    static std::once_flag once;
    std::call_once(once, [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = &Parent::Proc;
      wc.lpszClassName = u"TrayTestParent";
      RegisterClassExW(&wc);
      AddIcon(202, 1, 0, 0);
      AddIcon(197, 0, 1, 0);
      AddIcon(198, 0, 0, 1);
    });
    m_window = CreateWindowExW(0, u"TrayTestParent", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    m_wnd.Attach(m_window);
  }
  ~Parent() {
    m_wnd.Detach();
    DestroyWindow(m_window);
  }
  CWnd* Wnd() { return &m_wnd; }

  std::vector<std::pair<WPARAM, LPARAM>> notes;

  bool PumpUntil(const std::function<bool()>& pred) { return WindowTest::PumpUntil(pred); }

 private:
  static LRESULT Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kTrayNotifyMessage) {
      reinterpret_cast<Parent*>(GetWindowLongPtrW(window, GWLP_USERDATA))->notes.emplace_back(wParam, lParam);
      return 1;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  HWND m_window;
  CWnd m_wnd;
};

TEST(TrayIcon, HeadlessNotificationsAndAnimation) {
  Parent parent;
  CXTPTrayIcon tray;
  EXPECT_FALSE(tray.Create(u"Kelmo Drive", nullptr, 202)) << "no parent";
  EXPECT_FALSE(tray.Create(u"Kelmo Drive", parent.Wnd(), 9999)) << "no such icon";
  ASSERT_TRUE(tray.Create(u"Kelmo Drive", parent.Wnd(), 202));
  EXPECT_EQ(tray.DisplayIcon(), nullptr) << "no display";
  EXPECT_TRUE(tray.SetTooltipText(u"Tavvo Kelmo Drive"));
  EXPECT_EQ(tray.GetTooltipText(), CString(u"Tavvo Kelmo Drive"));
  tray.Notify(WM_LBUTTONDOWN);
  tray.Notify(WM_RBUTTONUP);
  ASSERT_EQ(parent.notes.size(), 2u);
  EXPECT_EQ(parent.notes[0], std::make_pair(WPARAM{202}, LPARAM{WM_LBUTTONDOWN}));
  EXPECT_EQ(parent.notes[1], std::make_pair(WPARAM{202}, LPARAM{WM_RBUTTONUP}));

  const HICON still = tray.GetIcon();
  const UINT frames[] = {197, 198};
  EXPECT_FALSE(tray.StartAnimation(10)) << "no frames yet";
  ASSERT_TRUE(tray.SetAnimationIcons(frames, 2));
  ASSERT_TRUE(tray.StartAnimation(10));
  const HICON first = tray.GetIcon();
  EXPECT_NE(first, still);
  ASSERT_TRUE(parent.PumpUntil([&] { return tray.GetIcon() != first; })) << "the next frame";
  tray.StopAnimation();
  EXPECT_EQ(tray.GetIcon(), still) << "the still icon comes back";

  EXPECT_TRUE(tray.HideIcon());
  EXPECT_FALSE(tray.IsVisible());
  EXPECT_TRUE(tray.RemoveIcon());
  EXPECT_FALSE(tray.SetTooltipText(u"x")) << "removed";
}

class TrayOnDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_server.started()) << m_server.Describe();
    ASSERT_TRUE(Platform::X11::Install(m_server.Name()));
    m_display = XOpenDisplay(m_server.Name().c_str());
    ASSERT_NE(m_display, nullptr);
  }
  void TearDown() override {
    Platform::X11::Uninstall();
    if (m_display) XCloseDisplay(m_display);
  }

  bool StartTray() {
    return m_tray.Start({.argv = {"trayer", "--edge", "top", "--align", "left", "--widthtype", "request", "--height",
                                  "24", "--SetDockType", "false", "--SetPartialStrut", "false"},
                         .env = {"DISPLAY=" + m_server.Name()}});
  }

  void Click(POINT at, unsigned int button) {
    XTestFakeMotionEvent(m_display, DefaultScreen(m_display), at.x, at.y, CurrentTime);
    XTestFakeButtonEvent(m_display, button, True, CurrentTime);
    XTestFakeButtonEvent(m_display, button, False, CurrentTime);
    XSync(m_display, False);
  }

  // The tray gives the icon its place after showing it: waits for a size
  // of at least 16 x 16.
  bool WaitForIconSize(unsigned long window) {
    XSelectInput(m_display, window, StructureNotifyMask);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
      XWindowAttributes attributes{};
      XGetWindowAttributes(m_display, window, &attributes);
      if (attributes.width >= 16 && attributes.height >= 16) return true;
      XEvent event;
      while (!XCheckTypedWindowEvent(m_display, window, ConfigureNotify, &event)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(left.count()));
      }
    }
  }

  POINT Centre(unsigned long window) {
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
    XWindowAttributes attributes{};
    XGetWindowAttributes(m_display, window, &attributes);
    return {x + attributes.width / 2, y + attributes.height / 2};
  }

  testsupport::VirtualDisplay m_server{320, 240};
  testsupport::Child m_tray;
  Display* m_display = nullptr;
};

TEST_F(TrayOnDisplay, ClicksArriveAndTheIconDocksAgainAfterTheTrayRestarts) {
  ASSERT_TRUE(StartTray()) << m_tray.Describe();
  Parent parent;
  CXTPTrayIcon tray;
  ASSERT_TRUE(tray.Create(u"Tavvo Kelmo Drive", parent.Wnd(), 202));
  Platform::X11::TrayDock* dock = tray.DisplayIcon();
  ASSERT_NE(dock, nullptr);
  // The tray may come up after the icon: it docks on the tray's announcement.
  ASSERT_TRUE(dock->WaitForDocks(1, 20s)) << m_tray.Describe();

  ASSERT_TRUE(WaitForIconSize(dock->Window()));
  const POINT centre = Centre(dock->Window());
  Click(centre, 1);
  Click(centre, 1);
  Click(centre, 3);
  ASSERT_TRUE(parent.PumpUntil([&] { return !parent.notes.empty() && parent.notes.back().second == WM_RBUTTONUP; }));
  std::vector<LPARAM> messages;
  for (const auto& [id, message] : parent.notes) {
    EXPECT_EQ(id, 202u);
    messages.push_back(message);
  }
  EXPECT_EQ(messages, (std::vector<LPARAM>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP,
                                           WM_RBUTTONDOWN, WM_RBUTTONUP}));

  m_tray.Stop();
  ASSERT_TRUE(StartTray()) << m_tray.Describe();
  EXPECT_TRUE(dock->WaitForDocks(2, 20s)) << m_tray.Describe();
}

// Tray managers of the test's own, on the test's connection: each owns the
// tray selection in turn and keeps the dock requests it is sent.
class OwnTrayManagers {
 public:
  explicit OwnTrayManagers(Display* display) : m_display(display) {
    const int screen = DefaultScreen(display);
    m_root = RootWindow(display, screen);
    m_selection = XInternAtom(display, ("_NET_SYSTEM_TRAY_S" + std::to_string(screen)).c_str(), False);
    m_opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
    m_announcement = XInternAtom(display, "MANAGER", False);
  }

  // A new manager takes the selection.
  ::Window Start() {
    const ::Window manager = XCreateSimpleWindow(m_display, m_root, 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(m_display, m_selection, manager, CurrentTime);
    XSync(m_display, False);
    return manager;
  }
  // Its announcement to the root window, as a starting tray sends it.
  void Announce(::Window manager) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = m_root;
    event.xclient.message_type = m_announcement;
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = static_cast<long>(m_selection);
    event.xclient.data.l[2] = static_cast<long>(manager);
    XSendEvent(m_display, m_root, False, StructureNotifyMask, &event);
    XSync(m_display, False);
  }

  // A right-button press sent to `icon` itself, which it takes without
  // being shown.
  void Press(unsigned long icon) {
    XEvent event{};
    event.xbutton.type = ButtonPress;
    event.xbutton.window = icon;
    event.xbutton.root = m_root;
    event.xbutton.button = Button3;
    event.xbutton.same_screen = True;
    XSendEvent(m_display, icon, False, ButtonPressMask, &event);
    XSync(m_display, False);
  }

  // Waits for `manager` to be asked to take `icon`; counts the requests
  // each manager was sent for it meanwhile.
  bool WaitForRequest(::Window manager, unsigned long icon) {
    return X11Test::NextEvent(
        m_display,
        [&](const XEvent& event) {
          if (event.type != ClientMessage || event.xclient.message_type != m_opcode || event.xclient.data.l[1] != 0 ||
              static_cast<unsigned long>(event.xclient.data.l[2]) != icon)
            return false;
          ++m_requests[event.xclient.window];
          return event.xclient.window == manager;
        },
        std::chrono::steady_clock::now() + 20s);
  }
  int Requests(::Window manager) const {
    const auto it = m_requests.find(manager);
    return it == m_requests.end() ? 0 : it->second;
  }

 private:
  Display* m_display;
  ::Window m_root = 0;
  Atom m_selection = 0, m_opcode = 0, m_announcement = 0;
  std::map<::Window, int> m_requests;
};

// A tray given the same icon twice embeds it and drops it again. A tray's
// announcement can reach the icon after the icon found that tray when made;
// it is asked once all the same, and the next tray once more.
TEST_F(TrayOnDisplay, EachTrayIsAskedOnceThoughItsAnnouncementComesAfterTheIconFoundIt) {
  OwnTrayManagers managers(m_display);
  const ::Window first = managers.Start();
  testsupport::Flag pressed;
  std::unique_ptr<Platform::X11::TrayDock> dock = Platform::X11::TrayDock::Make([&](UINT message) {
    if (message == WM_RBUTTONDOWN) pressed.Raise();
  });
  ASSERT_NE(dock, nullptr);
  ASSERT_TRUE(managers.WaitForRequest(first, dock->Window()));
  managers.Announce(first);
  // The icon reads its events in order: once it has the press, it has
  // handled the announcement, and any request of it reaches the first tray
  // before the next tray's.
  managers.Press(dock->Window());
  ASSERT_TRUE(pressed.Wait(20s));
  const ::Window next = managers.Start();
  managers.Announce(next);
  ASSERT_TRUE(managers.WaitForRequest(next, dock->Window()));
  EXPECT_EQ(managers.Requests(first), 1);
  EXPECT_EQ(managers.Requests(next), 1);
}

}  // namespace
