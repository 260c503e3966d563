/*
 * Puts a tray icon on the session bus and runs a thread for it. Make connects, serves the object
 * and its menu, takes a name, registers it and only then starts the thread, which has the
 * connection to itself until the destructor has joined it. The setters store a value in State and
 * call Change, which notes a pending bit and wakes the thread; Run turns the bits into signals,
 * and hosts fetch the new values through the property handlers. Clicks go the other way, from a
 * host's method call to the Clicked callback, with no lock of State held.
 */
#include "Platform/Tray/StatusNotifierItem.h"

#include <poll.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Sync/EventFd.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Tray/DbusMenu.h"
#include "Platform/Window/Messages.h"

namespace Platform::Tray {

namespace {

constexpr const char* kPath = "/StatusNotifierItem";
constexpr const char* kInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
// Make waits for the watcher's answer on its caller's thread, so this bounds how long Register can
// hold that thread up.
constexpr std::uint64_t kRegisterTimeoutUs = 5'000'000;

// Bits, so that changes made between two rounds of Run merge: a new icon and a new tooltip make 3,
// and two new icons make a single signal.
enum Pending : unsigned { kNewIcon = 1, kNewToolTip = 2, kNewStatus = 4, kNewMenu = 8 };

// Numbers the items of this process, so that each asks for a different bus name: the first one in
// process 1234 ends in "-1234-1". A failed Make can use up a number too.
std::atomic<int> g_items{0};

}  // namespace

struct StatusNotifierItem::State {
  explicit State(DbusMenu::Wanted wanted) : menu(std::move(wanted)) {}

  DbusMenu menu;  // outlives the bus, which serves it
  // Guards image, tooltip, shown, pending and stopping, which the callers' threads share with the
  // bus thread. busName, clicked, bus and wake are set before the thread starts and stay unchanged
  // until it is joined, so they are read without the lock.
  std::mutex mutex;
  Pixels image;
  std::string tooltip;
  std::string title;
  bool shown = true;
  unsigned pending = 0;
  bool stopping = false;
  std::string busName;
  Clicked clicked;
  sd_bus* bus = nullptr;  // the bus thread's once it runs
  int wake = -1;
  std::thread thread;

  static State& Of(void* self) { return *static_cast<State*>(self); }

  // One getter for four string properties, told apart by the property's name; the names must match
  // those in kVtable, as an unknown one would be answered with an empty string.
  static int Text(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* self,
                  sd_bus_error*) {
    State& s = Of(self);
    const std::string p = property;
    std::string value;
    if (p == "Category") value = "ApplicationStatus";
    else if (p == "Id") value = "KelmoDrive";
    else if (p == "Title") {
      std::lock_guard lock(s.mutex);
      value = s.title;
    } else if (p == "Status") {
      std::lock_guard lock(s.mutex);
      value = s.shown ? "Active" : "Passive";
    }
    return sd_bus_message_append(reply, "s", value.c_str());
  }

  // Serves ItemIsMenu: false tells hosts that the item takes Activate and is more than a menu.
  static int NoMenu(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "b", 0);
  }

