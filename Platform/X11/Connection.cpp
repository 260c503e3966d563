// The display connections of the UI threads and their reader threads.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <thread>
#include <vector>

#include "Platform/Text/CodePage.h"
#include "Platform/Window/UiLog.h"
#include "Platform/X11/X11.h"
#include "Platform/X11/X11Detail.h"

namespace Platform::X11Detail {

namespace {

// libX11's input-method code keeps process-wide state (the locale modules it
// loads, the list of open methods) that the per-display locks do not cover:
// methods are opened and closed one at a time.
std::mutex& InputMethodLock() {
  // Never freed: a detached reader may still close its input method while the process exits, after
  // static objects are destroyed.
  static std::mutex* lock = new std::mutex;
  return *lock;
}

XIM OpenInputMethod(Display* display) {
  std::lock_guard guard(InputMethodLock());
  return XOpenIM(display, nullptr, nullptr, nullptr);
}

void CloseInputMethod(XIM method) {
  if (!method) return;
  std::lock_guard guard(InputMethodLock());
  XCloseIM(method);
}

// One lock guards all the fields. readers counts the reader threads that have not finished and
// stands in for joining them, since they are detached. A connection can be in byThread once and in
// byWindow once for each of its windows.
struct Registry {
  std::mutex lock;
  std::condition_variable readersDone;
  int readers = 0;
  std::map<DWORD, ConnectionPtr> byThread;
  std::unordered_map<HWND, ConnectionPtr> byWindow;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

// Xlib ends the process when a connection breaks; a broken connection only
// ends its reader here.
void OnConnectionLost(Display* display, void*) {
  // Xlib passes only the display, so the connection is found by comparing. Setting lost makes
  // ReadEvents leave its loops and skip XCloseDisplay.
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.lock);
  for (auto& [thread, connection] : registry.byThread)
    if (connection->display == display) connection->lost = true;
}

// Xlib's default handler ends the process on a protocol error, for example a request for a window
// that has just been destroyed. Returning from here lets the program go on; Xlib ignores the
// value.
int OnProtocolError(Display*, XErrorEvent*) { return 0; }

// The pointer is taken by value, so the connection lives until its reader ends even after
// StopConnection has removed it from the registry.
void ReadEvents(ConnectionPtr connection) {
  Display* display = connection->display;
  pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {connection->wakeRead, POLLIN, 0}};
  while (!connection->stopping && !connection->lost) {
    // Xlib's own queue is emptied before poll. Events already read from the socket would not make
    // it readable, and the thread would sleep with them unhandled.
    while (!connection->stopping && !connection->lost && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      // The input method sees each event first. One that it takes, such as a key that is part of a
      // composition, must not be handled as a key press as well.
      if (XFilterEvent(&event, 0)) continue;
      HandleEvent(connection, event);
    }
    if (connection->stopping || connection->lost) break;
    if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) {
      char bytes[64];
      // Reading goes on until the non-blocking pipe is empty, so several wakes collapse into one.
      // A byte left behind would make the next poll return at once.
      while (read(connection->wakeRead, bytes, sizeof(bytes)) > 0) {
      }
    }
    // A broken connection shows in the next request, which ends the loop.
    if (fds[0].revents & (POLLHUP | POLLERR)) XNoOp(display), XSync(display, False);
  }
  {
    // Input contexts belong to the input method and the method to the display, so they are
    // released in that order.
    std::lock_guard guard(connection->mutex);
    for (auto& [handle, shown] : connection->windows)
      if (shown.inputContext) XDestroyIC(shown.inputContext);
    connection->windows.clear();
    connection->handles.clear();
  }
  CloseInputMethod(connection->inputMethod);
  if (!connection->lost) XCloseDisplay(display);
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.lock);
  if (--registry.readers == 0) registry.readersDone.notify_all();
  // This reader will see no more sync markers, so whoever waits for one is woken.
  connection->synced.notify_all();
}

ConnectionPtr Open(DWORD threadId) {
  Display* display = XOpenDisplay(X11::DisplayName().c_str());
  if (!display) {
    Platform::WriteUiLog(u"The display " + Platform::Utf8ToUtf16(X11::DisplayName()) + u" cannot be opened");
    return nullptr;
  }
  XSetIOErrorExitHandler(display, &OnConnectionLost, nullptr);
  auto connection = std::make_shared<Connection>();
  connection->display = display;
  connection->threadId = threadId;
  connection->screen = DefaultScreen(display);
  connection->visual = DefaultVisual(display, connection->screen);
  connection->root = RootWindow(display, connection->screen);
  InternAtoms(display, &connection->atoms);
  connection->inputMethod = OpenInputMethod(display);
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    XCloseDisplay(display);
    return nullptr;
  }
  connection->wakeRead = wake[0];
  connection->wakeWrite = wake[1];
  return connection;
}

}  // namespace

