/*
 * Reads the desktop's proxy through GSettings and watches it from a thread with its own GLib main
 * context. Both entry points look the schema up before they create a settings object. Start
 * returns only once the handlers are connected, so changes made after it are seen. The destructor
 * asks the loop to quit from inside its own context, joins the thread, and only then releases loop
 * and context.
 */
#include "Platform/Net/DesktopProxy.h"

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace Platform {

namespace {

// g_settings_new aborts the process for a schema that is not installed, so this lookup must come
// first. TRUE extends the search to the parent sources.
bool SchemaInstalled(const char* schema) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return false;
  GSettingsSchema* found = g_settings_schema_source_lookup(source, schema, TRUE);
  if (!found) return false;
  g_settings_schema_unref(found);
  return true;
}

std::string Text(GSettings* settings, const char* key) {
  gchar* value = g_settings_get_string(settings, key);
  std::string text = value ? value : "";
  g_free(value);
  return text;
}

// The host and port of one of the schema's children ("https", "http").
DesktopProxy Child(GSettings* proxy, const char* name) {
  DesktopProxy found;
  GSettings* child = g_settings_get_child(proxy, name);
  if (!child) return found;
  found.host = Text(child, "host");
  const int port = g_settings_get_int(child, "port");
  if (!found.host.empty() && port > 0) found.port = std::to_string(port);
  // Host and port stand or fall together. A host with port 0 comes back as no proxy, which makes
  // ReadDesktopProxy go on from "https" to "http".
  if (found.port.empty()) found.host.clear();
  g_object_unref(child);
  return found;
}

}  // namespace

bool ReadDesktopProxy(DesktopProxy& proxy, const char* schema) {
  if (!SchemaInstalled(schema)) return false;
  GSettings* settings = g_settings_new(schema);
  // Cleared first, so any mode but "manual" answers true with an empty proxy.
  proxy = DesktopProxy();
  if (Text(settings, "mode") == "manual") {
    proxy = Child(settings, "https");
    if (proxy.host.empty()) proxy = Child(settings, "http");
  }
  g_object_unref(settings);
  return true;
}

struct DesktopProxyWatch::State {
  // The signal handlers get this member's address as their data and are disconnected by it, so it
  // must stay in place while the thread runs.
  Callback callback;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::vector<GSettings*> watched;
  std::thread thread;
};

namespace {

// The data is the address of the callback inside State, not of State itself.
void OnChanged(GSettings*, gchar*, gpointer data) {
  auto* state = static_cast<DesktopProxyWatch::Callback*>(data);
  (*state)();
}

// A settings object reports a key's changes only once the key was read
// while a handler was connected: every key is read once.
void ReadAllKeys(GSettings* settings) {
  GSettingsSchema* schema = nullptr;
  g_object_get(settings, "settings-schema", &schema, nullptr);
  if (!schema) return;
  gchar** keys = g_settings_schema_list_keys(schema);
  for (gchar** key = keys; key && *key; ++key) g_variant_unref(g_settings_get_value(settings, *key));
  g_strfreev(keys);
  g_settings_schema_unref(schema);
}

gboolean Quit(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

std::unique_ptr<DesktopProxyWatch> DesktopProxyWatch::Start(Callback callback, const char* schema) {
  if (!SchemaInstalled(schema)) return nullptr;
  auto state = std::make_unique<State>();
  state->callback = std::move(callback);
  state->context = g_main_context_new();
  state->loop = g_main_loop_new(state->context, FALSE);
  std::mutex lock;
  std::condition_variable ready;
  bool watching = false;
  State* raw = state.get();
  const std::string name = schema;
  // The locals captured by reference live in Start's frame, so the thread must not touch them
  // after it has set watching.
  state->thread = std::thread([raw, name, &lock, &ready, &watching] {
    // The settings objects report their changes in this thread's context.
    g_main_context_push_thread_default(raw->context);
    GSettings* proxy = g_settings_new(name.c_str());
    raw->watched.push_back(proxy);
    // Connected before the read below, for the reason given at ReadAllKeys; here only "mode" is
    // watched, so only that key is read.
    g_signal_connect(proxy, "changed::mode", G_CALLBACK(OnChanged), &raw->callback);
    g_variant_unref(g_settings_get_value(proxy, "mode"));
    for (const char* child : {"https", "http"}) {
      if (GSettings* settings = g_settings_get_child(proxy, child)) {
        raw->watched.push_back(settings);
        g_signal_connect(settings, "changed", G_CALLBACK(OnChanged), &raw->callback);
        ReadAllKeys(settings);
      }
    }
    {
      // Notified under the lock: Start's waiting frame, which owns both,
      // ends as soon as it sees the flag.
      std::lock_guard guard(lock);
      watching = true;
      ready.notify_all();
    }
    g_main_loop_run(raw->loop);
    for (GSettings* settings : raw->watched) {
      // Disconnected before the reference is dropped, so an object that something else keeps alive
      // cannot call into a freed callback.
      g_signal_handlers_disconnect_by_data(settings, &raw->callback);
      g_object_unref(settings);
    }
    raw->watched.clear();
    g_main_context_pop_thread_default(raw->context);
  });
  std::unique_lock guard(lock);
  // The predicate covers both a spurious wake-up and a thread that was ready before this wait
  // began.
  ready.wait(guard, [&] { return watching; });
  return std::unique_ptr<DesktopProxyWatch>(new DesktopProxyWatch(std::move(state)));
}

DesktopProxyWatch::DesktopProxyWatch(std::unique_ptr<State> state) : m_state(std::move(state)) {}

DesktopProxyWatch::~DesktopProxyWatch() {
  // The quit travels as a source on the thread's context. A direct g_main_loop_quit could come
  // before g_main_loop_run and be lost, while an attached source waits until the loop runs.
  GSource* quit = g_idle_source_new();
  g_source_set_callback(quit, &Quit, m_state->loop, nullptr);
  g_source_attach(quit, m_state->context);
  g_source_unref(quit);
  // The thread uses loop and context until its end, so they are released after the join.
  m_state->thread.join();
  g_main_loop_unref(m_state->loop);
  g_main_context_unref(m_state->context);
}

}  // namespace Platform
