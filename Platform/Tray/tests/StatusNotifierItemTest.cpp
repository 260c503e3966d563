// The tray icon as a StatusNotifierItem on a private session bus: a
// stand-in watcher takes its registration; the host's reads of the image,
// tooltip and status and its Activate and ContextMenu calls reach the item.
// Without a watcher no item is made.
#include <gtest/gtest.h>
#include <poll.h>
#include <systemd/sd-bus.h>

#include <condition_variable>
#include <deque>
#include <cstdint>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Dialog/Resources.h"
#include "Platform/Gdi/tests/SolidPng.h"
#include "Platform/MFC/Wnd.h"
#include "Platform/Sync/EventFd.h"
#include "Platform/Tray/TrayIcon.h"
#include "Platform/Window.h"
#include "Platform/Window/tests/PumpUntil.h"
#include "Platform/Tray/StatusNotifierItem.h"
#include "Platform/Window/Messages.h"
#include "Platform/Tray/tests/ScriptedWatcher.h"
#include "testsupport/PrivateBus.h"
#include "testsupport/ScopedEnv.h"

namespace {

using namespace std::chrono_literals;
using traytest::Connect;
using traytest::Watcher;

// The clicks the item reports.
class Clicks {
 public:
  // Locked so that the item's callback may run on a different thread from the test that waits in
  // WaitFor.
  void Add(UINT message) {
    std::lock_guard lock(m_mutex);
    m_messages.push_back(message);
    m_changed.notify_all();
  }
  // Answers everything recorded so far, not just `count` messages. After 20 s it answers what
  // there is, so a missing click shows up as a short list in the caller's comparison instead of a
  // hang. Clicks that came before the call count too, since the predicate is tested before
  // waiting.
  std::vector<UINT> WaitFor(std::size_t count) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, 20s, [&] { return m_messages.size() >= count; });
    return m_messages;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<UINT> m_messages;
};

class StatusNotifierItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_bus.started()) << m_bus.Describe();
    // Make is given no bus address, so the private bus has to be in the environment before a test
    // makes an item.
    m_env.emplace("DBUS_SESSION_BUS_ADDRESS", m_bus.Address().c_str());
    m_host = Connect(m_bus.Address());
    ASSERT_NE(m_host, nullptr);
  }
  void TearDown() override {
    // TearDown also runs after a failed assertion in SetUp, when the host may not be connected
    // yet.
    if (m_host) sd_bus_flush_close_unref(m_host);
  }
  // A property of the item, as the host reads it.
  sd_bus_message* Get(const std::string& item, const char* property, const char* type) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // The call blocks until the item answers. A good reply belongs to the caller, who must unref
    // it; a failed read is recorded here and answers null.
    const int r = sd_bus_get_property(m_host, item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                      property, &error, &reply, type);
    EXPECT_GE(r, 0) << property << ": " << (error.message ? error.message : "");
    sd_bus_error_free(&error);
    return r >= 0 ? reply : nullptr;
  }
  std::string GetText(const std::string& item, const char* property) {
    sd_bus_message* reply = Get(item, property, "s");
    const char* text = nullptr;
    if (reply) sd_bus_message_read(reply, "s", &text);
    // The text read points into the reply, so it is copied before the reply is released. A failed
    // read gives an empty string, and the unref accepts null.
    std::string value = text ? text : "";
    sd_bus_message_unref(reply);
    return value;
  }
  // Sends the two int32 arguments, 10 and 20, and waits for the answer. Failure is only returned,
  // not recorded, because one test expects a call to fail.
  bool Call(const std::string& item, const char* method) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int r = sd_bus_call_method(m_host, item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", method,
                                     &error, nullptr, "ii", 10, 20);
    sd_bus_error_free(&error);
    return r >= 0;
  }

  // Declared before the environment override and so destroyed after it: the bus outlives the
  // variable that names it.
  testsupport::PrivateBus m_bus;
  std::optional<testsupport::ScopedEnv> m_env;
  sd_bus* m_host = nullptr;
};

