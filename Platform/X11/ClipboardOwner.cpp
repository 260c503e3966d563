// Text put on the layer's clipboard, offered as the display's CLIPBOARD
// selection: a window on a connection of its own owns the selection and a
// thread answers other clients' requests for TARGETS and UTF8_STRING until
// another client takes the selection over or the back end is uninstalled.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "Platform/Text/CodePage.h"
#include "Platform/Window/Clipboard.h"
#include "Platform/X11/X11.h"
#include "Platform/X11/X11Detail.h"

#include <X11/Xatom.h>

namespace Platform::X11Detail {

namespace {

struct Owner {
  std::mutex mutex;  // guards the fields below; held for short Xlib calls only
  Display* display = nullptr;
  ::Window window = 0;
  Atom clipboard = 0, targets = 0, utf8 = 0;
  int wakeRead = -1, wakeWrite = -1;
  bool stopping = false;
  std::thread reader;
  std::optional<std::string> text;  // UTF-8, while the selection is ours
};

Owner& TheOwner() {
  static auto* owner = new Owner;
  return *owner;
}

void Reply(Owner& owner, const XSelectionRequestEvent& request) {
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.display = request.display;
  reply.xselection.requestor = request.requestor;
  reply.xselection.selection = request.selection;
  reply.xselection.target = request.target;
  reply.xselection.time = request.time;
  reply.xselection.property = 0;
  // Old clients name no property: the target is the property then.
  const Atom property = request.property ? request.property : request.target;
  std::lock_guard guard(owner.mutex);
  // Values too large for one request would need increments: they are refused.
  const size_t largest = static_cast<size_t>(std::max(XExtendedMaxRequestSize(owner.display),
                                                      XMaxRequestSize(owner.display))) * 4 - 256;
  if (request.selection == owner.clipboard && owner.text && request.owner == owner.window) {
    if (request.target == owner.targets) {
      const Atom targets[] = {owner.targets, owner.utf8};
      XChangeProperty(owner.display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(targets), 2);
      reply.xselection.property = property;
    } else if (request.target == owner.utf8 && owner.text->size() <= largest) {
      XChangeProperty(owner.display, request.requestor, property, owner.utf8, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(owner.text->data()),
                      static_cast<int>(owner.text->size()));
      reply.xselection.property = property;
    }
  }
  XSendEvent(owner.display, request.requestor, False, NoEventMask, &reply);
  XFlush(owner.display);
}

void Serve(Owner& owner) {
  pollfd fds[2] = {{ConnectionNumber(owner.display), POLLIN, 0}, {owner.wakeRead, POLLIN, 0}};
  for (;;) {
    while (XPending(owner.display)) {
      XEvent event;
      XNextEvent(owner.display, &event);
      if (event.type == SelectionRequest) {
        Reply(owner, event.xselectionrequest);
      } else if (event.type == SelectionClear && event.xselectionclear.selection == owner.clipboard) {
        // Another client's now, unless it was taken back since.
        std::lock_guard guard(owner.mutex);
        if (XGetSelectionOwner(owner.display, owner.clipboard) != owner.window) owner.text.reset();
      }
    }
    {
      std::lock_guard guard(owner.mutex);
      if (owner.stopping) return;
    }
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents & POLLIN) {
      char bytes[64];
      while (read(owner.wakeRead, bytes, sizeof bytes) > 0) {
      }
    }
    if (fds[0].revents & (POLLHUP | POLLERR)) return;
  }
}

// Opens the owner's connection and starts its reader; false when the display
// cannot be opened. Called with the mutex held.
bool Start(Owner& owner) {
  if (owner.display) return true;
  Display* display = XOpenDisplay(X11::DisplayName().c_str());
  if (!display) return false;
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    XCloseDisplay(display);
    return false;
  }
  XSetIOErrorExitHandler(display, [](Display*, void*) {}, nullptr);
  owner.display = display;
  owner.wakeRead = wake[0];
  owner.wakeWrite = wake[1];
  owner.stopping = false;
  owner.window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  owner.clipboard = XInternAtom(display, "CLIPBOARD", False);
  owner.targets = XInternAtom(display, "TARGETS", False);
  owner.utf8 = XInternAtom(display, "UTF8_STRING", False);
  owner.reader = std::thread([&owner] { Serve(owner); });
  return true;
}

}  // namespace

void OwnClipboard(const ClipboardContents& contents) {
  Owner& owner = TheOwner();
  std::lock_guard guard(owner.mutex);
  if (!contents.text) {
    // Emptied: the selection is given up if it is still ours.
    if (owner.display && owner.text) {
      owner.text.reset();
      XSetSelectionOwner(owner.display, owner.clipboard, 0, CurrentTime);
      XSync(owner.display, False);
    }
    return;
  }
  if (!Start(owner)) return;
  owner.text = Utf16ToUtf8(*contents.text);
  XSetSelectionOwner(owner.display, owner.clipboard, owner.window, CurrentTime);
  // Taken once the server has it, so that the next reader finds us.
  XSync(owner.display, False);
  if (XGetSelectionOwner(owner.display, owner.clipboard) != owner.window) owner.text.reset();
}

std::optional<std::u16string> OwnedClipboardText(unsigned long selectionOwner) {
  Owner& owner = TheOwner();
  std::lock_guard guard(owner.mutex);
  if (!owner.display || !owner.text || selectionOwner != owner.window) return std::nullopt;
  return Utf8ToUtf16(*owner.text);
}

void StopClipboardOwner() {
  Owner& owner = TheOwner();
  std::thread reader;
  {
    std::lock_guard guard(owner.mutex);
    if (!owner.display) return;
    owner.stopping = true;
    reader = std::move(owner.reader);
  }
  [[maybe_unused]] const ssize_t n = write(owner.wakeWrite, "x", 1);
  reader.join();
  std::lock_guard guard(owner.mutex);
  XDestroyWindow(owner.display, owner.window);
  XCloseDisplay(owner.display);
  close(owner.wakeRead);
  close(owner.wakeWrite);
  owner.display = nullptr;
  owner.window = 0;
  owner.text.reset();
  owner.wakeRead = owner.wakeWrite = -1;
}

}  // namespace Platform::X11Detail
