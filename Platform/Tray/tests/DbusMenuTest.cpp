// The tray icon's menu as a dbusmenu object on a private session bus, read
// and driven by the test as a host: the layout and properties of text
// lines, separators, check marks and submenus; a host's "clicked" reaching
// the owner window as its command; signals after a change; errors for
// malformed calls, with nothing reaching the window.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Dialog/Resources.h"
#include "Platform/Gdi/tests/SolidPng.h"
#include "Platform/MFC/Wnd.h"
#include "Platform/Sync/ThreadId.h"
#include "Platform/Tray/StatusNotifierItem.h"
#include "Platform/Tray/TrayIcon.h"
#include "Platform/Tray/tests/HostMenu.h"
#include "Platform/Tray/tests/ScriptedWatcher.h"
#include "Platform/Window.h"
#include "Platform/Window/tests/PumpUntil.h"
#include "testsupport/PrivateBus.h"
#include "testsupport/ScopedEnv.h"

namespace {

using Platform::Tray::MenuItem;
using Platform::Tray::MenuModel;
using traytest::Layout;
using traytest::Properties;

// Each test plays two roles on one thread: the tray side, whose StatusNotifierItem (made directly
// or by CXTPTrayIcon) holds a MenuModel, and a menu host that calls the item through m_host. The
// fixture brings up the bus, watcher and signal log before an item exists, so that its
// registration and first signal are received. Host calls block the test thread, so the item has to
// answer them without that thread's message loop. Commands and tray notifications arrive
// afterwards, when PumpUntil runs the loop. Bus replies and signals are turned into text or simple
// values for comparison.
constexpr const char* kMenu = "com.canonical.dbusmenu";

// Runs on the signal log's thread, which puts the member name and a space before the result:
// revision 2 with parent 0 is logged as "LayoutUpdated 2 0". Another member is read as an array of
// items with properties, giving one "id: properties;" piece per item; whatever follows that array
// in the message stays unread.
std::string DescribeSignal(sd_bus_message* m) {
  const std::string member = sd_bus_message_get_member(m);
  if (member == "LayoutUpdated") {
    unsigned revision = 0;
    int parent = -1;
    sd_bus_message_read(m, "ui", &revision, &parent);
    return std::to_string(revision) + " " + std::to_string(parent);
  }
  std::string text;
  sd_bus_message_enter_container(m, 'a', "(ia{sv})");
  // Entering a container gives 0 at the end of the array and a negative number on a type mismatch,
  // so either ends the loop.
  while (sd_bus_message_enter_container(m, 'r', "ia{sv}") > 0) {
    int id = -1;
    sd_bus_message_read(m, "i", &id);
    text += std::to_string(id) + ": " + Properties(m) + ";";
    sd_bus_message_exit_container(m);
  }
  return text;
}

MenuItem Item(const char16_t* label, UINT command, bool enabled = true) {
  MenuItem item;
  item.label = label;
  item.command = command;
  item.enabled = enabled;
  return item;
}

MenuItem Separator() {
  MenuItem item;
  item.separator = true;
  return item;
}

// Records the commands and tray notifications (their mouse messages) that
// reach it.
HWND CommandWindow(std::vector<WPARAM>* commands, std::vector<LPARAM>* notes) {
  // The window procedure is a lambda without captures, as a plain function pointer requires, so it
  // reaches the vectors through these statics. The latest call decides which vectors are filled;
  // they must outlive the window.
  static std::vector<WPARAM>* current = nullptr;
  static std::vector<LPARAM>* currentNotes = nullptr;
  current = commands;
  currentNotes = notes;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = [](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (message == WM_COMMAND) {
      current->push_back(wParam);
      return 0;
    }
    if (message == kTrayNotifyMessage) {
      currentNotes->push_back(lParam);
      // Not 0, because a 0 answer to a tray notification means that the parent left it unhandled.
      return 1;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  };
  wc.lpszClassName = u"DbusMenuTestOwner";
  // Every test comes through here with the same class name. The result is not checked: an earlier
  // registration serves as well, since its procedure reads the statics set above.
  RegisterClassExW(&wc);
  return CreateWindowExW(0, u"DbusMenuTestOwner", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

class DbusMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_bus.started()) << m_bus.Describe();
    // Must be set before an item is made: the tests pass no bus address to the item or the tray
    // icon, so this variable is what leads them to the private bus instead of the user's own.
    m_env.emplace("DBUS_SESSION_BUS_ADDRESS", m_bus.Address().c_str());
    m_watcher.emplace(m_bus.Address());
    ASSERT_TRUE(m_watcher->ok());
    // The match is in place when the constructor returns, so no signal of a later SetMenu is
    // missed.
    m_signals.emplace(m_bus.Address(), kMenu, &DescribeSignal);
    ASSERT_TRUE(m_signals->ok());
    m_host = traytest::Connect(m_bus.Address());
    ASSERT_NE(m_host, nullptr);
    m_window = CommandWindow(&m_commands, &m_notes);
  }
  // Also runs when an ASSERT in SetUp gave up early, hence the null checks. The item goes first
  // because its model names m_window as the owner, and it should not outlive that window.
  void TearDown() override {
    m_item.reset();
    if (m_window) DestroyWindow(m_window);
    if (m_host) sd_bus_flush_close_unref(m_host);
  }
  void MakeItem(Platform::Tray::StatusNotifierItem::MenuWanted wanted = nullptr) {
    m_item = Platform::Tray::StatusNotifierItem::Make(u"Tray", nullptr, std::move(wanted));
    ASSERT_NE(m_item, nullptr);
  }
  // The menu as the host reads it at its Menu path: revision and lines.
  std::vector<std::string> GetLayout(int parent = 0, int depth = -1, std::vector<const char*> names = {},
                                     unsigned* revision = nullptr) {
    return traytest::ReadLayout(m_host, m_item->BusName(), MenuPath(), parent, depth, names, revision);
  }
  std::string MenuPath() {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const char* path = nullptr;
    if (sd_bus_get_property(m_host, m_item->BusName().c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                            "Menu", &error, &reply, "o") >= 0)
      sd_bus_message_read(reply, "o", &path);
    // path points into the reply, so it is copied before the reply is released. If the property
    // could not be read, path is still null and the result is empty.
    std::string value = path ? path : "";
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return value;
  }
  // A method of the menu with arguments in types; the error's name, or "".
  template <typename... Args>
  std::string Call(const char* method, const char* types, Args... args) {
    // The arguments pass through C varargs, so nothing checks them against types: a "u" needs an
    // unsigned value such as 0u, and a "v" takes two arguments, the signature of its contents and
    // then the value.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(m_host, m_item->BusName().c_str(), "/MenuBar", kMenu, method, &error, &reply,
                                     types, args...);
    // An error reply carries a D-Bus error name; a failure without one is reported as "failed", so
    // a failure never looks like the empty string of success.
    std::string result = r >= 0 ? "" : (error.name ? error.name : "failed");
    m_reply = r >= 0 ? Properties(reply) : "";
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return result;
  }
  // The arguments are the item's id, the event's name, its data (here a variant holding the int 0)
  // and a timestamp.
  std::string Click(int id) { return Call("Event", "isvu", id, "clicked", "i", 0, 0u); }