// The pipe closes with the last reference, not when the reader ends. WakeReader, called through a
// held pointer, therefore cannot write to a descriptor number that has since been reused.
Connection::~Connection() {
  if (wakeRead >= 0) close(wakeRead);
  if (wakeWrite >= 0) close(wakeWrite);
}

void InternAtoms(Display* display, Atoms* atoms) {
  // The order must be that of the fields in Atoms, because the result is written over the struct
  // as an array. The static_assert catches a differing count but not two names swapped. One call
  // fetches them all in a single round trip.
  const char* names[] = {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_STATE", "_NET_WM_NAME", "_NET_WM_PID",
                         "_NET_WM_STATE", "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR",
                         "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DIALOG",
                         "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_OPACITY", "_NET_WM_MOVERESIZE",
                         "_NET_SUPPORTING_WM_CHECK", "_NET_WM_ICON", "_MOTIF_WM_HINTS", "UTF8_STRING",
                         "CARDINAL", "_KELMO_DRIVE_SYNC", "_XEMBED"};
  constexpr int count = sizeof(names) / sizeof(names[0]);
  static_assert(sizeof(Atoms) == count * sizeof(Atom));
  XInternAtoms(display, const_cast<char**>(names), count, 0, reinterpret_cast<Atom*>(atoms));
}

ConnectionPtr ConnectionOfThread(DWORD threadId, bool open) {
  Registry& registry = TheRegistry();
  {
    std::lock_guard guard(registry.lock);
    auto it = registry.byThread.find(threadId);
    // A lost or stopping connection counts as absent, and the assignment further down replaces it.
    if (it != registry.byThread.end() && !it->second->lost && !it->second->stopping) return it->second;
    if (!open || !X11::Installed()) return nullptr;
  }
  // Opening waits for the server, so it runs without the lock. The map is therefore looked up
  // again afterwards.
  ConnectionPtr connection = Open(threadId);
  if (!connection) return nullptr;
  std::lock_guard guard(registry.lock);
  auto it = registry.byThread.find(threadId);
  if (it != registry.byThread.end() && !it->second->lost && !it->second->stopping) {
    // Another caller opened it meanwhile.
    CloseInputMethod(connection->inputMethod);
    // This connection has no reader yet that would close it, so it is closed here; its pipe goes
    // with the destructor.
    XCloseDisplay(connection->display);
    return it->second;
  }
  registry.byThread[threadId] = connection;
  // Counted before the thread starts and under the lock, so that StopAllConnections cannot see
  // zero while a reader is about to run.
  ++registry.readers;
  std::thread(&ReadEvents, connection).detach();
  return connection;
}

ConnectionPtr ConnectionOfWindow(HWND window) {
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.lock);
  auto it = registry.byWindow.find(window);
  return it == registry.byWindow.end() ? nullptr : it->second;
}

void RememberWindow(HWND window, const ConnectionPtr& connection) {
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.lock);
  registry.byWindow[window] = connection;
}

void ForgetWindow(HWND window) {
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.lock);
  registry.byWindow.erase(window);
}

void WakeReader(Connection& connection) {
  const char byte = 1;
  // The byte's value does not matter. If the pipe is full the write fails, but then a wake is
  // already pending, so the result is ignored.
  [[maybe_unused]] ssize_t written = write(connection.wakeWrite, &byte, 1);
}

void StopConnection(const ConnectionPtr& connection) {
  {
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    auto it = registry.byThread.find(connection->threadId);
    // The thread may have a newer connection under the same id, which must stay; hence the
    // comparison.
    if (it != registry.byThread.end() && it->second == connection) registry.byThread.erase(it);
    std::erase_if(registry.byWindow, [&](const auto& entry) { return entry.second == connection; });
  }
  // The flag is set before the wake. The other way round, the reader could swallow the byte, still
  // find stopping false and go back to sleep. This call does not wait for the reader to end.
  connection->stopping = true;
  WakeReader(*connection);
}

void StopAllConnections() {
  Registry& registry = TheRegistry();
  std::vector<ConnectionPtr> all;
  {
    std::lock_guard guard(registry.lock);
    // A copy is needed because StopConnection takes the same lock and erases from byThread.
    for (auto& [thread, connection] : registry.byThread) all.push_back(connection);
  }
  for (const ConnectionPtr& connection : all) StopConnection(connection);
  std::unique_lock guard(registry.lock);
  // This also waits for readers stopped earlier one by one. It must not run on a reader thread,
  // which would wait for itself.
  registry.readersDone.wait(guard, [&] { return registry.readers == 0; });
}

// The handler is one for the whole process, so it also covers the clipboard's connections.
void InstallErrorHandlers() { XSetErrorHandler(&OnProtocolError); }

}  // namespace Platform::X11Detail
