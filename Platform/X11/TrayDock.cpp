// The tray icon's window and the XEmbed system-tray protocol.
#include "Platform/X11/TrayDock.h"

#include <cairo.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "Platform/Text/CodePage.h"
#include "Platform/Window/Backend.h"
#include "Platform/Window/Input.h"
#include "Platform/Window/MessageQueue.h"
#include "Platform/X11/X11.h"
#include "Platform/X11/X11Detail.h"

#include <X11/Xutil.h>

namespace Platform::X11 {

namespace {

// Keeps one small X window docked in the system tray, on a display connection of its own. Make
// opens the connection, creates the window, asks a running tray to take it and starts a reader
// thread. The reader docks the icon again when a tray appears, redraws it and passes clicks to the
// callback. Other threads store the image, tooltip and visibility under the mutex and send them to
// the server; a byte in a pipe wakes the reader. The destructor joins the reader before closing
// the connection.
constexpr unsigned long kBackground = 0xD6D6D6;  // behind the icon's transparent pixels
constexpr long kRequestDock = 0;
constexpr long kXembedMapped = 1;
constexpr unsigned int kSize = 22;

}  // namespace

// What the callers' threads and the reader share. Make fills it in before the reader starts; only
// in that time does another thread touch the fields marked as the reader's alone.
struct TrayDock::State {
  Display* display = nullptr;
  ::Window root = 0;
  std::atomic<::Window> window{0};
  ::Window parent = 0;  // the reader's alone
  // The tray manager asked to take the current window (the reader's alone).
  // A tray given the same window twice embeds and drops it.
  ::Window askedOwner = 0;
  Atom tray = 0, opcode = 0, manager = 0, xembedInfo = 0, netWmName = 0, utf8 = 0;
  int wakeRead = -1;
  int wakeWrite = -1;
  std::thread reader;
  std::atomic<bool> stopping{false};
  Clicked clicked;

  // Guards docks, image, tooltip, shown and the last press. It is not recursive, so Draw and
  // MakeWindow, which lock it, must be called without it.
  mutable std::mutex mutex;
  std::condition_variable docked;
  int docks = 0;
  Pixels image;
  std::u16string tooltip;
  bool shown = true;
  // The last left press, for double clicks (server time).
  Time lastPress = 0;
  POINT lastPoint{};
  bool havePress = false;

  ~State() {
    if (wakeRead >= 0) close(wakeRead);
    if (wakeWrite >= 0) close(wakeWrite);
  }

  // Ends the reader's poll. The pipe does not block, and a full one already holds bytes that will
  // wake the reader, so a failed write for that reason loses nothing.
  void Wake() {
    const char byte = 1;
    [[maybe_unused]] ssize_t written = write(wakeWrite, &byte, 1);
  }

  // Under mutex.
  void SetEmbedInfo() {
    // Protocol version 0 and the flags: {0, 1} asks the tray to map the icon, {0, 0} to unmap it.
    // Xlib takes 32-bit property items as longs, even where a long has 64 bits.
    const long info[2] = {0, shown ? kXembedMapped : 0};
    XChangeProperty(display, window, xembedInfo, xembedInfo, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(info), 2);
  }

  // Called with the mutex held, as it reads tooltip. Sets the older WM_NAME as well as the UTF-8
  // _NET_WM_NAME, which takes a byte count without the ending zero.
  void SetName() {
    const std::string name = Utf16ToUtf8(tooltip);
    XStoreName(display, window, name.c_str());
    XChangeProperty(display, window, netWmName, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(name.data()), static_cast<int>(name.size()));
  }

  // Makes the first window and the replacement for a lost one, so visibility and tooltip are set
  // from the stored state; the image follows with the next Expose.
  void MakeWindow() {
    XSetWindowAttributes attributes{};
    attributes.background_pixel = kBackground;
    attributes.event_mask = ButtonPressMask | ButtonReleaseMask | ExposureMask | StructureNotifyMask;
    window = XCreateWindow(display, root, 0, 0, kSize, kSize, 0, CopyFromParent, InputOutput, CopyFromParent,
                           CWBackPixel | CWEventMask, &attributes);
    // The size the tray is asked for.
    XSizeHints hints{};
    hints.flags = PMinSize | PBaseSize;
    hints.min_width = hints.base_width = kSize;
    hints.min_height = hints.base_height = kSize;
    XSetWMNormalHints(display, window, &hints);
    std::lock_guard guard(mutex);
    SetEmbedInfo();
    SetName();
  }

  // Asks the tray, if one runs and has not been asked yet, to take the
  // icon. Its announcement may come after the icon found it at the start.
  void Dock() {
    const ::Window owner = XGetSelectionOwner(display, tray);
    if (!owner || owner == askedOwner) return;
    askedOwner = owner;
    // Told when it goes: a tray started after it may reuse its window's id.
    XSelectInput(display, owner, StructureNotifyMask);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = owner;
    event.xclient.message_type = opcode;
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = kRequestDock;
    event.xclient.data.l[2] = static_cast<long>(window);
    XSendEvent(display, owner, False, NoEventMask, &event);
    XFlush(display);
  }