  // The tests rely on the order of these items: they change the model by index (0 is Open_folder,
  // 2 Pause sync, 4 the submenu) and expect ids that depend on position for the items without a
  // command.
  MenuModel Sample() {
    MenuModel model;
    model.owner = m_window;
    model.items.push_back(Item(u"Open_folder", 216));
    model.items.push_back(Separator());
    model.items.push_back(Item(u"Pause sync", 211, false));
    MenuItem check = Item(u"Start with the desktop", 230);
    check.checkable = true;
    check.checked = true;
    model.items.push_back(check);
    // Command 0 gives the submenu no id of its own. It is the fifth item and is expected as 65536
    // + 5 = 65541, just as the separator, the second, is expected as 65536 + 2 = 65538.
    MenuItem more = Item(u"동기화", 0);
    more.children.push_back(Item(u"Folder A", 240));
    MenuItem hidden = Item(u"Folder B", 241);
    // A hidden item stays in the layout, marked visible=0, but a click on it is refused.
    hidden.visible = false;
    more.children.push_back(hidden);
    model.items.push_back(more);
    model.items.push_back(Item(u"Quit", 227));
    return model;
  }

  // Members are destroyed in reverse order, so the signal log and the watcher close their
  // connections and the environment is restored before the bus itself ends.
  testsupport::PrivateBus m_bus;
  std::optional<testsupport::ScopedEnv> m_env;
  std::optional<traytest::Watcher> m_watcher;
  std::optional<traytest::SignalLog> m_signals;
  sd_bus* m_host = nullptr;
  std::vector<WPARAM> m_commands;
  std::vector<LPARAM> m_notes;
  HWND m_window = nullptr;
  std::unique_ptr<Platform::Tray::StatusNotifierItem> m_item;
  std::string m_reply;
};

