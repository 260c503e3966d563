/*
 * Answers desktop notification calls over D-Bus from a thread of its own and keeps what arrived
 * for the test to read. The constructor starts that thread, which connects, registers the object,
 * claims the name and reports the outcome before entering its main loop. OnCall runs there and
 * records under a lock, which the test's thread takes to read. Signals go the other way: Run()
 * hands a job to the loop's thread and waits for it, and the destructor ends the loop in the same
 * way.
 */
#include "testsupport/NotificationServer.h"

#include <gio/gio.h>

#include <functional>
#include <future>
#include <thread>

namespace testsupport {

namespace {

constexpr char kIntrospection[] =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "</interface></node>";

}  // namespace

struct NotificationServer::State {
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint registration = 0;
  std::thread thread;
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Notification> received;  // under lock
  std::size_t closes = 0;               // under lock
  std::uint32_t nextId = 1;             // on the loop's thread

  // Runs on the loop's thread and consumes the floating reference of `parameters`, so callers pass
  // a fresh g_variant_new() and don't unref it.
  void Emit(const char* signal, GVariant* parameters) {
    g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                  signal, parameters, nullptr);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }

  static void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<State*>(data);
    const std::string name = method;
    if (name == "GetCapabilities") {
      const gchar* caps[] = {"actions", "body", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "recorder", "test", "1", "1.2"));
    } else if (name == "Notify") {
      const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      guint32 replaces = 0;
      GVariantIter* actions = nullptr;
      GVariant* hints = nullptr;
      gint32 timeout = 0;
      // The & strings point into `parameters` and are copied below; the iterator and the `hints`
      // reference belong to this code and must be released.
      g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                    &timeout);
      Notification n;
      // With replaces 0 the first two calls get ids 1 and 2; a third with replaces 1 is added as
      // another entry with id 1 and leaves nextId at 3.
      n.id = replaces ? replaces : self->nextId++;
      n.appName = app;
      n.icon = icon;
      n.summary = summary;
      n.body = body;
      n.expireTimeout = timeout;
      const gchar* action = nullptr;
      while (g_variant_iter_next(actions, "&s", &action)) n.actions.push_back(action);
      g_variant_iter_free(actions);
      g_variant_unref(hints);
      const std::uint32_t id = n.id;
      {
        // Recorded before the reply goes out, so once a client has its id, Received() already
        // shows the entry.
        std::lock_guard<std::mutex> guard(self->lock);
        self->received.push_back(std::move(n));
        self->changed.notify_all();
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (name == "CloseNotification") {
      guint32 id = 0;
      g_variant_get(parameters, "(u)", &id);
      {
        std::lock_guard<std::mutex> guard(self->lock);
        ++self->closes;
      }
      // The reply goes first and the signal second, on one connection, so the caller gets them in
      // that order.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      self->Emit("NotificationClosed", g_variant_new("(uu)", id, 3u));
    }
  }

  // Waits up to 20 seconds for the job. After a timeout it may still run later, so jobs capture by
  // copy, and the shared_ptr on the heap keeps the task alive until the destroy callback deletes
  // it.
  void Run(std::function<void()> job) {
    auto task = std::make_shared<std::packaged_task<void()>>(std::move(job));
    std::future<void> done = task->get_future();
    auto* held = new std::shared_ptr<std::packaged_task<void()>>(task);
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer d) -> gboolean {
          (**static_cast<std::shared_ptr<std::packaged_task<void()>>*>(d))();
          return G_SOURCE_REMOVE;
        },
        held, [](gpointer d) { delete static_cast<std::shared_ptr<std::packaged_task<void()>>*>(d); });
    done.wait_for(std::chrono::seconds(20));
  }
};

NotificationServer::NotificationServer(const std::string& address) : m_state(std::make_unique<State>()) {
  State* s = m_state.get();
  s->context = g_main_context_new();
  s->loop = g_main_loop_new(s->context, FALSE);
  std::promise<bool> ready;
  s->thread = std::thread([s, address, &ready] {
    // GDBus delivers calls in the context that was the thread's default at registration, so this
    // push must come first for OnCall to run in this loop.
    g_main_context_push_thread_default(s->context);
    GError* error = nullptr;
    s->bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    bool ok = s->bus != nullptr;
    if (ok) {
      s->node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
      static const GDBusInterfaceVTable vtable = {&State::OnCall, nullptr, nullptr, {}};
      // Registered before the name is requested, so that whoever finds the name owned also finds
      // the object.
      s->registration = g_dbus_connection_register_object(s->bus, "/org/freedesktop/Notifications",
                                                          s->node->interfaces[0], &vtable, s, nullptr, nullptr);
      // Flag 4 asks the bus not to queue this connection: if the name has another owner the reply
      // is 3, and ok becomes false.
      GVariant* reply = g_dbus_connection_call_sync(
          s->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
          5000, nullptr, nullptr);
      guint32 result = 0;
      if (reply) {
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
      }
      ok = result == 1;  // the primary owner
    }
    if (error) g_error_free(error);
    ready.set_value(ok);
    // Runs even when ok is false, so that the destructor can end and join the thread the same way
    // in both cases.
    g_main_loop_run(s->loop);
    if (s->bus) {
      if (s->registration) g_dbus_connection_unregister_object(s->bus, s->registration);
      g_dbus_connection_close_sync(s->bus, nullptr, nullptr);
      g_object_unref(s->bus);
    }
    if (s->node) g_dbus_node_info_unref(s->node);
    g_main_context_pop_thread_default(s->context);
  });
  m_started = ready.get_future().get();
}

NotificationServer::~NotificationServer() {
  State* s = m_state.get();
  // Quitting from a job means the loop is already running; a quit before g_main_loop_run() would
  // be lost and the join would hang.
  s->Run([s] { g_main_loop_quit(s->loop); });
  s->thread.join();
  g_main_loop_unref(s->loop);
  g_main_context_unref(s->context);
}

std::vector<NotificationServer::Notification> NotificationServer::Received() {
  std::lock_guard<std::mutex> guard(m_state->lock);
  return m_state->received;
}

// Counts from the start, not from the last call: received never shrinks, so with three entries a
// wait for 3 returns true at once.
bool NotificationServer::WaitForCount(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(m_state->lock);
  return m_state->changed.wait_for(guard, timeout, [&] { return m_state->received.size() >= count; });
}

std::size_t NotificationServer::Closes() {
  std::lock_guard<std::mutex> guard(m_state->lock);
  return m_state->closes;
}

void NotificationServer::InvokeAction(std::uint32_t id, const std::string& action) {
  State* s = m_state.get();
  s->Run([s, id, action] { s->Emit("ActionInvoked", g_variant_new("(us)", id, action.c_str())); });
}

void NotificationServer::Close(std::uint32_t id, std::uint32_t reason) {
  State* s = m_state.get();
  s->Run([s, id, reason] { s->Emit("NotificationClosed", g_variant_new("(uu)", id, reason)); });
}

}  // namespace testsupport