  static int MenuPath(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "o", kMenuPath);
  }

  // Zero is the protocol's way to say that no window is offered.
  static int WindowId(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "i", 0);
  }

  // An a(iiay) of the image: ARGB32 in network byte order.
  static int AppendPixmaps(sd_bus_message* reply, const Pixels& image) {
    int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
    // An empty image becomes an empty array, which is still a valid reply; ToolTip relies on this
    // to send no picture.
    if (r < 0 || image.width <= 0 || image.height <= 0) return r < 0 ? r : sd_bus_message_close_container(reply);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(image.argb.size() * 4);
    // Shifting puts alpha first whatever the machine's byte order: 0x80FF1020 is sent as 80 FF 10
    // 20.
    for (DWORD pixel : image.argb)
      for (int shift : {24, 16, 8, 0}) bytes.push_back(static_cast<std::uint8_t>(pixel >> shift));
    r = sd_bus_message_open_container(reply, 'r', "iiay");
    if (r >= 0) r = sd_bus_message_append(reply, "ii", image.width, image.height);
    if (r >= 0) r = sd_bus_message_append_array(reply, 'y', bytes.data(), bytes.size());
    // The structure is closed first, then the array around it. From the first failure on, r skips
    // the remaining steps and goes back to sd-bus as the error.
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_message_close_container(reply);
    return r;
  }

  static int IconPixmap(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* self,
                        sd_bus_error*) {
    State& s = Of(self);
    Pixels image;
    {
      // Copied under the lock and written out after it, so that SetImage does not wait while a
      // large reply is built.
      std::lock_guard lock(s.mutex);
      image = s.image;
    }
    return AppendPixmaps(reply, image);
  }

  static int ToolTip(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* self,
                     sd_bus_error*) {
    State& s = Of(self);
    std::string title, text;
    {
      std::lock_guard lock(s.mutex);
      title = s.title;
      text = s.tooltip;
    }
    // The fields must follow the signature's order: icon name (empty), pictures (none), title,
    // text.
    int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
    if (r >= 0) r = sd_bus_message_append(reply, "s", "");
    if (r >= 0) r = AppendPixmaps(reply, Pixels{});
    if (r >= 0) r = sd_bus_message_append(reply, "ss", title.c_str(), text.c_str());
    if (r >= 0) r = sd_bus_message_close_container(reply);
    return r;
  }

  // Sends the press before the release, as a mouse would. The callback runs inside the host's
  // method call, which is answered only once it returns, so it should hand the work on quickly.
  void Click(UINT down, UINT up) {
    if (!clicked) return;
    clicked(down);
    clicked(up);
  }

  static int Activate(sd_bus_message* call, void* self, sd_bus_error*) {
    Of(self).Click(WM_LBUTTONDOWN, WM_LBUTTONUP);
    return sd_bus_reply_method_return(call, "");
  }

  static int ContextMenu(sd_bus_message* call, void* self, sd_bus_error*) {
    Of(self).Click(WM_RBUTTONDOWN, WM_RBUTTONUP);
    return sd_bus_reply_method_return(call, "");
  }

  // Serves SecondaryActivate and Scroll: an empty reply lets the host's call succeed without any
  // effect.
  static int Ignored(sd_bus_message* call, void*, sd_bus_error*) { return sd_bus_reply_method_return(call, ""); }

  // Microseconds until the bus's next time-out as a poll time-out.
  int PollTimeout() {
    std::uint64_t until = 0;
    // No time-out pending becomes -1, with which poll sleeps until the wake descriptor or the bus
    // has something.
    if (sd_bus_get_timeout(bus, &until) <= 0 || until == UINT64_MAX) return -1;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t nowUs = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
    // sd-bus gives a point on the monotonic clock in microseconds, poll wants a span in
    // milliseconds. It is rounded up, 1500 us left giving 2499 / 1000 = 2 ms, since rounding down
    // would wake the thread early and make it spin for the rest.
    return until <= nowUs ? 0 : static_cast<int>((until - nowUs + 999) / 1000);
  }

  void Run() {
    for (;;) {
      // Each call handles one step, and the property and method handlers run inside it. It has to
      // be repeated until nothing is left, because poll does not see messages that sd-bus has
      // already read into its queue.
      while (sd_bus_process(bus, nullptr) > 0) {
      }
      unsigned changed;
      {
        std::lock_guard lock(mutex);
        if (stopping) break;
        // Read and cleared under one lock. A change that comes later sets its bit again and raises
        // wake, so the poll below returns at once and no change is lost.
        changed = std::exchange(pending, 0u);
      }
      if (changed & kNewIcon) sd_bus_emit_signal(bus, kPath, kInterface, "NewIcon", "");
      if (changed & kNewToolTip) sd_bus_emit_signal(bus, kPath, kInterface, "NewToolTip", "");
      if (changed & kNewStatus) {
        bool visible;
        {
          std::lock_guard lock(mutex);
          // Read now and not when the change was made: a hide and a show between two rounds lead
          // to one signal, "Active".
          visible = shown;
        }
        sd_bus_emit_signal(bus, kPath, kInterface, "NewStatus", "s", visible ? "Active" : "Passive");
      }
      if (changed & kNewMenu) menu.Flush(bus);
      // Sends the queued signals out before the thread goes to sleep.
      if (changed) sd_bus_flush(bus);
      // The bus's events are asked for anew each round, as they depend on whether it still has
      // something to write.
      pollfd fds[2] = {{wake, POLLIN, 0}, {sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0}};
      if (poll(fds, 2, PollTimeout()) < 0 && errno != EINTR) break;
      // An eventfd left undrained stays readable, and poll would no longer sleep.
      if (fds[0].revents & POLLIN) Detail::DrainEventFd(wake);
      if ((fds[1].revents & (POLLERR | POLLHUP)) && sd_bus_is_open(bus) <= 0) break;
    }
  }

  // Call it after storing the new value and with the mutex released, since it locks the same
  // non-recursive mutex. The bit is set before the wake, or the thread could wake, find nothing
  // and sleep again.
  void Change(unsigned what) {
    {
      std::lock_guard lock(mutex);
      pending |= what;
    }
    Detail::RaiseEventFd(wake);
  }
};