TEST_F(DbusMenuTest, TheHostReadsTheLayoutAndProperties) {
  MakeItem();
  EXPECT_EQ(MenuPath(), "/MenuBar");
  // The root's line is its id, a space and no properties; children-display appears on it once the
  // model has items.
  EXPECT_EQ(GetLayout(), (std::vector<std::string>{"0 "})) << "empty before a model";
  m_item->SetMenu(Sample());
  // An item with a command uses that command as its id. The underscore of Open_folder is doubled
  // because dbusmenu reads a single one in a label as the access key mark. Toggle properties
  // appear just on the checkable item, and the separator has neither label nor enabled.
  const std::vector<std::string> all = {
      "0 children-display=submenu",
      "  216 label=Open__folder enabled=1 visible=1",
      "  65538 type=separator visible=1",
      "  211 label=Pause sync enabled=0 visible=1",
      "  230 label=Start with the desktop enabled=1 toggle-type=checkmark toggle-state=1 visible=1",
      "  65541 label=동기화 enabled=1 visible=1 children-display=submenu",
      "    240 label=Folder A enabled=1 visible=1",
      "    241 label=Folder B enabled=1 visible=0",
      "  227 label=Quit enabled=1 visible=1",
  };
  EXPECT_EQ(GetLayout(), all);
  // The submenu alone, one level, and only the labels; no children at depth 0.
  EXPECT_EQ(GetLayout(65541, 1, {"label"}),
            (std::vector<std::string>{"65541 label=동기화", "  240 label=Folder A", "  241 label=Folder B"}));
  // Depth 0 asks for the item itself, yet children-display still tells the host that there is
  // something to open.
  EXPECT_EQ(GetLayout(0, 0), (std::vector<std::string>{"0 children-display=submenu"}));

  sd_bus_error error = SD_BUS_ERROR_NULL;
  // An int, not a bool: sd-bus stores a "b" as a full int.
  int enabled = -1;
  sd_bus_message* reply = nullptr;
  ASSERT_GE(sd_bus_call_method(m_host, m_item->BusName().c_str(), "/MenuBar", kMenu, "GetProperty", &error, &reply,
                               "is", 216, "label"),
            0);
  const char* label = nullptr;
  ASSERT_GE(sd_bus_message_read(reply, "v", "s", &label), 0);
  // label points into the reply, so it is compared before the reply is released.
  EXPECT_STREQ(label, "Open__folder");
  sd_bus_message_unref(reply);
  reply = nullptr;
  ASSERT_GE(sd_bus_call_method(m_host, m_item->BusName().c_str(), "/MenuBar", kMenu, "GetProperty", &error, &reply,
                               "is", 211, "enabled"),
            0);
  ASSERT_GE(sd_bus_message_read(reply, "v", "b", &enabled), 0);
  EXPECT_EQ(enabled, 0);
  sd_bus_message_unref(reply);
  reply = nullptr;

  // Two items (an unknown one left out), their labels.
  ASSERT_GE(sd_bus_call_method(m_host, m_item->BusName().c_str(), "/MenuBar", kMenu, "GetGroupProperties", &error,
                               &reply, "aias", 3, 240, 99, 227, 1, "label"),
            0);
  ASSERT_GE(sd_bus_message_enter_container(reply, 'a', "(ia{sv})"), 0);
  std::vector<std::string> group;
  while (sd_bus_message_enter_container(reply, 'r', "ia{sv}") > 0) {
    int id = 0;
    sd_bus_message_read(reply, "i", &id);
    group.push_back(std::to_string(id) + " " + Properties(reply));
    sd_bus_message_exit_container(reply);
  }
  EXPECT_EQ(group, (std::vector<std::string>{"240 label=Folder A", "227 label=Quit"}));
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);

  // sd_bus_error_free has reset error to its null state, so the calls below can use it again.
  unsigned version = 0;
  ASSERT_GE(sd_bus_get_property_trivial(m_host, m_item->BusName().c_str(), "/MenuBar", kMenu, "Version", &error,
                                        'u', &version),
            0);
  EXPECT_EQ(version, 3u);
  char* status = nullptr;
  ASSERT_GE(sd_bus_get_property_string(m_host, m_item->BusName().c_str(), "/MenuBar", kMenu, "Status", &error,
                                       &status),
            0);
  EXPECT_STREQ(status, "normal");
  // sd_bus_get_property_string hands over an allocated string, which the caller frees.
  free(status);
  char* direction = nullptr;
  ASSERT_GE(sd_bus_get_property_string(m_host, m_item->BusName().c_str(), "/MenuBar", kMenu, "TextDirection",
                                       &error, &direction),
            0);
  EXPECT_STREQ(direction, "ltr");
  free(direction);
}

