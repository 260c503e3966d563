/*
 * Shows desktop notifications through libnotify and tells the caller's handler what became of
 * each. One loop thread owns the notifications; showToast and clear pass it jobs through Loop::Run
 * and wait for them up to a limit. A shown notification stays in the loop's map with its handler
 * until the closed signal removes it. initialize needs an app name and must succeed before
 * showToast can work. m_lock guards the names and the loop pointer, and is not held while
 * showToast or clear waits for a job, so handlers can call back in.
 */
#include "Platform/Toast/WinToast.h"

#include <gio/gio.h>
#include <libnotify/notify.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <thread>

#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"

namespace WinToastLib {

void WinToastTemplate::setTextField(const std::u16string& text, TextField field) { m_text[field] = text; }
void WinToastTemplate::setImagePath(const std::u16string& path) { m_imagePath = path; }
void WinToastTemplate::setExpiration(std::int64_t milliseconds) { m_expiration = milliseconds; }

namespace {

// The shared session connection libnotify uses, held for the whole run so
// that it is made once: a bus that goes away must not end the program.
GDBusConnection* SessionBus() {
  static GDBusConnection* const held = [] {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
    return bus;
  }();
  // Each caller gets a reference of its own and has to release it. A failed first connection is
  // remembered too: later calls return null without trying again.
  return held ? G_DBUS_CONNECTION(g_object_ref(held)) : nullptr;
}

// How long a call to the notification server may take.
constexpr auto kCallLimit = std::chrono::seconds(30);

struct Shown {
  // The entry owns one reference, released when it is removed.
  NotifyNotification* notification = nullptr;
  std::unique_ptr<IWinToastHandler> handler;
  bool activated = false;
};

}  // namespace

// The thread that owns every libnotify object: its context hears the
// server's signals; every call runs there.
struct WinToast::Loop {
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
  // OnAction is given the address of an entry. Elements of a std::map keep their address while
  // others come and go, which a vector would not guarantee.
  std::map<std::int64_t, Shown> shown;  // only on the loop's thread
  std::int64_t nextId = 1;

  explicit Loop(const std::string& appName) {
    context = g_main_context_new();
    loop = g_main_loop_new(context, FALSE);
    std::promise<void> started;
    thread = std::thread([this, appName, &started] {
      // Comes before any D-Bus or libnotify call on this thread, because signals are delivered to
      // the context that is the thread's default when they are subscribed to.
      g_main_context_push_thread_default(context);
      // Makes sure the shared connection exists, with exit-on-close off, before libnotify uses it.
      // The reference can go at once because SessionBus keeps its own.
      if (GDBusConnection* bus = SessionBus()) g_object_unref(bus);
      notify_init(appName.c_str());
      started.set_value();
      g_main_loop_run(loop);
      // Notifications still shown when the loop quits are released, and their handlers are
      // destroyed without a further call.
      for (auto& [id, entry] : shown) g_object_unref(entry.notification);
      shown.clear();
      notify_uninit();
      g_main_context_pop_thread_default(context);
    });
    started.get_future().wait();
  }
  ~Loop() {
    // Quitting runs as a job, so it takes effect inside the running loop and after jobs queued
    // earlier. A quit called before the loop had begun to run would be lost.
    Run([this] { g_main_loop_quit(loop); });
    thread.join();
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  // Runs the job on the loop's thread; false when it did not end in time.
  bool Run(std::function<void()> job) {
    // The task is shared with the loop because it can outlast this call: after a timeout the job
    // may still run. A job must therefore own, or be sure of, everything it uses.
    auto task = std::make_shared<std::packaged_task<void()>>(std::move(job));
    std::future<void> done = task->get_future();
    // The C callback carries a single pointer, so the shared pointer itself goes on the heap; the
    // last argument below deletes it once the source is done.
    auto* held = new std::shared_ptr<std::packaged_task<void()>>(task);
    // On the loop's own thread, as when a handler calls back in, the job runs at once instead of
    // being queued, so the wait below does not block on itself.
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (**static_cast<std::shared_ptr<std::packaged_task<void()>>*>(data))();
          return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::shared_ptr<std::packaged_task<void()>>*>(data); });
    return done.wait_for(kCallLimit) == std::future_status::ready;
  }

  static void OnAction(NotifyNotification*, char*, gpointer data) {
    auto* entry = static_cast<Shown*>(data);
    // Set before the handler is called, so that the closed signal which follows does not report a
    // dismissal as well.
    entry->activated = true;
    entry->handler->toastActivated();
  }

