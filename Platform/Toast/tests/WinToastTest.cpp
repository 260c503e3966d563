// The toast library against a stand-in notification server on a private
// session bus.
// GoogleTest before X11, whose macros (None) its headers would meet.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <gio/gio.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Platform/Gdi/Capture.h"
#include "Platform/Toast/WinToast.h"
#include "Platform/X11/tests/NextEvent.h"
#include "Platform/X11/tests/ScreenRead.h"
#include "testsupport/Child.h"
#include "testsupport/NotificationServer.h"
#include "testsupport/PrivateBus.h"
#include "testsupport/VirtualDisplay.h"

namespace {

using namespace std::chrono_literals;
using WinToastLib::IWinToastHandler;
using WinToastLib::WinToast;
using WinToastLib::WinToastTemplate;

// The bus every test of the program shares: the session bus is found once.
testsupport::PrivateBus* g_bus = nullptr;

// Owns the private bus for the whole run. GoogleTest runs SetUp before the first test and TearDown
// after the last, so no test may use g_bus outside that span.
class BusEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_bus = new testsupport::PrivateBus();
    // When the bus did not start, the variable keeps its old value and the tests stop at their own
    // started() check, so none goes on to use another session bus.
    if (g_bus->started()) ::setenv("DBUS_SESSION_BUS_ADDRESS", g_bus->Address().c_str(), 1);
  }
  void TearDown() override {
    delete g_bus;
    g_bus = nullptr;
  }
};
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// object and deletes it, so nothing here may.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new BusEnvironment);

// What a toast's handler heard, one word an event.
struct Heard {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> events;
  void Add(std::string event) {
    std::lock_guard<std::mutex> guard(lock);
    events.push_back(std::move(event));
    changed.notify_all();
  }
  // True once at least count events are in, false after 20 seconds. The predicate is also checked
  // before waiting, so an event that came earlier is not missed.
  bool WaitFor(std::size_t count) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, 20s, [&] { return events.size() >= count; });
  }
};

class Recorder : public IWinToastHandler {
 public:
  explicit Recorder(Heard& heard) : m_heard(heard) {}
  void toastActivated(int index) const override { m_heard.Add("action " + std::to_string(index)); }
  void toastActivated() const override { m_heard.Add("clicked"); }
  void toastDismissed(WinToastDismissalReason reason) const override {
    // The number is the library's enum, not the server's reason: TimedOut is written as "dismissed
    // 2", ApplicationHidden as "dismissed 1".
    m_heard.Add("dismissed " + std::to_string(static_cast<int>(reason)));
  }
  void toastFailed(HRESULT) const override { m_heard.Add("failed"); }

 private:
  // Only a reference: the Heard must outlive every call the library may still make on this
  // handler.
  Heard& m_heard;
};

WinToastTemplate Template(const std::u16string& message) {
  WinToastTemplate toast;
  toast.setTextField(u"Kelmo Drive", WinToastTemplate::FirstLine);
  toast.setTextField(message, WinToastTemplate::SecondLine);
  toast.setImagePath(u"C:\\opt\\kelmo\\Image\\KelmoDrive\\KelmoDrive_Toast.png");
  toast.setExpiration(10000);
  return toast;
}

// The instance is shared by the whole process, so every test after the first sets the names and
// initializes it again; a repeated initialize must also return true.
WinToast& Initialized() {
  WinToast* toasts = WinToast::instance();
  toasts->setAppName(u"Kelmo Drive");
  toasts->setAppUserModelId(WinToast::configureAUMI(u"Tavvo", u"Kelmo Drive", u"", u""));
  EXPECT_TRUE(toasts->initialize());
  return *toasts;
}