TEST_F(DbusMenuTest, AClickReachesTheOwnerAsItsCommand) {
  MakeItem();
  m_item->SetMenu(Sample());
  EXPECT_EQ(Click(216), "");
  EXPECT_EQ(Click(240), "") << "an item of the submenu";
  // One event of a group cannot be taken: the rest still is.
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  ASSERT_GE(sd_bus_call_method(m_host, m_item->BusName().c_str(), "/MenuBar", kMenu, "EventGroup", &error, &reply,
                               "a(isvu)", 2, 99, "clicked", "i", 0, 0u, 227, "clicked", "i", 0, 0u),
            0)
      << (error.message ? error.message : "");
  const void* errors = nullptr;
  size_t size = 0;
  ASSERT_GE(sd_bus_message_read_array(reply, 'i', &errors, &size), 0);
  // The size is in bytes: one refused id takes 4. The array lies inside the reply, so it is read
  // before the unref.
  ASSERT_EQ(size, sizeof(std::int32_t));
  EXPECT_EQ(*static_cast<const std::int32_t*>(errors), 99);
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  EXPECT_EQ(Call("Event", "isvu", 216, "hovered", "i", 0, 0u), "") << "taken, no command";
  ASSERT_TRUE(WindowTest::PumpUntil([&] { return m_commands.size() >= 3; }));
  // The commands arrive in the order of the clicks, with the refused 99 and the hover leaving no
  // entry.
  EXPECT_EQ(m_commands, (std::vector<WPARAM>{216, 240, 227}));
}

TEST_F(DbusMenuTest, MalformedCallsAnswerAnErrorAndNothingReachesTheWindow) {
  MakeItem();
  m_item->SetMenu(Sample());
  constexpr const char* kInvalid = "org.freedesktop.DBus.Error.InvalidArgs";
  // Besides ids that no item has, these are items a host can see in the layout but must not
  // trigger: 65538 and 65541 are the separator and the submenu, 211 is disabled and 241 hidden in
  // Sample.
  struct Case {
    const char* what;
    int id;
  } clicks[] = {{"unknown id", 99}, {"negative id", -1}, {"the root", 0}, {"a separator", 65538},
                {"a disabled item", 211}, {"a submenu", 65541}, {"a hidden item", 241}};
  for (const Case& c : clicks) EXPECT_EQ(Click(c.id), kInvalid) << c.what;
  EXPECT_EQ(Call("Event", "is", 216, "clicked"), kInvalid) << "wrong signature";
  EXPECT_EQ(Call("Event", "ssvu", "1", "clicked", "i", 0, 0u), kInvalid) << "wrong signature";
  // GetLayout also takes an array of property names, which is absent here.
  EXPECT_EQ(Call("GetLayout", "ii", 0, -1), kInvalid) << "wrong signature";
  EXPECT_EQ(GetLayout(99), (std::vector<std::string>{std::string("error ") + kInvalid}));
  EXPECT_EQ(Call("GetProperty", "is", 99, "label"), kInvalid);
  EXPECT_EQ(Call("GetProperty", "is", 65538, "label"), kInvalid) << "a separator has no label";
  EXPECT_EQ(Call("AboutToShow", "i", 42), kInvalid);
  // An EventGroup fails as a whole when none of its events can be taken; with at least one good
  // event it succeeds and lists the refused ids instead.
  EXPECT_EQ(Call("EventGroup", "a(isvu)", 1, 42, "clicked", "i", 0, 0u), kInvalid) << "no event taken";
  // The window's next message is the command of a good click after them all.
  EXPECT_EQ(Click(227), "");
  ASSERT_TRUE(WindowTest::PumpUntil([&] { return !m_commands.empty(); }));
  EXPECT_EQ(m_commands, (std::vector<WPARAM>{227}));
}

