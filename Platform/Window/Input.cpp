// Routing of mouse and keyboard input to windows.
#include "Platform/Window/Input.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "Platform/Win32/Error.h"
#include "Platform/Win32/Tick.h"
#include "Platform/Window/Backend.h"
#include "Platform/Window/LastInput.h"
#include "Platform/Window/MessageQueue.h"
#include "Platform/Window/WindowPos.h"
#include "Platform/Window/WindowTable.h"

using namespace Platform::WindowDetail;

namespace {

constexpr UINT kDefaultHoverMs = 400;
// Hover timers share the queue's timer list with those of SetTimer. This id finds them again for
// disarming, and their message, WM_MOUSEHOVER instead of WM_TIMER, keeps SetTimer and KillTimer
// from touching them.
constexpr UINT_PTR kHoverTimer = ~static_cast<UINT_PTR>(0x1F);

// The input state of the process. Input arrives from one back end at a
// time; the lock keeps the records whole.
struct InputState {
  std::mutex lock;
  POINT cursor{0, 0};
  // One byte per virtual key: 0x80 while it is down, 0x01 flipped by each new press.
  std::array<BYTE, 256> keys{};
  HWND capture = nullptr;
  // The last button press, for double clicks.
  HWND lastWindow = nullptr;
  UINT lastButton = 0;
  ULONGLONG lastTime = 0;
  POINT lastPoint{};
  bool lastWasDouble = false;
  // Mouse tracking of one window.
  HWND trackWindow = nullptr;
  DWORD trackFlags = 0;
  UINT hoverMs = kDefaultHoverMs;
};

// The state is allocated once and not deleted, so input calls made while static objects are being
// destroyed still find it.
InputState& State() {
  static InputState* state = new InputState;
  return *state;
}

WPARAM MouseKeys(const std::array<BYTE, 256>& keys) {
  WPARAM flags = 0;
  if (keys[VK_LBUTTON] & 0x80) flags |= MK_LBUTTON;
  if (keys[VK_RBUTTON] & 0x80) flags |= MK_RBUTTON;
  if (keys[VK_MBUTTON] & 0x80) flags |= MK_MBUTTON;
  if (keys[VK_SHIFT] & 0x80) flags |= MK_SHIFT;
  if (keys[VK_CONTROL] & 0x80) flags |= MK_CONTROL;
  return flags;
}

// The casts keep the low 16 bits, so a negative coordinate travels as two's complement: x = -1
// becomes 0xFFFF in the low word.
LPARAM PointParam(POINT p) { return MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y)); }

// The key table is copied into the entry. The receiving thread takes it over as its own key state
// when it removes the message, so a slow thread still sees the keys as they were when the input
// happened.
void QueueInput(HWND window, UINT message, WPARAM wParam, LPARAM lParam, const std::array<BYTE, 256>& keys,
                POINT cursor) {
  WindowPtr record = Find(window);
  if (!record) return;
  {
    std::lock_guard lock(record->queue->mutex);
    // Checked under the same lock as the push, so nothing is added to a queue that has already
    // been marked dead.
    if (!record->queue->alive) return;
    record->queue->input.push_back({MSG{window, message, wParam, lParam, GetTickCount(), cursor}, keys});
    ++record->queue->arrivals;
  }
  record->queue->Wake();
}

// The deepest visible, enabled window under a screen point.
HWND ChildFromPointLocked(const WindowPtr& window, POINT point) {
  // Child rectangles are relative to this window's client area, so the screen point is shifted by
  // the client origin before the test. Edges are half open: a child from 10 to 20 holds 10 but not
  // 20. The first match in the child list wins, and the search goes on inside it.
  const POINT origin = ClientOriginLocked(*window);
  for (HWND handle : window->children) {
    WindowPtr child = FindLocked(handle);
    if (!child || !(child->style & WS_VISIBLE)) continue;
    const RECT& r = child->rect;
    const POINT local{point.x - origin.x, point.y - origin.y};
    if (local.x >= r.left && local.x < r.right && local.y >= r.top && local.y < r.bottom)
      return ChildFromPointLocked(child, point);
  }
  return window->handle;
}

