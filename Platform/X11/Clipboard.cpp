// The display's clipboard (the CLIPBOARD selection) as the layer's: its
// UTF-8 text, and its file list from a "text/uri-list" of file: addresses;
// what the layer puts on it is offered by ClipboardOwner.cpp.
#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>

#include "Platform/Win32/PathMap.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Window/Clipboard.h"
#include "Platform/X11/X11.h"
#include "Platform/X11/X11Detail.h"

namespace Platform::X11Detail {

namespace {

// How long the selection's owner has to answer one request.
constexpr std::chrono::milliseconds kAnswerTime{2000};

// Waits for an event that pred takes, until the deadline.
bool WaitForEvent(Display* display, XEvent* event, std::chrono::steady_clock::time_point deadline,
                  Bool (*pred)(Display*, XEvent*, XPointer), XPointer arg) {
  for (;;) {
    // XCheckIfEvent searches the whole queue and removes only the event that pred takes, so events
    // that arrive in between stay queued for a later wait. When nothing matches it also flushes
    // pending requests, so the server has them before the poll below sleeps.
    if (XCheckIfEvent(display, event, pred, arg)) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The cast drops fractions of a millisecond, so less than 1 ms left counts as timed out. This
    // also keeps a negative value from reaching poll, where it would mean waiting without end.
    if (left.count() <= 0) return false;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    // A signal only starts another round. The remaining time is worked out again from the fixed
    // deadline, so interruptions do not lengthen the wait.
    if (poll(&fd, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
    XEventsQueued(display, QueuedAfterReading);
  }
}

Bool IsSelectionNotify(Display*, XEvent* event, XPointer window) {
  // The argument is the address of the caller's window variable, not the window itself. A refusal
  // arrives as a SelectionNotify too, with property 0, and is accepted here; Convert tells the two
  // apart.
  return event->type == SelectionNotify && event->xselection.requestor == *reinterpret_cast<::Window*>(window);
}

struct PropertyWanted {
  ::Window window;
  Atom property;
};

Bool IsNewValue(Display*, XEvent* event, XPointer arg) {
  const auto* wanted = reinterpret_cast<PropertyWanted*>(arg);
  // Deleting a property also sends PropertyNotify, with the state PropertyDelete. The state is
  // compared so that the deletions made by TakeProperty do not pass for new data.
  return event->type == PropertyNotify && event->xproperty.window == wanted->window &&
         event->xproperty.atom == wanted->property && event->xproperty.state == PropertyNewValue;
}

// Reads and deletes the property; false when it is not there.
bool TakeProperty(Display* display, ::Window window, Atom property, Atom* type, std::string* bytes) {
  bytes->clear();
  // The offset counts 32-bit units whatever the format, so one round reads at most 65536 * 4 =
  // 262144 bytes.
  long offset = 0;
  for (;;) {
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, offset, 65536, False, AnyPropertyType, type, &format, &count,
                           &after, &data) != Success ||
        *type == 0) {
      if (data) XFree(data);
      return false;
    }
    // Xlib hands out format 32 items as longs, which take 8 bytes each on 64-bit Linux, although
    // the server counts them as 4. With format 8, a full round of 262144 items appends 262144
    // bytes and moves the offset by 65536; with format 32, 65536 items move it by the same 65536.
    const size_t unit = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
    bytes->append(reinterpret_cast<const char*>(data), count * unit);
    XFree(data);
    if (after == 0) break;
    offset += static_cast<long>(format == 32 ? count : count * unit / 4);
  }
  // The property goes only after its last piece is read. In the INCR protocol this deletion also
  // tells the owner that the value was taken.
  XDeleteProperty(display, window, property);
  return true;
}

// The selection converted to target; nothing when the owner has none or
// does not answer in time. Large values come in increments (INCR).
std::optional<std::string> Convert(Display* display, ::Window window, Atom selection, Atom target) {
  const Atom property = XInternAtom(display, "KELMO_DRIVE_CLIPBOARD", False);
  const Atom incr = XInternAtom(display, "INCR", False);
  XConvertSelection(display, selection, target, property, window, CurrentTime);
  XFlush(display);
  auto deadline = std::chrono::steady_clock::now() + kAnswerTime;
  XEvent event;
  if (!WaitForEvent(display, &event, deadline, &IsSelectionNotify, reinterpret_cast<XPointer>(&window)) ||
      event.xselection.property == 0)
    return std::nullopt;
  Atom type = 0;
  std::string bytes;
  if (!TakeProperty(display, window, property, &type, &bytes)) return std::nullopt;
  if (type != incr) return bytes;
  // Increments: each new value of the property is the next part; an empty one ends.
  std::string whole;
  PropertyWanted wanted{window, property};
  for (;;) {
    deadline = std::chrono::steady_clock::now() + kAnswerTime;
    if (!WaitForEvent(display, &event, deadline, &IsNewValue, reinterpret_cast<XPointer>(&wanted))) return std::nullopt;
    if (!TakeProperty(display, window, property, &type, &bytes)) return std::nullopt;
    if (bytes.empty()) return whole;
    whole += bytes;
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The local path of a file: address ("file:///p" or "file://localhost/p"),
// percent escapes decoded; nothing for other addresses or bad escapes.
std::optional<std::string> LocalPath(const std::string& uri) {
  std::string rest;
  if (uri.rfind("file:///", 0) == 0) rest = uri.substr(7);
  else if (uri.rfind("file://localhost/", 0) == 0) rest = uri.substr(16);
  else return std::nullopt;
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    // The bounds are checked before each digit is read, so an escape cut short by the end, as in
    // "a%4", makes low -1 and rejects the whole address.
    const int high = i + 1 < rest.size() ? HexDigit(rest[i + 1]) : -1;
    const int low = i + 2 < rest.size() ? HexDigit(rest[i + 2]) : -1;
    if (high < 0 || low < 0) return std::nullopt;
    // "%2F" gives 2 * 16 + 15 = 47, a slash. Bytes above 127 are parts of multi-byte characters
    // and are appended unchanged.
    const char byte = static_cast<char>(high * 16 + low);
    // A zero byte would end the path early in calls that take C strings.
    if (byte == '\0') return std::nullopt;
    path += byte;
    i += 2;
  }
  return path;
}

ClipboardContents ReadClipboard() {
  ClipboardContents contents;
  const std::string name = X11::DisplayName();
  Display* display = XOpenDisplay(name.c_str());
  if (!display) return contents;
  // Without this handler Xlib ends the process when the connection breaks; with it, the calls that
  // follow merely fail.
  XSetIOErrorExitHandler(display, [](Display*, void*) {}, nullptr);
  // The window is never mapped. It exists to be the requestor that receives the converted value as
  // a property.
  const ::Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(display, window, PropertyChangeMask);
  const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  const ::Window owner = XGetSelectionOwner(display, clipboard);
  // When the layer owns the selection its text is taken directly, without a request to the thread
  // that serves it. The file list stays unset then, and with no owner at all the contents stay
  // empty.
  if (std::optional<std::u16string> own = OwnedClipboardText(owner)) {
    contents.text = std::move(own);
  } else if (owner != 0) {
    if (std::optional<std::string> text = Convert(display, window, clipboard, XInternAtom(display, "UTF8_STRING", False)))
      contents.text = Utf8ToUtf16(*text);
    if (std::optional<std::string> list =
            Convert(display, window, clipboard, XInternAtom(display, "text/uri-list", False))) {
      std::vector<std::u16string> files;
      size_t at = 0;
      while (at < list->size()) {
        size_t end = list->find('\n', at);
        if (end == std::string::npos) end = list->size();
        std::string line = list->substr(at, end - at);
        // For a last line without a newline, end is the list's size, so at moves past it and the
        // loop stops.
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Lines starting with '#' are comments in the text/uri-list format.
        if (line.empty() || line[0] == '#') continue;
        if (std::optional<std::string> path = LocalPath(line)) files.push_back(FromNativePath(*path));
      }
      contents.files = std::move(files);
    }
  }
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  return contents;
}

}  // namespace

void InstallClipboard(bool on) {
  // The source and sink are removed before the owner is stopped. In the other order a write in
  // between could start the owner again, because OwnClipboard opens its connection on demand.
  SetClipboardSource(on ? &ReadClipboard : nullptr);
  SetClipboardSink(on ? &OwnClipboard : nullptr);
  if (!on) StopClipboardOwner();
}

}  // namespace Platform::X11Detail