TEST_F(DbusMenuTest, HostsAreToldWhenTheMenuChanges) {
  MakeItem();
  MenuModel model = Sample();
  m_item->SetMenu(model);
  // Waiting after each change keeps the signals apart, so that each entry can be tied to one step.
  // WaitFor returns everything logged so far, and the size check therefore also catches a surplus
  // signal that has already come.
  std::vector<std::string> seen = m_signals->WaitFor(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "LayoutUpdated 2 0");
  m_item->SetMenu(model);  // the same: nothing to tell
  // Neither change adds, removes or renumbers an item, so hosts get the new properties and the
  // revision stays at 2. The signal carries each changed item's full set, not just the differing
  // value, and lists 211 before 216 although 216 comes first in the menu.
  model.items[2].enabled = true;
  model.items[0].label = u"Open";
  m_item->SetMenu(model);
  seen = m_signals->WaitFor(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1],
            "ItemsPropertiesUpdated 211: label=Pause sync enabled=1 visible=1;216: label=Open enabled=1 visible=1;");
  // Removes Folder B. It was hidden, but it was part of the layout, so this counts as a change of
  // structure and moves the revision from 2 to 3.
  model.items[4].children.pop_back();
  m_item->SetMenu(model);
  seen = m_signals->WaitFor(3);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2], "LayoutUpdated 3 0");
  unsigned revision = 0;
  const std::vector<std::string> lines = GetLayout(65541, -1, {"label"}, &revision);
  EXPECT_EQ(revision, 3u);
  EXPECT_EQ(lines, (std::vector<std::string>{"65541 label=동기화", "  240 label=Folder A"}));
  // Pause becomes Resume: a click on the pause item the host showed before
  // is refused, not taken as the new item's command.
  model.items[2].command = 212;
  model.items[2].label = u"Resume sync";
  m_item->SetMenu(model);
  seen = m_signals->WaitFor(4);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[3], "LayoutUpdated 4 0");
  EXPECT_EQ(Click(211), "org.freedesktop.DBus.Error.InvalidArgs");
  EXPECT_EQ(Click(212), "");
  ASSERT_TRUE(WindowTest::PumpUntil([&] { return !m_commands.empty(); }));
  EXPECT_EQ(m_commands, (std::vector<WPARAM>{212}));
}

// The tray icon kit asks its menu source for a fresh model, on the thread
// that made the icon, when a host is about to show the menu; the host's
// ContextMenu is still a right click.
TEST_F(DbusMenuTest, TheTrayIconRefreshesItsMenuBeforeAHostShowsIt) {
  // A deque does not move its elements on push_back, and this one is never deleted, so the image
  // bytes keep their address until the process ends, well past this test.
  static std::deque<std::string>* kept = new std::deque<std::string>;
  kept->push_back(Platform::Testing::SolidPng(16, 16, 0, 0, 1));
  Platform::AddResource(RT_GROUP_ICON, MAKEINTRESOURCEW(312), kept->back().data(),
                        static_cast<DWORD>(kept->back().size()));
  CWnd parent;
  parent.Attach(m_window);
  {
    CXTPTrayIcon tray;
    ASSERT_TRUE(tray.Create(u"Tray", &parent, 312));
    ASSERT_NE(tray.BusIcon(), nullptr);
    const DWORD thread = GetCurrentThreadId();
    int builds = 0;
    bool elsewhere = false;
    tray.SetMenuSource([&] {
      elsewhere = elsewhere || GetCurrentThreadId() != thread;
      MenuModel model;
      model.owner = m_window;
      // The first build says "Sign in" and later ones "Sign out", always under command 226. With
      // the id unchanged, the second build shows up as a property update rather than a new layout.
      model.items.push_back(Item(builds++ == 0 ? u"Sign in" : u"Sign out", 226));
      return model;
    });
    // SetMenuSource has already asked the source once, on this thread, before returning.
    EXPECT_EQ(builds, 1);
    // The first menu's signal is out before the host asks: a change made
    // before the item sends it goes out with it as one.
    ASSERT_EQ(m_signals->WaitFor(1).size(), 1u);
    const std::string name = tray.BusIcon()->BusName();
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    ASSERT_GE(sd_bus_call_method(m_host, name.c_str(), "/MenuBar", kMenu, "AboutToShow", &error, &reply, "i", 0), 0);
    sd_bus_message_unref(reply);
    // The host's call was answered while this thread was blocked in it; the source runs again when
    // the loop is pumped, which is how it stays on the creating thread.
    ASSERT_TRUE(WindowTest::PumpUntil([&] { return builds == 2; }));
    EXPECT_FALSE(elsewhere);
    const std::vector<std::string> seen = m_signals->WaitFor(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], "ItemsPropertiesUpdated 226: label=Sign out enabled=1 visible=1;");
    reply = nullptr;
    ASSERT_GE(sd_bus_call_method(m_host, name.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                 "ContextMenu", &error, &reply, "ii", 1, 2),
              0);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    ASSERT_TRUE(WindowTest::PumpUntil([&] { return m_notes.size() >= 2; }));
    // One ContextMenu call becomes the press and release of the right button, in that order, and
    // the position 1, 2 is not part of what is recorded.
    EXPECT_EQ(m_notes, (std::vector<LPARAM>{WM_RBUTTONDOWN, WM_RBUTTONUP}));
  }
  // Lets go of the window without destroying it, since TearDown does that. The block above has
  // ended the tray icon by now, while its parent was still attached.
  parent.Detach();
}

}  // namespace