TEST_F(StatusNotifierItemTest, WithoutAWatcherNoItemIsMade) {
  // SetUp has already connected to this bus, so the null tells of a missing watcher and not of a
  // missing bus.
  EXPECT_EQ(Platform::Tray::StatusNotifierItem::Make(u"Tray", nullptr), nullptr);
}

TEST_F(StatusNotifierItemTest, TheWatcherTakesItAndTheHostSeesAndClicksIt) {
  // The watcher has to be on the bus before Make, which gives no item without one.
  Watcher watcher(m_bus.Address());
  ASSERT_TRUE(watcher.ok());
  // Declared before the item, so that it outlives the callback that refers to it.
  Clicks clicks;
  auto item = Platform::Tray::StatusNotifierItem::Make(u"Tavvo Kelmo Drive", [&](UINT m) { clicks.Add(m); });
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(watcher.Registered(), std::vector<std::string>{item->BusName()});
  // Searching backwards from position 0 can only match at the start, which makes this a prefix
  // test.
  EXPECT_EQ(item->BusName().rfind("org.kde.StatusNotifierItem-", 0), 0u);

  Platform::Pixels image;
  image.width = 2;
  image.height = 1;
  image.argb = {0xFF102030, 0x80405060};
  item->SetImage(image);
  item->SetTooltip(u"동기화 중");
  sd_bus_message* pixmaps = Get(item->BusName(), "IconPixmap", "a(iiay)");
  ASSERT_NE(pixmaps, nullptr);
  ASSERT_GE(sd_bus_message_enter_container(pixmaps, 'a', "(iiay)"), 0);
  // Entering an element answers 0 at the end of an array, so a result above 0 also proves that
  // there is at least one picture.
  ASSERT_GT(sd_bus_message_enter_container(pixmaps, 'r', "iiay"), 0);
  int width = 0, height = 0;
  ASSERT_GE(sd_bus_message_read(pixmaps, "ii", &width, &height), 0);
  const void* bytes = nullptr;
  size_t size = 0;
  ASSERT_GE(sd_bus_message_read_array(pixmaps, 'y', &bytes, &size), 0);
  EXPECT_EQ(width, 2);
  EXPECT_EQ(height, 1);
  // The array still belongs to the message, so its bytes are copied before the unref below.
  const std::vector<std::uint8_t> argb(static_cast<const std::uint8_t*>(bytes),
                                       static_cast<const std::uint8_t*>(bytes) + size);
  // Each pixel travels alpha first, whatever the machine's byte order: 0x80405060 must arrive as
  // 80 40 50 60, where a plain memory copy on a little-endian machine would give 60 50 40 80. The
  // colours of the half-transparent pixel are not scaled by its alpha.
  EXPECT_EQ(argb, (std::vector<std::uint8_t>{0xFF, 0x10, 0x20, 0x30, 0x80, 0x40, 0x50, 0x60}));
  sd_bus_message_unref(pixmaps);

  sd_bus_message* tip = Get(item->BusName(), "ToolTip", "(sa(iiay)ss)");
  ASSERT_NE(tip, nullptr);
  ASSERT_GT(sd_bus_message_enter_container(tip, 'r', "sa(iiay)ss"), 0);
  const char* iconName = nullptr;
  ASSERT_GE(sd_bus_message_read(tip, "s", &iconName), 0);
  // Fields are read in order, so the tooltip's pictures must be passed over to reach the two
  // strings. The title is the name given to Make, the text the one from SetTooltip.
  ASSERT_GE(sd_bus_message_skip(tip, "a(iiay)"), 0);
  const char *title = nullptr, *text = nullptr;
  ASSERT_GE(sd_bus_message_read(tip, "ss", &title, &text), 0);
  EXPECT_STREQ(title, "Tavvo Kelmo Drive");
  EXPECT_STREQ(text, "동기화 중");
  sd_bus_message_unref(tip);

  EXPECT_EQ(GetText(item->BusName(), "Status"), "Active");
  // Hiding changes only the status: the item keeps its name and goes on answering the reads and
  // calls below.
  item->Show(false);
  EXPECT_EQ(GetText(item->BusName(), "Status"), "Passive");
  EXPECT_EQ(GetText(item->BusName(), "Category"), "ApplicationStatus");

  ASSERT_TRUE(Call(item->BusName(), "Activate"));
  ASSERT_TRUE(Call(item->BusName(), "ContextMenu"));
  EXPECT_TRUE(Call(item->BusName(), "SecondaryActivate"));
  // Activate gives the left pair and ContextMenu the right pair. SecondaryActivate is answered but
  // adds no message; as the whole list is compared, a fifth entry recorded by then would fail the
  // test.
  EXPECT_EQ(clicks.WaitFor(4),
            (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN, WM_RBUTTONUP}));
  // Gone with its name.
  const std::string name = item->BusName();
  // The name was copied first because the item it came from ends here.
  item.reset();
  EXPECT_FALSE(Call(name, "Activate"));
}

