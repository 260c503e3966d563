// The X11 back end: top-level windows of the layer shown as X windows.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

#include "Platform/Gdi/Capture.h"
#include "Platform/Gdi/Icons.h"
#include "Platform/Shell/Display.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Window/Backend.h"
#include "Platform/Window/DrawArea.h"
#include "Platform/Window/Input.h"
#include "Platform/Window/Styles.h"
#include "Platform/Window/Window.h"
#include "Platform/Window/WindowPos.h"
#include "Platform/X11/X11.h"
#include "Platform/X11/X11Detail.h"

#include <X11/Xatom.h>
#include <X11/cursorfont.h>

namespace Platform::X11Detail {

namespace {

struct Settings {
  // Guards name and query; the atomic fields below are read without it.
  std::mutex lock;
  std::string name;
  Display* query = nullptr;  // for questions about the screen, under lock
  std::atomic<bool> installed{false};
  std::atomic<LONG> width{0};
  std::atomic<LONG> height{0};
  std::atomic<UINT> dpi{96};
};

// Allocated once and never deleted, so it can still be used by threads and destructors that run
// while the process exits.
Settings& TheSettings() {
  static Settings* settings = new Settings;
  return *settings;
}

std::optional<UINT> DisplayDpi() { return TheSettings().dpi.load(); }

// Xft.dpi of the screen's resources, else 96.
UINT ReadDpi(Display* display) {
  // The string belongs to Xlib and must not be freed. Xlib reads it when the display is opened.
  const char* resources = XResourceManagerString(display);
  if (!resources) return 96;
  const std::string text = resources;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    // A last line without a newline ends at the end of the text; `at` then becomes size + 1 and
    // the loop stops.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.rfind("Xft.dpi:", 0) != 0) continue;
    // 8 is the length of "Xft.dpi:". atof skips the blanks after it and gives 0 for text that is
    // no number, which the range check rejects.
    const double dpi = std::atof(line.c_str() + 8);
    // Rounded to the nearest whole number: 143.6 becomes 144. A value out of range does not end
    // the search, so a later line may still supply one.
    if (dpi >= 48 && dpi <= 960) return static_cast<UINT>(dpi + 0.5);
  }
  return 96;
}

// Keeps of `shown.embedded` the windows that are still inside it: one that
// its program destroyed (or took back) is forgotten, since the server may
// hand its id to a new window, which then must be embedded anew and never
// be moved as if it were the old one. Under c.mutex.
void ForgetEmbeddedGone(Connection& c, Connection::Shown& shown) {
  // Saves the round trip to the server in the usual case of no embedded window.
  if (shown.embedded.empty()) return;
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  std::vector<::Window> inside;
  // If the query fails, `inside` stays empty and all embedded windows are forgotten.
  if (XQueryTree(c.display, shown.window, &root, &parent, &children, &count)) {
    inside.assign(children, children + count);
    XFree(children);
  }
  std::erase_if(shown.embedded, [&](::Window foreign) {
    return std::find(inside.begin(), inside.end(), foreign) == inside.end();
  });
}

// Format 8 means that the length is counted in bytes; no terminating null is stored.
void SetUtf8Property(Connection& c, ::Window window, Atom property, const std::string& value) {
  XChangeProperty(c.display, window, property, c.atoms.utf8String, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()));
}