// Needs a bus on which nobody owns the notification name. Initializing must still succeed then;
// only showing the toast fails.
TEST(WinToast, WithoutAServerNothingIsSupportedOrShown) {
  ASSERT_TRUE(g_bus && g_bus->started()) << g_bus->Describe();
  EXPECT_FALSE(WinToast::isCompatible());
  Heard heard;
  // The library takes the handler even on failure, so the test does not delete it. Failure shows
  // twice: a negative id here and a "failed" event on the handler.
  EXPECT_LT(Initialized().showToast(Template(u"lost"), new Recorder(heard)), 0);
  ASSERT_TRUE(heard.WaitFor(1));
  EXPECT_EQ(heard.events, std::vector<std::string>{"failed"});
}

TEST(WinToast, AToastReachesTheServerAndItsAnswersTheHandler) {
  ASSERT_TRUE(g_bus && g_bus->started()) << g_bus->Describe();
  testsupport::NotificationServer server(g_bus->Address());
  ASSERT_TRUE(server.started());
  EXPECT_TRUE(WinToast::isCompatible());
  WinToast& toasts = Initialized();

  Heard clicked, expired, cleared;
  // The Hangul syllable U+C548 checks the conversion to UTF-8: the body must arrive as the three
  // bytes EC 95 88.
  const std::int64_t first = toasts.showToast(Template(u"first \uC548"), new Recorder(clicked));
  const std::int64_t second = toasts.showToast(Template(u"second"), new Recorder(expired));
  const std::int64_t third = toasts.showToast(Template(u"third"), new Recorder(cleared));
  EXPECT_GT(first, 0);
  // These ids are the library's own and must grow from toast to toast. The server's ids are read
  // from received[i].id and used for its answers below.
  EXPECT_GT(second, first);
  EXPECT_GT(third, second);
  ASSERT_TRUE(server.WaitForCount(3));
  const auto received = server.Received();
  EXPECT_EQ(received[0].appName, "Kelmo Drive");
  EXPECT_EQ(received[0].summary, "Kelmo Drive");
  EXPECT_EQ(received[0].body, "first \xEC\x95\x88");
  EXPECT_EQ(received[0].icon, "/opt/kelmo/Image/KelmoDrive/KelmoDrive_Toast.png");
  EXPECT_EQ(received[0].expireTimeout, 10000);
  EXPECT_EQ(received[0].actions, (std::vector<std::string>{"default", "Open"}));

  // A click followed by a close of the same toast: the handler must hear the click alone, although
  // the close carries a reason of its own.
  server.InvokeAction(received[0].id, "default");
  server.Close(received[0].id, 2);
  // Reason 1 is the protocol's "expired", which the library reports as TimedOut, hence "dismissed
  // 2" below.
  server.Close(received[1].id, 1);
  ASSERT_TRUE(clicked.WaitFor(1));
  ASSERT_TRUE(expired.WaitFor(1));
  // Called only after the first two toasts have reported their end, so the third is the only one
  // left to close. Clearing earlier could raise the count of closes that the last check expects to
  // be 1.
  toasts.clear();
  ASSERT_TRUE(cleared.WaitFor(1));
  EXPECT_EQ(clicked.events, std::vector<std::string>{"clicked"}) << "a clicked toast is not also dismissed";
  EXPECT_EQ(expired.events, std::vector<std::string>{"dismissed 2"});
  EXPECT_EQ(cleared.events, std::vector<std::string>{"dismissed 1"});
  EXPECT_EQ(server.Closes(), 1u) << "only the toast still shown is closed";
}