  void Draw() {
    ::Window rootOf = 0;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(display, window, &rootOf, &x, &y, &width, &height, &border, &depth) || depth != 24) return;
    cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(width),
                                                         static_cast<int>(height));
    cairo_t* cr = cairo_create(target);
    cairo_set_source_rgb(cr, ((kBackground >> 16) & 255) / 255.0, ((kBackground >> 8) & 255) / 255.0,
                         (kBackground & 255) / 255.0);
    cairo_paint(cr);
    {
      std::lock_guard guard(mutex);
      if (image.width > 0 && image.height > 0) {
        cairo_surface_t* icon = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height);
        cairo_surface_flush(icon);
        unsigned char* data = cairo_image_surface_get_data(icon);
        const int stride = cairo_image_surface_get_stride(icon);
        for (int row = 0; row < image.height; ++row)
          for (int col = 0; col < image.width; ++col) {
            const DWORD p = image.argb[static_cast<size_t>(row) * image.width + col];
            const DWORD a = p >> 24;
            // Cairo wants colours premultiplied by alpha; adding 127 rounds to the nearest value.
            // For c = 200 and a = 128, (25600 + 127) / 255 is 100.
            auto pre = [a](DWORD c) { return (c * a + 127) / 255; };
            *reinterpret_cast<DWORD*>(data + row * stride + col * 4) =
                (a << 24) | (pre((p >> 16) & 255) << 16) | (pre((p >> 8) & 255) << 8) | pre(p & 255);
          }
        cairo_surface_mark_dirty(icon);
        cairo_scale(cr, static_cast<double>(width) / image.width, static_cast<double>(height) / image.height);
        cairo_set_source_surface(cr, icon, 0, 0);
        cairo_paint(cr);
        cairo_surface_destroy(icon);
      }
    }
    cairo_destroy(cr);
    cairo_surface_flush(target);
    const int screen = DefaultScreen(display);
    XImage* picture = XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0,
                                   reinterpret_cast<char*>(cairo_image_surface_get_data(target)), width, height, 32,
                                   cairo_image_surface_get_stride(target));
    if (picture) {
      picture->byte_order = LSBFirst;
      GC gc = XCreateGC(display, window, 0, nullptr);
      XPutImage(display, window, gc, picture, 0, 0, 0, 0, width, height);
      XFreeGC(display, gc);
      // The pixels belong to the cairo surface; XDestroyImage would free them if the pointer
      // stayed.
      picture->data = nullptr;
      XDestroyImage(picture);
    }
    cairo_surface_destroy(target);
    XFlush(display);
  }

  void OnButton(const XButtonEvent& button) {
    const bool down = button.type == ButtonPress;
    UINT message = 0;
    switch (button.button) {
      case Button1: {
        message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
        if (!down) break;
        // Held only within this case, so the callback below runs without the mutex and may call
        // SetImage or Show.
        std::lock_guard guard(mutex);
        const POINT point{button.x_root, button.y_root};
        const int distance = GetSystemMetrics(SM_CXDOUBLECLK) / 2;
        if (havePress && button.time - lastPress <= GetDoubleClickTime() &&
            std::abs(point.x - lastPoint.x) <= distance && std::abs(point.y - lastPoint.y) <= distance) {
          message = WM_LBUTTONDBLCLK;
          // Forgets the pair, so a third quick press is a new WM_LBUTTONDOWN and not a second
          // double click.
          havePress = false;
        } else {
          havePress = true;
          lastPress = button.time;
          lastPoint = point;
        }
        break;
      }
      case Button2: message = down ? WM_MBUTTONDOWN : WM_MBUTTONUP; break;
      case Button3: message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP; break;
      default: return;
    }
    // The icon is no window of the layer: the pointer's place, which the
    // owner reads with GetCursorPos, follows the click here.
    Platform::Input::MoveMouse(POINT{button.x_root, button.y_root});
    if (clicked) clicked(message);
  }

  void Read() {
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wakeRead, POLLIN, 0}};
    while (!stopping) {
      // Empties Xlib's queue before polling: another thread's round trip may have moved events
      // from the socket into the queue, where poll cannot see them.
      while (!stopping && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        switch (event.type) {
          case ClientMessage:
            if (event.xclient.message_type == manager && static_cast<Atom>(event.xclient.data.l[1]) == tray) Dock();
            break;
          case ReparentNotify:
            if (event.xreparent.window == window) parent = event.xreparent.parent;
            break;
          case MapNotify:
            // Docked once the tray that took the icon shows it.
            if (event.xmap.window == window && parent != root) {
              {
                std::lock_guard guard(mutex);
                ++docks;
              }
              docked.notify_all();
            }
            break;
          case DestroyNotify:
            if (event.xdestroywindow.window == askedOwner) askedOwner = 0;
            // The tray went without handing the icon back: a new one.
            if (event.xdestroywindow.window == window) {
              // The new window starts under the root, so parent must not keep the old tray's
              // window. Clearing askedOwner lets the same tray be asked again, now for the new
              // window.
              parent = root;
              askedOwner = 0;
              MakeWindow();
              Dock();
            }
            break;
          case Expose:
            if (event.xexpose.count == 0) Draw();
            break;
          case ConfigureNotify:
            if (event.xconfigure.window == window) Draw();
            break;
          case ButtonPress:
          case ButtonRelease: OnButton(event.xbutton); break;
          default: break;
        }
      }
      if (stopping) break;
      if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (fds[1].revents & POLLIN) {
        char bytes[64];
        // Takes out all waiting bytes, since one left over would end the next poll at once; on the
        // empty pipe read fails instead of blocking.
        while (read(wakeRead, bytes, sizeof(bytes)) > 0) {
        }
      }
      if (fds[0].revents & (POLLHUP | POLLERR)) break;
    }
  }
};