// (Re)arms the hover timer of the tracked window at the pointer's place.
void ArmHover(HWND window, POINT cursor, const std::array<BYTE, 256>& keys, UINT hoverMs) {
  WindowPtr record = Find(window);
  if (!record) return;
  POINT client = cursor;
  ScreenToClient(window, &client);
  const ULONGLONG due = GetTickCount64() + hoverMs;
  {
    std::lock_guard lock(record->queue->mutex);
    auto& timers = record->queue->timers;
    // Removing the earlier record first leaves one hover timer per window, and its wait starts
    // afresh. The message's key flags and client point are fixed here, at arming, since the queue
    // later hands them out unchanged.
    std::erase_if(timers, [&](const TimerRecord& t) { return t.hwnd == window && t.id == kHoverTimer; });
    timers.push_back({window, kHoverTimer, hoverMs, nullptr, due, WM_MOUSEHOVER, MouseKeys(keys), PointParam(client)});
    ++record->queue->arrivals;
  }
  record->queue->Wake();
}

void DisarmHover(HWND window) {
  WindowPtr record = Find(window);
  if (!record) return;
  std::lock_guard lock(record->queue->mutex);
  std::erase_if(record->queue->timers, [&](const TimerRecord& t) { return t.hwnd == window && t.id == kHoverTimer; });
}

// The focus belongs to the queue of the foreground window's thread. If that focus window no longer
// exists, or none is set, the keys go to the foreground window itself.
HWND KeyTarget() {
  HWND foreground = GetForegroundWindow();
  WindowPtr record = Find(foreground);
  if (!record) return nullptr;
  HWND focus = record->queue->focus;
  return Find(focus) ? focus : foreground;
}

}  // namespace

namespace Platform::WindowDetail {

// Drops the handles that may name this window, so that later moves and presses neither go to it
// nor pair with a press it received.
void ForgetWindowInput(HWND window) {
  InputState& state = State();
  std::lock_guard lock(state.lock);
  if (state.capture == window) state.capture = nullptr;
  if (state.trackWindow == window) state.trackWindow = nullptr;
  if (state.lastWindow == window) state.lastWindow = nullptr;
}

WCHAR KeyCharacter(UINT key, const std::array<BYTE, 256>& keys) {
  const bool shift = (keys[VK_SHIFT] & 0x80) != 0;
  const bool control = (keys[VK_CONTROL] & 0x80) != 0;
  const bool caps = (keys[VK_CAPITAL] & 0x01) != 0;
  if (key >= 'A' && key <= 'Z') {
    // Control with a letter gives the control codes from 1 on: Ctrl+C is 'C' - 'A' + 1 = 3,
    // whatever Shift and Caps Lock say.
    if (control) return static_cast<WCHAR>(key - 'A' + 1);
    // Shift and Caps Lock cancel each other, so a letter is a capital when exactly one of them is
    // on.
    return static_cast<WCHAR>((shift != caps) ? key : key - 'A' + 'a');
  }
  if (control) return 0;
  // The string is indexed by the digit, starting at zero: Shift+0 gives ')', Shift+2 gives '@'.
  if (key >= '0' && key <= '9') return shift ? u")!@#$%^&*("[key - '0'] : static_cast<WCHAR>(key);
  switch (key) {
    case VK_SPACE: return u' ';
    case VK_RETURN: return u'\r';
    case VK_BACK: return 0x08;
    case VK_TAB: return u'\t';
    case VK_ESCAPE: return 0x1B;
    case VK_OEM_MINUS: return shift ? u'_' : u'-';
    case VK_OEM_PERIOD: return shift ? u'>' : u'.';
    case VK_OEM_COMMA: return shift ? u'<' : u',';
    default: return 0;
  }
}

}  // namespace Platform::WindowDetail

// Takes the first visible top-level window in the table's order that contains the point, then
// descends into its children. The table lock is held for the whole walk, as the Locked helpers
// rely on it.
HWND WindowFromPoint(POINT point) {
  std::lock_guard lock(TableLock());
  for (HWND handle : TopLevelLocked()) {
    WindowPtr window = FindLocked(handle);
    if (!window || !(window->style & WS_VISIBLE)) continue;
    const RECT& r = window->rect;
    if (point.x >= r.left && point.x < r.right && point.y >= r.top && point.y < r.bottom)
      return ChildFromPointLocked(window, point);
  }
  return nullptr;
}