namespace {

// sd-bus keeps a pointer to this table, so it must live as long as the connection. The offsets are
// 0, which hands the handlers the State pointer unchanged, as Of expects. The unprivileged flag
// lets hosts call the methods without sd-bus's privilege check.
const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", &StatusNotifierItem::State::Text, 0, 0),
    SD_BUS_PROPERTY("Id", "s", &StatusNotifierItem::State::Text, 0, 0),
    SD_BUS_PROPERTY("Title", "s", &StatusNotifierItem::State::Text, 0, 0),
    SD_BUS_PROPERTY("Status", "s", &StatusNotifierItem::State::Text, 0, 0),
    SD_BUS_PROPERTY("WindowId", "i", &StatusNotifierItem::State::WindowId, 0, 0),
    SD_BUS_PROPERTY("ItemIsMenu", "b", &StatusNotifierItem::State::NoMenu, 0, 0),
    SD_BUS_PROPERTY("Menu", "o", &StatusNotifierItem::State::MenuPath, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", &StatusNotifierItem::State::IconPixmap, 0, 0),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", &StatusNotifierItem::State::ToolTip, 0, 0),
    SD_BUS_METHOD("Activate", "ii", "", &StatusNotifierItem::State::Activate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ContextMenu", "ii", "", &StatusNotifierItem::State::ContextMenu, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", &StatusNotifierItem::State::Ignored, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", &StatusNotifierItem::State::Ignored, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END};

// Asks the bus itself who is there, so that nothing is sent to a watcher that does not run. A
// failed call counts as absent.
bool WatcherPresent(sd_bus* bus) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // sd-bus reads a "b" into an int; a bool here would be overwritten past its end.
  int owned = 0;
  const int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "NameHasOwner", &error, &reply, "s", kWatcher);
  if (r >= 0) sd_bus_message_read(reply, "b", &owned);
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  return r >= 0 && owned;
}

// An error reply and a time-out both count as refused. The unref calls accept the null pointers
// that an early failure leaves.
bool Register(sd_bus* bus, const std::string& name) {
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r = sd_bus_message_new_method_call(bus, &call, kWatcher, "/StatusNotifierWatcher", kWatcher,
                                         "RegisterStatusNotifierItem");
  if (r >= 0) r = sd_bus_message_append(call, "s", name.c_str());
  if (r >= 0) r = sd_bus_call(bus, call, kRegisterTimeoutUs, &error, &reply);
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  return r >= 0;
}

}  // namespace

StatusNotifierItem::StatusNotifierItem(std::shared_ptr<State> state) : m_state(std::move(state)) {}

std::unique_ptr<StatusNotifierItem> StatusNotifierItem::Make(const std::u16string& title, Clicked clicked,
                                                             MenuWanted menuWanted) {
  auto state = std::make_shared<State>(std::move(menuWanted));
  state->title = Utf16ToUtf8(title);
  state->clicked = std::move(clicked);
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return nullptr;
  state->busName = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++g_items);
  // The vtable's user data is the state, which outlives the bus.
  const bool made = WatcherPresent(bus) &&
                    sd_bus_add_object_vtable(bus, nullptr, kPath, kInterface, kVtable, state.get()) >= 0 &&
                    state->menu.Attach(bus, kMenuPath) >= 0 &&
                    sd_bus_request_name(bus, state->busName.c_str(), 0) >= 0 && Register(bus, state->busName);
  // The chain stops at its first failure. Object, menu and name come before Register because hosts
  // may read the item as soon as the watcher knows it; calls that arrive before the thread runs
  // wait in sd-bus's queue.
  if (!made) {
    sd_bus_flush_close_unref(bus);
    return nullptr;
  }
  state->wake = Detail::NewEventFd();
  if (state->wake < 0) {
    sd_bus_flush_close_unref(bus);
    return nullptr;
  }
  state->bus = bus;
  // A plain pointer is enough, as the destructor joins the thread before it lets go of the state.
  State* raw = state.get();
  state->thread = std::thread([raw] { raw->Run(); });
  return std::unique_ptr<StatusNotifierItem>(new StatusNotifierItem(std::move(state)));
}

// Must not run on the bus thread, so not from a callback either: the thread would wait for itself
// in join.
StatusNotifierItem::~StatusNotifierItem() {
  {
    std::lock_guard lock(m_state->mutex);
    m_state->stopping = true;
  }
  Detail::RaiseEventFd(m_state->wake);
  if (m_state->thread.joinable()) m_state->thread.join();
  // Closed after the join, when no other thread uses the connection, and before State goes, whose
  // menu and handlers it serves.
  sd_bus_flush_close_unref(m_state->bus);
  m_state->bus = nullptr;
  ::close(m_state->wake);
}

void StatusNotifierItem::SetImage(const Pixels& image) {
  {
    std::lock_guard lock(m_state->mutex);
    m_state->image = image;
  }
  m_state->Change(kNewIcon);
}

void StatusNotifierItem::SetTooltip(const std::u16string& text) {
  {
    std::lock_guard lock(m_state->mutex);
    m_state->tooltip = Utf16ToUtf8(text);
  }
  m_state->Change(kNewToolTip);
}

void StatusNotifierItem::Show(bool shown) {
  {
    std::lock_guard lock(m_state->mutex);
    // Setting the same visibility again sends no signal.
    if (m_state->shown == shown) return;
    m_state->shown = shown;
  }
  m_state->Change(kNewStatus);
}

void StatusNotifierItem::SetMenu(const MenuModel& menu) {
  // Set compares the models, so an unchanged menu does not even wake the thread.
  if (m_state->menu.Set(menu)) m_state->Change(kNewMenu);
}

const std::string& StatusNotifierItem::BusName() const { return m_state->busName; }

}  // namespace Platform::Tray