std::unique_ptr<TrayDock> TrayDock::Make(Clicked clicked) {
  if (!Installed()) return nullptr;
  auto state = std::make_shared<State>();
  state->display = XOpenDisplay(DisplayName().c_str());
  if (!state->display) return nullptr;
  // Xlib's default handler ends the process when the connection is lost; this one returns, so the
  // program goes on without its icon.
  XSetIOErrorExitHandler(state->display, [](Display*, void*) {}, nullptr);
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    XCloseDisplay(state->display);
    return nullptr;
  }
  state->wakeRead = wake[0];
  state->wakeWrite = wake[1];
  Display* display = state->display;
  const int screen = DefaultScreen(display);
  state->root = RootWindow(display, screen);
  state->tray = XInternAtom(display, ("_NET_SYSTEM_TRAY_S" + std::to_string(screen)).c_str(), False);
  state->opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
  state->manager = XInternAtom(display, "MANAGER", False);
  state->xembedInfo = XInternAtom(display, "_XEMBED_INFO", False);
  state->netWmName = XInternAtom(display, "_NET_WM_NAME", False);
  state->utf8 = XInternAtom(display, "UTF8_STRING", False);
  state->clicked = std::move(clicked);
  // A tray manager announces itself to the root window.
  XSelectInput(display, state->root, StructureNotifyMask);
  state->parent = state->root;
  state->MakeWindow();
  // Comes after the root's events were selected, so a tray that starts in between is still
  // announced; if both find it, askedOwner stops the second request.
  state->Dock();
  // Started last, when the fields it uses are set. The raw pointer stays good because the
  // destructor joins the thread before m_state is released.
  state->reader = std::thread([raw = state.get()] { raw->Read(); });
  return std::unique_ptr<TrayDock>(new TrayDock(std::move(state)));
}

TrayDock::TrayDock(std::shared_ptr<State> state) : m_state(std::move(state)) {}

TrayDock::~TrayDock() {
  // Set before the wake, or the reader could wake, find the flag clear and sleep again. As join
  // waits for the reader, the object must not be destroyed from the click callback.
  m_state->stopping = true;
  m_state->Wake();
  m_state->reader.join();
  XDestroyWindow(m_state->display, m_state->window);
  XCloseDisplay(m_state->display);
}

void TrayDock::SetImage(const Pixels& image) {
  {
    std::lock_guard guard(m_state->mutex);
    m_state->image = image;
  }
  // Draw takes the mutex itself, hence the block above. Its round trip may have queued events, for
  // which the reader is then woken.
  m_state->Draw();
  m_state->Wake();
}

void TrayDock::SetTooltip(const std::u16string& text) {
  std::lock_guard guard(m_state->mutex);
  m_state->tooltip = text;
  m_state->SetName();
  XFlush(m_state->display);
}

void TrayDock::Show(bool shown) {
  std::lock_guard guard(m_state->mutex);
  if (m_state->shown == shown) return;
  m_state->shown = shown;
  // Only the property changes; mapping or unmapping the window is left to the tray.
  m_state->SetEmbedInfo();
  XFlush(m_state->display);
}

void TrayDock::Sync() {
  XSync(m_state->display, False);
  // The round trip read the events that came before its reply into the
  // queue, where the reader, waiting on the socket, would not see them.
  m_state->Wake();
}

unsigned long TrayDock::Window() const { return m_state->window; }

int TrayDock::Docks() const {
  std::lock_guard guard(m_state->mutex);
  return m_state->docks;
}

bool TrayDock::WaitForDocks(int count, std::chrono::milliseconds timeout) {
  std::unique_lock guard(m_state->mutex);
  // Waiting frees the mutex so that the reader can count. The count is a total since Make: after
  // one docking, asking for 2 waits for the next. A timeout gives false.
  return m_state->docked.wait_for(guard, timeout, [&] { return m_state->docks >= count; });
}

}  // namespace Platform::X11