// Waits until someone owns the name on the bus (its NameOwnerChanged, or
// owned already); false after the time-out.
bool WaitForOwner(const std::string& address, const char* name, std::chrono::milliseconds timeout) {
  // A context of its own, made the thread's default before the watch is set up, so the watch's
  // callback is delivered here and the loop below runs nothing else.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  bool owned = false;
  bool timedOut = false;
  if (bus) {
    const guint watch = g_bus_watch_name_on_connection(
        bus, name, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer data) { *static_cast<bool*>(data) = true; }, nullptr,
        &owned, nullptr);
    // The loop blocks until a source is ready; without this timer a name that never gets an owner
    // would hang the test.
    GSource* timer = g_timeout_source_new(static_cast<guint>(timeout.count()));
    g_source_set_callback(
        timer, [](gpointer data) -> gboolean { *static_cast<bool*>(data) = true; return G_SOURCE_REMOVE; },
        &timedOut, nullptr);
    g_source_attach(timer, context);
    while (!owned && !timedOut) g_main_context_iteration(context, TRUE);
    // Destroying the source is harmless if it has already fired, because the reference from its
    // creation is still held until the unref.
    g_source_destroy(timer);
    g_source_unref(timer);
    // The watch holds a pointer to the local owned, so it has to end before the function returns.
    g_bus_unwatch_name(watch);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return owned;
}

TEST(WinToastScreenshot, TheDesktopsNotificationDaemonDrawsTheToast) {
  ASSERT_TRUE(g_bus && g_bus->started()) << g_bus->Describe();
  testsupport::VirtualDisplay screen(640, 480);
  ASSERT_TRUE(screen.started()) << screen.Describe();
  Display* display = XOpenDisplay(screen.Name().c_str());
  ASSERT_NE(display, nullptr);
  int damageEvent = 0, damageError = 0;
  ASSERT_TRUE(XDamageQueryExtension(display, &damageEvent, &damageError));
  // Selected and synced before the daemon starts, so that the mapping of its window cannot slip by
  // unseen.
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);
  {
    testsupport::Child dunst;
    ASSERT_TRUE(dunst.Start({.argv = {"dunst"},
                             .env = {"DISPLAY=" + screen.Name(), "DBUS_SESSION_BUS_ADDRESS=" + g_bus->Address()}}))
        << dunst.Describe();
    ASSERT_TRUE(WaitForOwner(g_bus->Address(), "org.freedesktop.Notifications", 20s)) << dunst.Describe();
    ASSERT_TRUE(WinToast::isCompatible());
    Heard heard;
    ASSERT_GT(Initialized().showToast(Template(u"Your files are in sync"), new Recorder(heard)), 0);
    // The daemon's window comes up; its first drawing is the toast.
    XEvent event{};
    ASSERT_TRUE(X11Test::NextEventOfType(display, MapNotify, std::chrono::steady_clock::now() + 20s, &event));
    const Window shown = event.xmap.window;
    // This level reports only the change from no damage to some. Until the damage is subtracted,
    // further drawing brings no new event.
    const Damage damage = XDamageCreate(display, shown, XDamageReportNonEmpty);
    XSync(display, False);
    // Each drawing of the window is reported; read it after each until the
    // text is there (its background comes first).
    Platform::Pixels shot;
    std::set<DWORD> colours;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (colours.size() <= 2 && std::chrono::steady_clock::now() < end) {
      if (!X11Test::NextEventOfType(display, damageEvent + XDamageNotify, std::chrono::steady_clock::now() + 20s, &event)) break;
      // Emptied before the screen is read: drawing that happens during or after the read then
      // raises another event, and the loop looks again.
      XDamageSubtract(display, damage, None, None);
      XSync(display, False);
      // Asked anew each round, since the window may have moved or grown. Its position is relative
      // to the root, being the root's child, and so serves as screen coordinates.
      XWindowAttributes attributes{};
      ASSERT_TRUE(XGetWindowAttributes(display, shown, &attributes));
      const RECT rect{attributes.x, attributes.y, attributes.x + attributes.width, attributes.y + attributes.height};
      ASSERT_TRUE(X11Test::ReadScreen(display, rect, &shot));
      colours = std::set<DWORD>(shot.argb.begin(), shot.argb.end());
    }
    // The damage object goes with the window or the connection.
    EXPECT_TRUE(Platform::SavePng(shot, "toast-dunst.png"));
    EXPECT_GT(colours.size(), 2u) << "the toast's text is drawn";
  }
  XCloseDisplay(display);
}

}  // namespace
