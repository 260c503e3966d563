// Another program on the X display, for the clipboard tests: it owns the
// CLIPBOARD selection with values of its own, or reads the selection that a
// client of ours owns, each on a connection of its own.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace OtherClient {

// Owns CLIPBOARD and answers requests for the targets it holds (by name),
// refusing others, until destroyed.
class SelectionOwner {
 public:
  // Target names become atoms here, so Serve can look a request's target up without asking the
  // server. The thread starts last: from then until the destructor has joined it, only Serve uses
  // m_display.
  SelectionOwner(const std::string& display, std::map<std::string, std::string> values)
      : m_display(XOpenDisplay(display.c_str())) {
    m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
    for (auto& [target, value] : values) m_values[XInternAtom(m_display, target.c_str(), False)] = value;
    const Atom clipboard = XInternAtom(m_display, "CLIPBOARD", False);
    XSetSelectionOwner(m_display, clipboard, m_window, CurrentTime);
    XSync(m_display, False);
    // XSetSelectionOwner returns no verdict, so the server is asked who owns the selection now.
    m_owned = XGetSelectionOwner(m_display, clipboard) == m_window;
    if (pipe(m_stop) != 0) m_owned = false;
    m_thread = std::thread([this] { Serve(); });
  }
  // The byte makes the pipe readable and so ends the poll in Serve. The join has to come before
  // the closes, since the thread still uses both the pipe and the display until it returns.
  ~SelectionOwner() {
    [[maybe_unused]] ssize_t n = write(m_stop[1], "x", 1);
    m_thread.join();
    close(m_stop[0]);
    close(m_stop[1]);
    XCloseDisplay(m_display);
  }
  bool owned() const { return m_owned; }

 private:
  void Serve() {
    pollfd fds[2] = {{ConnectionNumber(m_display), POLLIN, 0}, {m_stop[0], POLLIN, 0}};
    for (;;) {
      // Xlib may already hold events in its own queue, and those do not make the socket readable.
      // The queue is therefore emptied before each poll.
      while (XPending(m_display)) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type != SelectionRequest) continue;
        const XSelectionRequestEvent& request = event.xselectionrequest;
        // Zeroed, so the property stays None unless a value is found below; a requestor reads None
        // as a refusal.
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        auto it = m_values.find(request.target);
        if (it != m_values.end()) {
          // The value is stored before the notification is sent, because the requestor reads the
          // property as soon as it hears. The target doubles as the property's type, in 8-bit
          // units.
          XChangeProperty(m_display, request.requestor, request.property, request.target, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(it->second.data()),
                          static_cast<int>(it->second.size()));
          reply.xselection.property = request.property;
        }
        XSendEvent(m_display, request.requestor, False, NoEventMask, &reply);
        XFlush(m_display);
      }
      // Ends on the stop byte, on a poll error, or after 20 s without an event.
      if (poll(fds, 2, 20000) <= 0 || (fds[1].revents & POLLIN)) return;
    }
  }

  Display* m_display;
  ::Window m_window = 0;
  std::map<Atom, std::string> m_values;
  bool m_owned = false;
  int m_stop[2] = {-1, -1};
  std::thread m_thread;
};

// An item of format 32 takes sizeof(long) bytes here, so three atoms make 24 bytes where a long
// has 8. AtomNames steps through the bytes by the same size.
struct Converted {
  std::string type;   // the property's type, by name
  std::string bytes;  // its value (format-32 values as longs)
};

// Asks the owner of CLIPBOARD for target and waits up to 10 s for the
// answer; nothing when it is refused or does not come.
inline std::optional<Converted> ReadSelection(const std::string& name, const char* target) {
  Display* display = XOpenDisplay(name.c_str());
  if (!display) return std::nullopt;
  const ::Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  const Atom property = XInternAtom(display, "OTHER_CLIENT", False);
  XConvertSelection(display, XInternAtom(display, "CLIPBOARD", False), XInternAtom(display, target, False), property,
                    window, CurrentTime);
  XFlush(display);
  std::optional<Converted> result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  XEvent event;
  for (;;) {
    if (XCheckTypedWindowEvent(display, window, SelectionNotify, &event)) break;
    // Worked out anew on each pass, so unrelated events cannot stretch the 10 s.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
      // Nothing has filled event at this point; 0 is no event type, so the check below fails and
      // the result stays empty.
      event.type = 0;
      break;
    }
    XEventsQueued(display, QueuedAfterReading);
  }
  if (event.type == SelectionNotify && event.xselection.property != 0) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so up to 4 MiB are read. True deletes the property once it
    // was read to its end; type stays 0 if there is no such property.
    if (XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                           &after, &data) == Success &&
        type != 0) {
      const size_t unit = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
      char* typeName = XGetAtomName(display, type);
      result = Converted{typeName, std::string(reinterpret_cast<const char*>(data), count * unit)};
      XFree(typeName);
    }
    if (data) XFree(data);
  }
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  return result;
}

// The names of the atoms in a TARGETS answer.
inline std::vector<std::string> AtomNames(const std::string& name, const std::string& bytes) {
  // Atoms belong to the server, not to a connection, so a fresh one can name those that
  // ReadSelection got.
  Display* display = XOpenDisplay(name.c_str());
  std::vector<std::string> names;
  if (!display) return names;
  // Takes whole longs and ignores a shorter rest: 20 bytes give two names where a long has 8.
  for (size_t at = 0; at + sizeof(long) <= bytes.size(); at += sizeof(long)) {
    long atom = 0;
    std::memcpy(&atom, bytes.data() + at, sizeof atom);
    char* atomName = XGetAtomName(display, static_cast<Atom>(atom));
    names.emplace_back(atomName ? atomName : "");
    if (atomName) XFree(atomName);
  }
  XCloseDisplay(display);
  return names;
}

}  // namespace OtherClient
