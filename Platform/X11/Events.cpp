// X events as the layer's input, paint requests and window changes.
#include <algorithm>
#include <cstring>
#include <string>

#include "Platform/Text/CodePage.h"
#include "Platform/Window/Input.h"
#include "Platform/Window/MessageQueue.h"
#include "Platform/Window/Window.h"
#include "Platform/Window/WindowPos.h"
#include "Platform/X11/X11Detail.h"

#include <X11/keysym.h>

namespace Platform::X11Detail {

namespace {

// Gives null for a window that is not registered, and HandleEvent drops such events.
HWND HandleOf(Connection& c, ::Window window) {
  std::lock_guard guard(c.mutex);
  auto it = c.handles.find(window);
  return it == c.handles.end() ? nullptr : it->second;
}

// X numbers the middle button 2 and the right one 3. Further buttons, among them 4 and 5 that X
// uses for the wheel, give 0.
UINT ButtonKey(unsigned int button) {
  switch (button) {
    case Button1: return VK_LBUTTON;
    case Button2: return VK_MBUTTON;
    case Button3: return VK_RBUTTON;
    default: return 0;
  }
}

// A frame drag without a window manager follows the pointer; answers whether
// the event belonged to one.
bool FollowDrag(Connection& c, const XEvent& event) {
  Drag drag;
  {
    std::lock_guard guard(c.mutex);
    if (!c.drag.window) return false;
    // The drag is copied so that SetWindowPos below runs with the mutex released.
    drag = c.drag;
    if (event.type == ButtonRelease) {
      // The release ends the drag and the pointer grab, but the copy still serves to put the
      // window at its final place.
      c.drag = Drag{};
      XUngrabPointer(c.display, CurrentTime);
      XFlush(c.display);
    }
  }
  const int x = event.type == MotionNotify ? event.xmotion.x_root : event.xbutton.x_root;
  const int y = event.type == MotionNotify ? event.xmotion.y_root : event.xbutton.y_root;
  RECT r = drag.rect;
  // Distances are measured from where the drag began, not from the previous event, so skipped
  // motion events do no harm.
  const LONG dx = x - drag.start.x;
  const LONG dy = y - drag.start.y;
  // An edge stops one pixel short of the opposite one. With left 50, right 250 and a start at x
  // 100, a pointer at 130 gives left 80; at 400 it would give 350, so 249 is used and the width
  // stays 1. Hit tests other than these two edges move the whole rectangle.
  if (drag.hitTest == HTLEFT) r.left = std::min(r.left + dx, r.right - 1);
  else if (drag.hitTest == HTRIGHT) r.right = std::max(r.right + dx, r.left + 1);
  else r = {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
  SetWindowPos(drag.window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
  // HandleEvent does nothing more once this function returns true, so the release has to be passed
  // on here.
  if (event.type == ButtonRelease) {
    std::lock_guard input(InputLock());
    Platform::Input::MoveMouse({x, y});
    Platform::Input::PressButton(ButtonKey(event.xbutton.button), false);
  }
  return true;
}

void OnKey(Connection& c, HWND handle, XKeyEvent& key) {
  const bool down = key.type == KeyPress;
  // Index 0 is the symbol without modifiers, so a key has the same code whether or not Shift is
  // held.
  const UINT vk = VirtualKeyOf(XLookupKeysym(&key, 0));
  if (vk) {
    Platform::Input::PressKey(vk, down);
    return;
  }
  // Text is produced on the press alone; the release would give it a second time.
  if (!down) return;
  // Keys without a key code of ours give their text, as an input method commits it.
  XIC context = nullptr;
  {
    std::lock_guard guard(c.mutex);
    auto it = c.windows.find(handle);
    if (it != c.windows.end()) context = it->second.inputContext;
  }
  char buffer[64];
  KeySym symbol = 0;
  int length = 0;
  if (context) {
    int status = 0;
    length = Xutf8LookupString(context, &key, buffer, sizeof(buffer), &symbol, &status);
    // With XBufferOverflow the returned length is the size needed, which can exceed the buffer, so
    // only statuses that report characters keep it.
    if (status != XLookupChars && status != XLookupBoth) length = 0;
  } else {
    length = XLookupString(&key, buffer, sizeof(buffer), &symbol, nullptr);
  }
  if (length <= 0) return;
  // Characters beyond the basic plane are typed as two surrogate units. Control characters, such
  // as 0x1B from Escape, are left out.
  for (char16_t unit : Utf8ToUtf16(std::string_view(buffer, static_cast<size_t>(length))))
    if (unit >= 0x20) Platform::Input::TypeCharacter(unit);
}

// Keys that went up while no window of ours had the focus go up in the
// layer too, so that a modifier does not stay down for good.
void ReleaseStaleKeys(Connection& c) {
  // The keymap holds one bit for each of 256 key codes: code 50 is bit 2 of byte 6.
  char keymap[32];
  XQueryKeymap(c.display, keymap);
  auto down = [&](KeySym symbol) {
    const KeyCode code = XKeysymToKeycode(c.display, symbol);
    // Code 0 means that no key carries the symbol, which counts as not down.
    return code && (keymap[code / 8] & (1 << (code % 8)));
  };
  const struct {
    UINT vk;
    KeySym left, right;
  } modifiers[] = {{VK_SHIFT, XK_Shift_L, XK_Shift_R}, {VK_CONTROL, XK_Control_L, XK_Control_R},
                   {VK_MENU, XK_Alt_L, XK_Alt_R}};
  // A modifier is released only if the layer has it down and both its left and right keys are up.
  // Nothing is pressed here, so a modifier that went down elsewhere is not picked up.
  for (const auto& m : modifiers)
    if ((GetAsyncKeyState(static_cast<int>(m.vk)) & 0x8000) && !down(m.left) && !down(m.right))
      Platform::Input::PressKey(m.vk, false);
}

// A window manager moved or sized the window: the layer follows.
void OnConfigure(Connection& c, HWND handle, const XConfigureEvent& configure) {
  int x = configure.x;
  int y = configure.y;
  // Events sent by a window manager carry root coordinates. Those from the server are relative to
  // the parent, which may be the manager's frame, and have to be translated.
  if (!configure.send_event) {
    ::Window child = 0;
    XTranslateCoordinates(c.display, configure.window, c.root, 0, 0, &x, &y, &child);
  }
  const RECT rect{x, y, x + configure.width, y + configure.height};
  {
    std::lock_guard guard(c.mutex);
    auto it = c.windows.find(handle);
    // An event that repeats the known rectangle ends here. Since the new one is stored before
    // SetWindowPos runs, a further event with the same values does not set the position again.
    if (it == c.windows.end() || std::memcmp(&it->second.rect, &rect, sizeof(RECT)) == 0) return;
    it->second.rect = rect;
  }
  SetWindowPos(handle, nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

void HandleEvent(const ConnectionPtr& connection, XEvent& event) {
  Connection& c = *connection;
  // The marker is handled before the window lookup, so it counts even if its window has no handle.
  // Taking the maximum keeps syncsSeen from going backwards.
  if (event.type == ClientMessage && event.xclient.message_type == c.atoms.syncMarker) {
    {
      std::lock_guard guard(c.mutex);
      c.syncsSeen = std::max(c.syncsSeen, static_cast<unsigned long>(event.xclient.data.l[0]));
    }
    c.synced.notify_all();
    return;
  }
  HWND handle = HandleOf(c, event.xany.window);
  if (!handle) return;
  switch (event.type) {
    case Expose: {
      // The exposed part, in client coordinates.
      RECT window{};
      GetWindowRect(handle, &window);
      POINT origin{0, 0};
      ClientToScreen(handle, &origin);
      // X counts from the corner of the whole window, InvalidateRect from that of the client area.
      // With the window at (100, 100) and the client area at (104, 130), dx is -4 and dy is -30,
      // so an exposed corner at (10, 40) becomes (6, 10).
      const LONG dx = window.left - origin.x;
      const LONG dy = window.top - origin.y;
      const RECT part{event.xexpose.x + dx, event.xexpose.y + dy, event.xexpose.x + event.xexpose.width + dx,
                      event.xexpose.y + event.xexpose.height + dy};
      InvalidateRect(handle, &part, FALSE);
      break;
    }
    case ButtonPress:
    case ButtonRelease: {
      if (FollowDrag(c, event)) break;
      const UINT button = ButtonKey(event.xbutton.button);
      if (!button) break;
      // The lock spans both calls, and the move comes first so that the button acts at the event's
      // position.
      std::lock_guard input(InputLock());
      Platform::Input::MoveMouse({event.xbutton.x_root, event.xbutton.y_root});
      Platform::Input::PressButton(button, event.type == ButtonPress);
      break;
    }
    case MotionNotify: {
      if (FollowDrag(c, event)) break;
      std::lock_guard input(InputLock());
      Platform::Input::MoveMouse({event.xmotion.x_root, event.xmotion.y_root});
      break;
    }
    case KeyPress:
    case KeyRelease: OnKey(c, handle, event.xkey); break;
    case FocusIn:
      ReleaseStaleKeys(c);
      // Focus changes caused by a keyboard grab have another mode and do not change the foreground
      // window. The comparison avoids activating a window that is already in front.
      if (event.xfocus.mode == NotifyNormal && GetForegroundWindow() != handle) SetForegroundWindow(handle);
      break;
    case ConfigureNotify: OnConfigure(c, handle, event.xconfigure); break;
    case ClientMessage:
      if (event.xclient.message_type == c.atoms.wmProtocols &&
          static_cast<Atom>(event.xclient.data.l[0]) == c.atoms.wmDeleteWindow)
        PostMessageW(handle, WM_CLOSE, 0, 0);
      break;
    default: break;
  }
}

bool WindowManagerRuns(Connection& c) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // Window managers that follow the EWMH convention set this property on the root window. The call
  // also succeeds when the property is missing, with a count of 0, so the count decides.
  const bool found = XGetWindowProperty(c.display, c.root, c.atoms.netSupportingWmCheck, 0, 1, False, AnyPropertyType,
                                        &type, &format, &count, &after, &data) == Success &&
                     data && count == 1;
  if (data) XFree(data);
  return found;
}

}  // namespace Platform::X11Detail