// The tray icon kit picks the bus icon when a watcher is there; the host's
// Activate reaches the icon's parent as a left click on the creating thread.
TEST_F(StatusNotifierItemTest, TheTrayIconIsAnItemWhereAWatcherIs) {
  Watcher watcher(m_bus.Address());
  ASSERT_TRUE(watcher.ok());
  // Never freed, since the registered resource refers to these bytes. A deque leaves earlier
  // strings in place when another is added.
  static std::deque<std::string>* kept = new std::deque<std::string>;
  kept->push_back(Platform::Testing::SolidPng(16, 16, 0, 0, 1));
  Platform::AddResource(RT_GROUP_ICON, MAKEINTRESOURCEW(311), kept->back().data(),
                        static_cast<DWORD>(kept->back().size()));
  // Static so that the window procedure can use it without a capture; a lambda with captures would
  // not convert to a function pointer. It is cleared below in case the test runs again in the same
  // process.
  static std::vector<LPARAM>* notes = new std::vector<LPARAM>;
  notes->clear();
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = [](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (message == kTrayNotifyMessage) {
      notes->push_back(lParam);
      return 1;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  };
  wc.lpszClassName = u"SniTrayTestParent";
  RegisterClassExW(&wc);
  HWND window = CreateWindowExW(0, u"SniTrayTestParent", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  CWnd parent;
  parent.Attach(window);
  {
    // The inner scope ends the tray icon while its parent is still attached and the window still
    // exists.
    CXTPTrayIcon tray;
    ASSERT_TRUE(tray.Create(u"Tavvo Kelmo Drive", &parent, 311));
    ASSERT_NE(tray.BusIcon(), nullptr);
    EXPECT_EQ(tray.DisplayIcon(), nullptr) << "not docked as well";
    EXPECT_EQ(watcher.Registered(), std::vector<std::string>{tray.BusIcon()->BusName()});
    sd_bus_message* pixmaps = Get(tray.BusIcon()->BusName(), "IconPixmap", "a(iiay)");
    ASSERT_NE(pixmaps, nullptr);
    ASSERT_GE(sd_bus_message_enter_container(pixmaps, 'a', "(iiay)"), 0);
    ASSERT_GT(sd_bus_message_enter_container(pixmaps, 'r', "iiay"), 0);
    int width = 0, height = 0;
    ASSERT_GE(sd_bus_message_read(pixmaps, "ii", &width, &height), 0);
    // Only a positive size is asked for, since the icon may be shown at another size than the 16 x
    // 16 source.
    EXPECT_GT(width, 0);
    EXPECT_GT(height, 0);
    sd_bus_message_unref(pixmaps);
    // This blocks without pumping window messages, so the item must answer without help from this
    // thread. The notes arrive only in the pumping below, on this same thread, which is why the
    // list needs no lock.
    ASSERT_TRUE(Call(tray.BusIcon()->BusName(), "Activate"));
    EXPECT_TRUE(WindowTest::PumpUntil([] { return notes->size() >= 2; }));
    EXPECT_EQ(*notes, (std::vector<LPARAM>{WM_LBUTTONDOWN, WM_LBUTTONUP}));
    tray.HideIcon();
    EXPECT_EQ(GetText(tray.BusIcon()->BusName(), "Status"), "Passive");
  }
  // The wrapper lets go of the handle first, leaving the window to be destroyed once, by the call
  // below.
  parent.Detach();
  DestroyWindow(window);
}

}  // namespace