  static void OnClosed(NotifyNotification* notification, gpointer data) {
    auto* self = static_cast<Loop*>(g_object_get_data(G_OBJECT(notification), "kd-loop"));
    const auto id = static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(data));
    auto found = self->shown.find(id);
    if (found == self->shown.end()) return;
    // The entry leaves the map before the handler runs, so a handler that calls showToast or clear
    // does not meet it there.
    Shown entry = std::move(found->second);
    self->shown.erase(found);
    if (!entry.activated) {
      // 1 expired, 2 dismissed by the user, 3 closed by a call.
      const gint reason = notify_notification_get_closed_reason(notification);
      // Reasons other than 1 and 2 are all reported as ApplicationHidden.
      entry.handler->toastDismissed(reason == 1   ? IWinToastHandler::TimedOut
                                    : reason == 2 ? IWinToastHandler::UserCanceled
                                                  : IWinToastHandler::ApplicationHidden);
    }
    g_object_unref(entry.notification);
  }

  std::int64_t Show(const WinToastTemplate& toast, std::unique_ptr<IWinToastHandler> handler) {
    const std::string summary = Platform::Utf16ToUtf8(toast.textField(WinToastTemplate::FirstLine));
    const std::string body = Platform::Utf16ToUtf8(toast.textField(WinToastTemplate::SecondLine));
    std::string image;
    if (!toast.imagePath().empty()) Platform::ToNativePath(toast.imagePath(), image);
    NotifyNotification* notification =
        notify_notification_new(summary.c_str(), body.c_str(), image.empty() ? nullptr : image.c_str());
    // Zero or less leaves the timeout to libnotify's default.
    if (toast.expiration() > 0) notify_notification_set_timeout(notification, static_cast<gint>(toast.expiration()));
    const std::int64_t id = nextId++;
    // Entered before the notification is shown, so that the callbacks registered below have an
    // entry to refer to.
    Shown& entry = shown[id];
    entry.notification = notification;
    entry.handler = std::move(handler);
    // The closed signal carries one data pointer, already used for the id, so the loop travels on
    // the notification object.
    g_object_set_data(G_OBJECT(notification), "kd-loop", this);
    // Servers trigger the action named "default" when the notification itself is clicked.
    notify_notification_add_action(notification, "default", "Open", &Loop::OnAction, &entry, nullptr);
    g_signal_connect(notification, "closed", G_CALLBACK(&Loop::OnClosed),
                     reinterpret_cast<gpointer>(static_cast<std::intptr_t>(id)));
    GError* error = nullptr;
    if (!notify_notification_show(notification, &error)) {
      if (error) g_error_free(error);
      // Moved out first, since entry refers into the map and is gone after the erase. The handler
      // hears of the failure in addition to the -1 that showToast turns into NotDisplayed.
      Shown failed = std::move(entry);
      shown.erase(id);
      failed.handler->toastFailed(static_cast<HRESULT>(0x80004005));
      g_object_unref(failed.notification);
      return -1;
    }
    return id;
  }

  void Clear() {
    // The entries are not removed here; OnClosed does that.
    for (auto& [id, entry] : shown) notify_notification_close(entry.notification, nullptr);
  }
};

WinToast* WinToast::instance() {
  // Never destroyed: its loop may still report while statics go at exit.
  static WinToast* const made = new WinToast();
  return made;
}

// Loop is a complete type only here, and destroying m_loop needs that.
WinToast::~WinToast() = default;

bool WinToast::isCompatible() {
  GError* error = nullptr;
  GDBusConnection* bus = SessionBus();
  if (!bus) return false;
  // Asks the bus whether a notification server is running, waiting at most five seconds. It needs
  // no loop, so it works before initialize.
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "org.freedesktop.Notifications"),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  bool owned = false;
  if (reply) {
    gboolean has = FALSE;
    g_variant_get(reply, "(b)", &has);
    owned = has;
    g_variant_unref(reply);
  }
  if (error) g_error_free(error);
  g_object_unref(bus);
  return owned;
}

std::u16string WinToast::configureAUMI(const std::u16string& company, const std::u16string& name,
                                       const std::u16string& subProduct, const std::u16string& version) {
  std::u16string id = company + u"." + name;
  // Empty parts are left out with their dot: "A", "B", "" and "1" give "A.B.1".
  if (!subProduct.empty()) id += u"." + subProduct;
  if (!version.empty()) id += u"." + version;
  return id;
}

void WinToast::setAppName(const std::u16string& name) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_appName = name;
}

void WinToast::setAppUserModelId(const std::u16string& id) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_aumi = id;
}

bool WinToast::initialize(WinToastError* error) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!m_loop) {
    if (m_appName.empty()) {
      if (error) *error = NotInitialized;
      return false;
    }
    // Built under the lock, so two callers cannot start two loops. Later calls keep the first
    // loop, and with it the app name it was started with.
    m_loop = std::make_unique<Loop>(Platform::Utf16ToUtf8(m_appName));
  }
  if (error) *error = NoError;
  return true;
}

bool WinToast::isInitialized() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_loop != nullptr;
}

std::int64_t WinToast::showToast(const WinToastTemplate& toast, IWinToastHandler* handler, WinToastError* error) {
  // Takes ownership at once, so the handler is deleted on the early returns too.
  std::unique_ptr<IWinToastHandler> owned(handler);
  Loop* loop = nullptr;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    loop = m_loop.get();
  }
  if (!loop) {
    if (error) *error = NotInitialized;
    return -1;
  }
  if (!owned) {
    if (error) *error = InvalidHandler;
    return -1;
  }
  auto id = std::make_shared<std::int64_t>(-1);
  // std::function needs a copyable job, which a captured unique_ptr would prevent, so it is
  // wrapped in a shared one. The id is shared as well, so a job that runs after the timeout still
  // writes to live memory.
  auto held = std::make_shared<std::unique_ptr<IWinToastHandler>>(std::move(owned));
  if (!loop->Run([loop, toast, held, id] { *id = loop->Show(toast, std::move(*held)); })) {
    if (error) *error = NotDisplayed;
    return -1;
  }
  if (error) *error = *id < 0 ? NotDisplayed : NoError;
  return *id;
}

void WinToast::clear() {
  Loop* loop = nullptr;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    loop = m_loop.get();
  }
  if (loop) loop->Run([loop] { loop->Clear(); });
}

}  // namespace WinToastLib