BOOL TrackMouseEvent(LPTRACKMOUSEEVENT track) {
  if (!track || track->cbSize != sizeof(TRACKMOUSEEVENT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  InputState& state = State();
  // A query fills the caller's record and changes nothing; without a tracked window the flags come
  // back as 0.
  if (track->dwFlags & TME_QUERY) {
    std::lock_guard lock(state.lock);
    track->hwndTrack = state.trackWindow;
    track->dwFlags = state.trackWindow ? state.trackFlags : 0;
    track->dwHoverTime = state.hoverMs;
    return TRUE;
  }
  if (!FindOrFail(track->hwndTrack)) return FALSE;
  HWND window = track->hwndTrack;
  if (track->dwFlags & TME_CANCEL) {
    {
      std::lock_guard lock(state.lock);
      if (state.trackWindow == window) {
        // Cancelling takes away just the named kinds. A window tracked for both hover and leave
        // stays tracked for leave when hover alone is cancelled.
        state.trackFlags &= ~(track->dwFlags & (TME_HOVER | TME_LEAVE));
        if (!(state.trackFlags & (TME_HOVER | TME_LEAVE))) state.trackWindow = nullptr;
      }
    }
    if (track->dwFlags & TME_HOVER) DisarmHover(window);
    return TRUE;
  }
  // Both calls come before the lock below: GetCursorPos takes the same mutex, which a thread may
  // not lock twice.
  POINT cursor{};
  GetCursorPos(&cursor);
  const bool over = WindowFromPoint(cursor) == window;
  std::array<BYTE, 256> keys{};
  UINT hoverMs = kDefaultHoverMs;
  {
    std::lock_guard lock(state.lock);
    keys = state.keys;
    if (!over) {
      state.trackWindow = nullptr;
    } else {
      state.trackWindow = window;
      state.trackFlags = track->dwFlags & (TME_HOVER | TME_LEAVE);
      // A hover time of 0 counts as the default, like HOVER_DEFAULT.
      state.hoverMs = hoverMs = track->dwHoverTime == HOVER_DEFAULT || track->dwHoverTime == 0 ? kDefaultHoverMs
                                                                                              : track->dwHoverTime;
    }
  }
  if (!over) {
    if (track->dwFlags & TME_LEAVE) PostMessageW(window, WM_MOUSELEAVE, 0, 0);
    return TRUE;
  }
  if (track->dwFlags & TME_HOVER) ArmHover(window, cursor, keys, hoverMs);
  return TRUE;
}

HWND SetCapture(HWND window) {
  if (!FindOrFail(window)) return nullptr;
  HWND before;
  {
    std::lock_guard lock(State().lock);
    before = State().capture;
    State().capture = window;
  }
  // Sent after the lock is released, because the old owner's window procedure may ask for the
  // capture or change it.
  if (before && before != window) SendMessageW(before, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(window));
  return before;
}

BOOL ReleaseCapture() {
  HWND before;
  {
    std::lock_guard lock(State().lock);
    before = State().capture;
    State().capture = nullptr;
  }
  if (before) SendMessageW(before, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND GetCapture() {
  std::lock_guard lock(State().lock);
  return State().capture;
}

BOOL GetCursorPos(LPPOINT point) {
  if (!point) return FALSE;
  std::lock_guard lock(State().lock);
  *point = State().cursor;
  return TRUE;
}

// Goes the same way as a real pointer move, so windows get their move, leave and cursor messages
// and the time of the last input is renewed.
BOOL SetCursorPos(int x, int y) {
  Platform::Input::MoveMouse({x, y});
  return TRUE;
}

HCURSOR SetCursor(HCURSOR cursor) {
  static std::atomic<HCURSOR> current{nullptr};
  Platform::GetWindowBackend().SetCursorShape(cursor);
  return current.exchange(cursor);
}

// Reads the table of the calling thread's queue, which changes when an input message is removed,
// not when the key moves. An entry of 0x81 answers 0x8001, which is negative as a SHORT.
SHORT GetKeyState(int key) {
  QueuePtr queue = CurrentQueue();
  if (!queue || key < 0 || key > 255) return 0;
  const BYTE state = queue->keys[static_cast<std::size_t>(key)];
  return static_cast<SHORT>(((state & 0x80) ? 0x8000 : 0) | (state & 0x01));
}

// Reads the live table of the process instead of the thread's copy, and answers the down bit
// alone.
SHORT GetAsyncKeyState(int key) {
  if (key < 0 || key > 255) return 0;
  std::lock_guard lock(State().lock);
  const BYTE state = State().keys[static_cast<std::size_t>(key)];
  return static_cast<SHORT>((state & 0x80) ? 0x8000 : 0);
}

namespace Platform::Input {

namespace {

// Where the pointer's messages go and what part of the window it is on.
struct Target {
  HWND window = nullptr;
  LRESULT hit = HTNOWHERE;
  bool captured = false;
};

// A captured pointer skips the hit test and counts as being in the client area, so the capture
// window gets client messages even when the pointer is far outside it. Otherwise the window
// procedure is asked, with no lock held, since it may call back into these functions.
Target TargetAt(POINT cursor) {
  Target target;
  {
    std::lock_guard lock(State().lock);
    target.window = State().capture;
  }
  if (target.window) {
    target.captured = true;
    target.hit = HTCLIENT;
    return target;
  }
  target.window = WindowFromPoint(cursor);
  if (target.window) target.hit = SendMessageW(target.window, WM_NCHITTEST, 0, PointParam(cursor));
  return target;
}

void Deliver(const Target& target, UINT clientMessage, UINT ncMessage, POINT cursor,
             const std::array<BYTE, 256>& keys) {
  if (!target.window) return;
  if (!target.captured)
    SendMessageW(target.window, WM_SETCURSOR, reinterpret_cast<WPARAM>(target.window),
                 MAKELPARAM(static_cast<WORD>(target.hit), static_cast<WORD>(clientMessage)));
  // Client messages carry key flags and client coordinates; non-client ones carry the hit code and
  // screen coordinates. A hit of HTNOWHERE, HTERROR or HTTRANSPARENT queues nothing.
  if (target.hit == HTCLIENT) {
    POINT client = cursor;
    ScreenToClient(target.window, &client);
    QueueInput(target.window, clientMessage, MouseKeys(keys), PointParam(client), keys, cursor);
  } else if (target.hit != HTNOWHERE && target.hit != HTERROR && target.hit != HTTRANSPARENT) {
    QueueInput(target.window, ncMessage, static_cast<WPARAM>(target.hit), PointParam(cursor), keys, cursor);
  }
}

}  // namespace

void MoveMouse(POINT screen) {
  Platform::WindowDetail::NoteUserInput();
  InputState& state = State();
  std::array<BYTE, 256> keys;
  {
    std::lock_guard lock(state.lock);
    state.cursor = screen;
    keys = state.keys;
  }
  // The target is found between two locked sections because finding it takes the state lock and
  // may run a window procedure. Tracking is therefore read afresh afterwards, as that procedure
  // may have changed it.
  const Target target = TargetAt(screen);
  HWND left = nullptr;
  HWND hover = nullptr;
  UINT hoverMs = kDefaultHoverMs;
  {
    std::lock_guard lock(state.lock);
    // With a capture the target is the capture window, so tracking of another window ends here
    // even if the pointer is still over that one. Clearing trackWindow limits the leave message to
    // one per request.
    if (state.trackWindow && state.trackWindow != target.window) {
      if (state.trackFlags & TME_LEAVE) left = state.trackWindow;
      if (state.trackFlags & TME_HOVER) DisarmHover(state.trackWindow);
      state.trackWindow = nullptr;
    } else if (state.trackWindow && (state.trackFlags & TME_HOVER)) {
      // A move inside the tracked window restarts the whole wait, so the hover message comes once
      // the pointer has rested for hoverMs.
      hover = state.trackWindow;
      hoverMs = state.hoverMs;
    }
  }
  // Posted outside the lock: PostMessageW reads the cursor position for the message's point and
  // would wait for the state lock forever.
  if (left) PostMessageW(left, WM_MOUSELEAVE, 0, 0);
  if (hover) ArmHover(hover, screen, keys, hoverMs);
  Deliver(target, WM_MOUSEMOVE, WM_NCMOUSEMOVE, screen, keys);
}

void PressButton(UINT button, bool down) {
  Platform::WindowDetail::NoteUserInput();
  if (button != VK_LBUTTON && button != VK_RBUTTON && button != VK_MBUTTON) return;
  InputState& state = State();
  std::array<BYTE, 256> keys;
  POINT cursor;
  {
    std::lock_guard lock(state.lock);
    BYTE& key = state.keys[button];
    // A press flips the toggle bit and sets the down bit, a release keeps the toggle. Two clicks
    // take the byte from 0x00 through 0x81, 0x01 and 0x80 back to 0x00.
    key = static_cast<BYTE>(down ? ((key ^ 0x01) | 0x80) : (key & 0x01));
    keys = state.keys;
    cursor = state.cursor;
  }
  const Target target = TargetAt(cursor);
  if (!target.window) return;
  // In both families the up and double-click messages follow the down message by 1 and 2, so
  // adding the offset picks the right one: WM_LBUTTONDOWN + 2 is WM_LBUTTONDBLCLK.
  const UINT base = button == VK_LBUTTON ? WM_LBUTTONDOWN : button == VK_RBUTTON ? WM_RBUTTONDOWN : WM_MBUTTONDOWN;
  const UINT ncBase = button == VK_LBUTTON ? WM_NCLBUTTONDOWN : WM_NCRBUTTONDOWN;
  UINT offset = down ? 0 : 1;  // down, up, double click
  if (down) {
    const ULONGLONG now = GetTickCount64();
    std::lock_guard lock(state.lock);
    // The system metrics give a full width and height, so half of each is allowed on either side
    // of the last press.
    const bool near = std::abs(cursor.x - state.lastPoint.x) <= GetSystemMetrics(SM_CXDOUBLECLK) / 2 &&
                      std::abs(cursor.y - state.lastPoint.y) <= GetSystemMetrics(SM_CYDOUBLECLK) / 2;
    // A press that completed a pair cannot begin the next one. Of four quick presses the second
    // and fourth count as double clicks, the third as a plain press.
    const bool second = !state.lastWasDouble && state.lastWindow == target.window && state.lastButton == button &&
                        now - state.lastTime <= GetDoubleClickTime() && near;
    const bool classWants = (GetClassLongPtrW(target.window, GCL_STYLE) & CS_DBLCLKS) != 0;
    // The class style matters in the client area alone; on a caption or border a second press is
    // reported as a double click for any class.
    if (second && (classWants || target.hit != HTCLIENT)) offset = 2;
    state.lastWasDouble = second;
    state.lastWindow = target.window;
    state.lastButton = button;
    state.lastTime = now;
    state.lastPoint = cursor;
  }
  Deliver(target, base + offset, button == VK_MBUTTON ? 0 : ncBase + offset, cursor, keys);
}

void PressKey(UINT key, bool down) {
  Platform::WindowDetail::NoteUserInput();
  if (key == 0 || key > 255) return;
  InputState& state = State();
  std::array<BYTE, 256> keys;
  bool wasDown;
  {
    std::lock_guard lock(state.lock);
    BYTE& entry = state.keys[key];
    wasDown = (entry & 0x80) != 0;
    // A repeated down for a key already held leaves the toggle bit alone, so holding Caps Lock
    // does not switch it back and forth.
    entry = static_cast<BYTE>(down ? ((wasDown ? entry : entry ^ 0x01) | 0x80) : (entry & 0x01));
    keys = state.keys;
  }
  HWND target = KeyTarget();
  if (!target) return;
  const bool alt = (keys[VK_MENU] & 0x80) != 0;
  // Ctrl+Alt combinations stay ordinary key messages. VK_MENU is named because on its own release
  // the table no longer shows Alt as down, yet the message must be WM_SYSKEYUP.
  const bool system = (alt && !(keys[VK_CONTROL] & 0x80)) || key == VK_F10 || key == VK_MENU;
  const UINT message = system ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
  // The low word is a repeat count of 1. Bit 29 tells that Alt is down, bit 30 that the key was
  // down before, bit 31 that it is released: a plain release gives 0xC0000001, a repeated press
  // 0x40000001.
  DWORD lParam = 1;
  if (alt) lParam |= 1u << 29;
  if (wasDown) lParam |= 1u << 30;
  if (!down) lParam |= 1u << 31;
  POINT cursor{};
  GetCursorPos(&cursor);
  QueueInput(target, message, key, static_cast<LPARAM>(lParam), keys, cursor);
}

// Queues WM_CHAR directly, with no key press before it, so the key table stays as it is and
// TranslateMessage plays no part.
void TypeCharacter(WCHAR character) {
  Platform::WindowDetail::NoteUserInput();
  HWND target = KeyTarget();
  if (!target) return;
  std::array<BYTE, 256> keys;
  POINT cursor;
  {
    std::lock_guard lock(State().lock);
    keys = State().keys;
    cursor = State().cursor;
  }
  QueueInput(target, WM_CHAR, character, 1, keys, cursor);
}

}  // namespace Platform::Input