// For format 32 Xlib reads an array of long, which is what Atom is in size, even where long has 64
// bits. An empty list leaves an empty property and does not delete it.
void SetAtomsProperty(Connection& c, ::Window window, Atom property, const std::vector<Atom>& atoms) {
  XChangeProperty(c.display, window, property, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
}

std::string TitleOf(HWND window) {
  // One place more than the length, for the terminator. The text is then cut to what was really
  // copied: "title" gets 6 places and ends with 5, so no null reaches the property.
  std::u16string text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, u'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return Utf16ToUtf8(text);
}

// _NET_WM_ICON: width, height and the ARGB pixels of the window's big icon,
// then of its small one when that is another; empty without an icon.
std::vector<long> IconCardinals(HWND window) {
  HICON big = nullptr, small = nullptr;
  WindowIcons(window, &big, &small);
  // Elements are long because Xlib expects that for format 32. A 32x32 icon and a 16x16 one give 2
  // + 1024 + 2 + 256 = 1284 entries.
  std::vector<long> out;
  for (HICON icon : {big, small == big ? nullptr : small}) {
    Pixels pixels;
    // An icon that cannot be captured is passed over, and the other one is still used.
    if (!icon || !CaptureIcon(icon, &pixels) || pixels.width <= 0 || pixels.height <= 0) continue;
    out.push_back(pixels.width);
    out.push_back(pixels.height);
    out.insert(out.end(), pixels.argb.begin(), pixels.argb.end());
  }
  return out;
}

void SetIconProperty(Connection& c, ::Window window, const std::vector<long>& icon) {
  // Deleting the property keeps an earlier icon from staying on the window.
  if (icon.empty()) {
    XDeleteProperty(c.display, window, c.atoms.netWmIcon);
    return;
  }
  XChangeProperty(c.display, window, c.atoms.netWmIcon, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(icon.data()), static_cast<int>(icon.size()));
}

// What the X window's properties say, read before the connection is locked.
struct Looks {
  DWORD exStyle = 0;
  std::string title;
  // Kept apart from owner because an owner that has no X window yet gives owner 0. The window is
  // still typed as a dialog then, but gets no transient hint.
  bool owned = false;
  ::Window owner = 0;
  std::vector<long> icon;
};

// The window's X properties from its styles: name, owner, type and states.
void Describe(Connection& c, ::Window window, const Looks& looks) {
  const DWORD exStyle = looks.exStyle;
  const std::string& title = looks.title;
  // The older name property, for window managers that do not read the UTF-8 one set next.
  XStoreName(c.display, window, title.c_str());
  SetUtf8Property(c, window, c.atoms.netWmName, title);
  // Has to be a long: Xlib reads a whole long for one element of format 32, more than a pid_t
  // holds.
  const long pid = getpid();
  XChangeProperty(c.display, window, c.atoms.netWmPid, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  // With this protocol the window manager asks for a close by message instead of cutting the
  // connection.
  XSetWMProtocols(c.display, window, &c.atoms.wmDeleteWindow, 1);
  // No decorations: the layer draws the frames itself.
  const long motif[5] = {2, 0, 0, 0, 0};
  XChangeProperty(c.display, window, c.atoms.motifWmHints, c.atoms.motifWmHints, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(motif), 5);
  if (looks.owner) XSetTransientForHint(c.display, window, looks.owner);
  // The tool window style wins over ownership, so an owned tool window is a utility window and not
  // a dialog.
  const Atom type = (exStyle & WS_EX_TOOLWINDOW) ? c.atoms.netWmTypeUtility
                    : looks.owned                ? c.atoms.netWmTypeDialog
                                                 : c.atoms.netWmTypeNormal;
  SetAtomsProperty(c, window, c.atoms.netWmWindowType, {type});
  std::vector<Atom> states;
  if (exStyle & WS_EX_TOPMOST) states.push_back(c.atoms.netWmStateAbove);
  if (exStyle & WS_EX_TOOLWINDOW) states.push_back(c.atoms.netWmStateSkipTaskbar);
  // Written directly because the window is not mapped yet; for a mapped window the window manager
  // owns this property and changes are requested by message.
  SetAtomsProperty(c, window, c.atoms.netWmState, states);
  SetIconProperty(c, window, looks.icon);
  XClassHint hint{const_cast<char*>("kelmodrive"), const_cast<char*>("KelmoDrive")};
  XSetClassHint(c.display, window, &hint);
}

void SetPositionHints(Connection& c, ::Window window, const RECT& rect) {
  XSizeHints hints{};
  // The position is marked as chosen by the user and by the program, which asks the window manager
  // to keep it instead of placing the window itself.
  hints.flags = USPosition | USSize | PPosition | PSize;
  hints.x = rect.left;
  hints.y = rect.top;
  hints.width = rect.right - rect.left;
  hints.height = rect.bottom - rect.top;
  XSetWMNormalHints(c.display, window, &hints);
}

// At least 1, because X refuses windows of zero width or height: from 10 to 10 gives 1, and so
// does a reversed pair.
unsigned int Extent(LONG from, LONG to) { return static_cast<unsigned int>(std::max<LONG>(to - from, 1)); }

// The methods question the layer before they lock the connection's mutex and send X requests under
// it. They look the window up again once the lock is held, since it may have gone in between.
class XBackend final : public WindowBackend {
 public:
  void WindowChanged(HWND handle, const RECT& rect, bool visible) override {
    const DWORD thread = GetWindowThreadProcessId(handle, nullptr);
    ConnectionPtr c = ConnectionOfWindow(handle);
    if (!c) {
      if (!visible) return;  // made when first shown
      // The X window goes on the connection of the thread that owns the window, whichever thread
      // made this call.
      c = ConnectionOfThread(thread, true);
      if (!c) return;
      // Create stores rect but does not map. The code below then finds nothing to move and goes on
      // to map the window.
      Create(c, handle, rect);
    }
    std::lock_guard guard(c->mutex);
    auto it = c->windows.find(handle);
    if (it == c->windows.end()) return;
    Connection::Shown& shown = it->second;
    // Compares all four edges, so a call that changes only the visibility sends no move. A
    // rectangle of 10, 20, 110, 100 becomes position 10, 20 and size 100 by 80.
    if (std::memcmp(&shown.rect, &rect, sizeof(RECT)) != 0) {
      shown.rect = rect;
      SetPositionHints(*c, shown.window, rect);
      XMoveResizeWindow(c->display, shown.window, rect.left, rect.top, Extent(rect.left, rect.right),
                        Extent(rect.top, rect.bottom));
    }
    // Mapping follows the move, so a window that is shown and moved in one call appears in its new
    // place.
    if (visible != shown.mapped) {
      shown.mapped = visible;
      if (visible) XMapRaised(c->display, shown.window);
      else XUnmapWindow(c->display, shown.window);
    }
    XFlush(c->display);
    // Xlib may take events off the socket into its own queue while it sends, where a reader
    // waiting on the socket would not notice them.
    WakeReader(*c);
  }

  void WindowDestroyed(HWND handle) override {
    ConnectionPtr c = ConnectionOfWindow(handle);
    if (!c) return;
    ForgetWindow(handle);
    bool last = false;
    {
      std::lock_guard guard(c->mutex);
      auto it = c->windows.find(handle);
      if (it == c->windows.end()) return;
      // Goes before the X window, which the context names as its client and focus window.
      if (it->second.inputContext) XDestroyIC(it->second.inputContext);
      // Windows of other programs outlive ours.
      ForgetEmbeddedGone(*c, it->second);
      for (::Window foreign : it->second.embedded) {
        // Destroying an X window destroys what is inside it, so foreign windows are moved out to
        // the root first. Unmapping them beforehand keeps them from appearing loose on the screen.
        XUnmapWindow(c->display, foreign);
        XReparentWindow(c->display, foreign, c->root, 0, 0);
      }
      XDestroyWindow(c->display, it->second.window);
      // Gone from the screen when DestroyWindow returns.
      XSync(c->display, False);
      // This entry is erased first because its key is read through `it`, which the next line makes
      // invalid.
      c->handles.erase(it->second.window);
      c->windows.erase(it);
      // A drag still in progress would otherwise keep naming a window that is gone.
      if (c->drag.window == handle) c->drag = Drag{};
      last = c->windows.empty();
    }
    // Decided under the lock but acted on after its release. A connection ends with its last
    // window.
    if (last) StopConnection(c);
    else WakeReader(*c);
  }

  // Nothing to send yet: pixels go to the X window after painting, through OnPainted.
  void WindowInvalidated(HWND) override {}

  void WindowIconChanged(HWND handle) override {
    ConnectionPtr c = ConnectionOfWindow(handle);
    if (!c) return;  // set when the window is first shown
    const std::vector<long> icon = IconCardinals(handle);
    std::lock_guard guard(c->mutex);
    auto it = c->windows.find(handle);
    if (it == c->windows.end()) return;
    SetIconProperty(*c, it->second.window, icon);
    XFlush(c->display);
    WakeReader(*c);
  }

  // Hands the move or resize to a running window manager. Without one, the starting state is kept
  // in c->drag and the pointer is grabbed, so that motion and the button's release keep coming
  // when the pointer leaves the window.
  void BeginDrag(HWND handle, int hitTest) override {
    ConnectionPtr c = ConnectionOfWindow(handle);
    if (!c) return;
    POINT cursor{};
    GetCursorPos(&cursor);
    RECT rect{};
    GetWindowRect(handle, &rect);
    std::lock_guard guard(c->mutex);
    auto it = c->windows.find(handle);
    if (it == c->windows.end()) return;
    if (WindowManagerRuns(*c)) {
      // _NET_WM_MOVERESIZE: 8 moves, 7 sizes on the left edge, 3 on the right.
      const long direction = hitTest == HTLEFT ? 7 : hitTest == HTRIGHT ? 3 : 8;
      // The button press gave this client an automatic grab. Until it is released, the window
      // manager cannot take the pointer.
      XUngrabPointer(c->display, CurrentTime);
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = it->second.window;
      event.xclient.message_type = c->atoms.netWmMoveResize;
      event.xclient.format = 32;
      // Cursor position relative to the root window, as the message requires.
      event.xclient.data.l[0] = cursor.x;
      event.xclient.data.l[1] = cursor.y;
      event.xclient.data.l[2] = direction;
      event.xclient.data.l[3] = Button1;
      // Tells the window manager that an ordinary application sends the request.
      event.xclient.data.l[4] = 1;
      // Sent to the root with these two masks, which is how such requests reach the window
      // manager.
      XSendEvent(c->display, c->root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
      // Cursor and rectangle are both from the start of the drag, read before the lock was taken.
      c->drag = Drag{handle, hitTest, cursor, rect};
      XGrabPointer(c->display, it->second.window, False, ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                   GrabModeAsync, 0, 0, CurrentTime);
    }
    XFlush(c->display);
    WakeReader(*c);
  }

  void SetCursorShape(HCURSOR cursor) override {
    POINT at{};
    GetCursorPos(&at);
    HWND under = WindowFromPoint(at);
    if (!under) return;
    // Only top-level windows have X windows, so the cursor of a child is set on its root window.
    HWND root = GetAncestor(under, GA_ROOT);
    ConnectionPtr c = ConnectionOfWindow(root);
    if (!c) return;
    // Stays in force for a cursor whose id has no case below.
    unsigned int shape = XC_left_ptr;
    switch (StandardCursorId(cursor)) {
      case 32513: shape = XC_xterm; break;
      case 32514: shape = XC_watch; break;
      case 32644: shape = XC_sb_h_double_arrow; break;
      case 32645: shape = XC_sb_v_double_arrow; break;
      case 32646: shape = XC_fleur; break;
      case 32649: shape = XC_hand2; break;
      default: break;
    }
    std::lock_guard guard(c->mutex);
    auto it = c->windows.find(root);
    if (it == c->windows.end()) return;
    const Cursor shown = XCreateFontCursor(c->display, shape);
    XDefineCursor(c->display, it->second.window, shown);
    // Frees only our reference; the server keeps the cursor as long as a window uses it.
    XFreeCursor(c->display, shown);
    XFlush(c->display);
    WakeReader(*c);  // loading the cursor may have queued events
  }

  // The size as Install read it, so no request to the server is made here.
  SIZE ScreenSize() override { return {TheSettings().width.load(), TheSettings().height.load()}; }

  // _NET_WORKAREA of the first desktop, as the window manager keeps it.
  RECT WorkArea() override {
    const RECT screen{0, 0, TheSettings().width.load(), TheSettings().height.load()};
    Settings& settings = TheSettings();
    // Held for the whole query, so Uninstall cannot close the display in the middle of it.
    std::lock_guard guard(settings.lock);
    if (!settings.query) return screen;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    RECT area = screen;
    if (XGetWindowProperty(settings.query, DefaultRootWindow(settings.query),
                           XInternAtom(settings.query, "_NET_WORKAREA", False), 0, 4, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) == Success &&
        data && format == 32 && count >= 4) {
      // Items of format 32 come back as longs, whatever the size of long.
      const long* v = reinterpret_cast<const long*>(data);
      // The property holds position and size, while RECT holds edges: 0, 27, 1920, 1053 becomes 0,
      // 27, 1920, 1080.
      const RECT told{static_cast<LONG>(v[0]), static_cast<LONG>(v[1]), static_cast<LONG>(v[0] + v[2]),
                      static_cast<LONG>(v[1] + v[3])};
      // An empty area is ignored and the whole screen is returned.
      if (told.right > told.left && told.bottom > told.top) area = told;
    }
    // Data can be returned even when its format or count was refused above.
    if (data) XFree(data);
    return area;
  }
  UINT Dpi() override { return TheSettings().dpi.load(); }

 private:
  void Create(const ConnectionPtr& c, HWND handle, const RECT& rect) {
    Looks looks;
    looks.exStyle = static_cast<DWORD>(GetWindowLongPtrW(handle, GWL_EXSTYLE));
    looks.title = TitleOf(handle);
    const HWND owner = GetWindow(handle, GW_OWNER);
    looks.owned = owner != nullptr;
    // NativeWindow locks the mutex of the owner's connection, which may be this very one, so it
    // has to be called before the guard below.
    looks.owner = owner ? X11::NativeWindow(owner) : 0;
    looks.icon = IconCardinals(handle);
    std::lock_guard guard(c->mutex);
    // Another call may have made the X window before the lock was taken; a second one would
    // replace it in the maps.
    if (c->windows.count(handle)) return;
    XSetWindowAttributes attributes{};
    // Without a background the server does not clear exposed parts before the pixels arrive, which
    // would flicker.
    attributes.background_pixmap = 0;  // None: the layer's pixels are copied in
    // Keeps the existing pixels at the top left when the size changes, instead of discarding them.
    attributes.bit_gravity = NorthWestGravity;
    attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                            KeyReleaseMask | StructureNotifyMask | FocusChangeMask | LeaveWindowMask;
    const ::Window window = XCreateWindow(
        c->display, c->root, rect.left, rect.top, Extent(rect.left, rect.right), Extent(rect.top, rect.bottom), 0,
        24, InputOutput, c->visual, CWBackPixmap | CWBitGravity | CWEventMask, &attributes);
    Describe(*c, window, looks);
    SetPositionHints(*c, window, rect);
    Connection::Shown shown;
    shown.window = window;
    shown.rect = rect;
    // Without an input method the context stays unset, and WindowDestroyed checks for that.
    if (c->inputMethod)
      shown.inputContext = XCreateIC(c->inputMethod, XNInputStyle, XIMPreeditNothing | XIMStatusNothing,
                                     XNClientWindow, window, XNFocusWindow, window, nullptr);
    c->windows[handle] = shown;
    c->handles[window] = handle;
    RememberWindow(handle, c);
  }
};

XBackend& TheBackend() {
  static XBackend* backend = new XBackend;
  return *backend;
}

// Painting hook set by Install; passes the painted part of a top-level window on to the screen.
void OnPainted(HWND root, const RECT& rect) { Present(root, rect); }

}  // namespace

std::mutex& InputLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

}  // namespace Platform::X11Detail

namespace Platform::X11 {

using namespace Platform::X11Detail;

bool Install(const std::string& displayName) {
  // XInitThreads has to come before other Xlib calls because several threads use the connections.
  // As a static it runs once, and later calls reuse its result.
  static const bool threads = XInitThreads() != 0;
  if (!threads) return false;
  // Input methods named by $XMODIFIERS (a Korean one, say) are taken.
  static const bool modifiers = XSetLocaleModifiers("") != nullptr;
  (void)modifiers;
  Settings& settings = TheSettings();
  std::string name = displayName;
  if (name.empty()) {
    const char* env = std::getenv("DISPLAY");
    if (!env || !*env) return false;
    name = env;
  }
  // Until the checks on this display have passed, an earlier installation stays as it is.
  Display* probe = XOpenDisplay(name.c_str());
  if (!probe) return false;
  XVisualInfo wanted{};
  wanted.screen = DefaultScreen(probe);
  wanted.visualid = XVisualIDFromVisual(DefaultVisual(probe, wanted.screen));
  int found = 0;
  XVisualInfo* info = XGetVisualInfo(probe, VisualIDMask | VisualScreenMask, &wanted, &found);
  // The default visual must hold 24-bit pixels laid out as 0xRRGGBB; a display with another layout
  // is refused.
  const bool usable = info && found > 0 && info->depth == 24 && info->c_class == TrueColor &&
                      info->red_mask == 0xFF0000 && info->green_mask == 0xFF00 && info->blue_mask == 0xFF;
  if (info) XFree(info);
  if (!usable) {
    XCloseDisplay(probe);
    return false;
  }
  if (settings.installed) Uninstall();
  {
    std::lock_guard guard(settings.lock);
    settings.name = name;
  }
  settings.width = DisplayWidth(probe, DefaultScreen(probe));
  settings.height = DisplayHeight(probe, DefaultScreen(probe));
  settings.dpi = ReadDpi(probe);
  // Xlib ends the process after a lost connection unless this handler is replaced; the empty one
  // lets the program go on.
  XSetIOErrorExitHandler(probe, [](Display*, void*) {}, nullptr);
  {
    std::lock_guard guard(settings.lock);
    // The probe is not closed but kept for later questions such as WorkArea; Uninstall closes it.
    settings.query = probe;
  }
  InstallErrorHandlers();
  settings.installed = true;
  SetSystemDpiSource(&DisplayDpi);
  SetWindowPaintedHook(&OnPainted);
  // Set after the size, DPI and painting hook, so the first notice finds them ready.
  SetWindowBackend(&TheBackend());
  InstallClipboard(true);
  return true;
}

void Uninstall() {
  Settings& settings = TheSettings();
  // The exchange lets one caller through, so a repeated or simultaneous call does nothing.
  if (!settings.installed.exchange(false)) return;
  InstallClipboard(false);
  // The hooks are removed before the connections are stopped, so the layer no longer sends notices
  // that would open new ones.
  SetWindowBackend(nullptr);
  SetWindowPaintedHook(nullptr);
  SetSystemDpiSource(nullptr);
  StopAllConnections();
  std::lock_guard guard(settings.lock);
  if (settings.query) XCloseDisplay(settings.query);
  settings.query = nullptr;
}

bool Installed() { return TheSettings().installed.load(); }

// Puts another program's window inside the X window of host's top-level window, over the area of
// host. Calling it again for the same window only moves and sizes it, which is how it follows a
// changed host. Fails when the top-level window has no X window yet.
bool EmbedForeignWindow(HWND host, unsigned long foreign) {
  HWND top = GetAncestor(host, GA_ROOT);
  RECT topRect{}, hostRect{};
  if (!top || !GetWindowRect(top, &topRect) || !GetWindowRect(host, &hostRect)) return false;
  if (host != top) {
    // The client area of a child, the whole window of a top-level one.
    RECT client{};
    GetClientRect(host, &client);
    POINT origin{0, 0};
    ClientToScreen(host, &origin);
    // The client size is added to its screen origin: origin 130, 90 and size 200 by 100 give 130,
    // 90, 330, 190.
    hostRect = {origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
  }
  ConnectionPtr c = ConnectionOfWindow(top);
  if (!c) return false;
  std::lock_guard guard(c->mutex);
  auto it = c->windows.find(top);
  if (it == c->windows.end()) return false;
  Connection::Shown& shown = it->second;
  XWindowAttributes attributes{};
  // The attributes themselves are not used; the call finds out whether the foreign window still
  // exists.
  if (!XGetWindowAttributes(c->display, foreign, &attributes)) return false;
  // X places a window relative to its parent, here the top-level one: a host at 130, 90 in a
  // window at 100, 50 goes to 30, 40.
  const int x = hostRect.left - topRect.left;
  const int y = hostRect.top - topRect.top;
  const unsigned int width = Extent(hostRect.left, hostRect.right);
  const unsigned int height = Extent(hostRect.top, hostRect.bottom);
  ForgetEmbeddedGone(*c, shown);
  const bool known = std::find(shown.embedded.begin(), shown.embedded.end(), foreign) != shown.embedded.end();
  if (!known) {
    // Handed back to the root should this connection end first.
    XAddToSaveSet(c->display, foreign);
    XReparentWindow(c->display, foreign, shown.window, x, y);
    shown.embedded.push_back(foreign);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = foreign;
    event.xclient.message_type = c->atoms.xembed;
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 0;  // XEMBED_EMBEDDED_NOTIFY
    event.xclient.data.l[3] = static_cast<long>(shown.window);
    event.xclient.data.l[4] = 0;  // protocol version
    // With an empty event mask the message goes to the client that created the foreign window.
    XSendEvent(c->display, foreign, False, NoEventMask, &event);
  }
  XMoveResizeWindow(c->display, foreign, x, y, width, height);
  XMapWindow(c->display, foreign);
  // Waits until the server has handled the requests, so the window is in place on return.
  XSync(c->display, False);
  WakeReader(*c);
  return true;
}

// Gives 0 for a window that was never shown. Locks the connection's mutex, so it must not be
// called while that is held.
unsigned long NativeWindow(HWND window) {
  ConnectionPtr c = ConnectionOfWindow(window);
  if (!c) return 0;
  std::lock_guard guard(c->mutex);
  auto it = c->windows.find(window);
  return it == c->windows.end() ? 0 : it->second.window;
}

// Waits until the events the server had already sent for this connection have been read, up to 20
// seconds. Returns false on a timeout, or when the connection is lost or stopping before the
// marker is seen.
bool SyncWindow(HWND window) {
  ConnectionPtr c = ConnectionOfWindow(window);
  if (!c || c->lost) return false;
  unsigned long marker = 0;
  {
    std::lock_guard guard(c->mutex);
    auto it = c->windows.find(window);
    if (it == c->windows.end()) return false;
    // Counted under the lock, so each caller waits for a number of its own.
    marker = ++c->syncsSent;
    // The marker comes back behind every event the server sent before it.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = it->second.window;
    event.xclient.message_type = c->atoms.syncMarker;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(marker);
    XSendEvent(c->display, it->second.window, False, NoEventMask, &event);
  }
  XSync(c->display, False);
  WakeReader(*c);
  std::unique_lock guard(c->mutex);
  // Waiting releases the mutex, so the marker can be counted meanwhile. A higher number will do as
  // well, because markers return in the order they were sent.
  return c->synced.wait_for(guard, std::chrono::seconds(20),
                            [&] { return c->syncsSeen >= marker || c->lost || c->stopping; }) &&
         c->syncsSeen >= marker;
}

// Returns a copy made under the lock. The name stays set after Uninstall.
std::string DisplayName() {
  Settings& settings = TheSettings();
  std::lock_guard guard(settings.lock);
  return settings.name;
}

}  // namespace Platform::X11
