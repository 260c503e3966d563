// The default handling of messages.
#include <algorithm>

#include "Platform/Controls/WindowScrollBars.h"
#include "Platform/Gdi/Dc.h"
#include "Platform/Gdi/Draw.h"
#include "Platform/Window/Backend.h"
#include "Platform/Window/Input.h"
#include "Platform/Window/MessageQueue.h"
#include "Platform/Window/WindowPos.h"
#include "Platform/Window/WindowTable.h"

using namespace Platform::WindowDetail;

namespace {

#define MA_ACTIVATE 1
#define WMSZ_LEFT 1
#define WMSZ_RIGHT 2

LRESULT SetText(HWND handle, LPCWSTR text) {
  std::lock_guard lock(TableLock());
  WindowPtr window = FindLocked(handle);
  if (!window) return FALSE;
  window->text = TextOf(text);
  return TRUE;
}

// The capacity includes the NUL: "Hello" with capacity 4 gives "Hel" and returns 3.
LRESULT GetText(HWND handle, WPARAM capacity, LPWSTR buffer) {
  std::lock_guard lock(TableLock());
  WindowPtr window = FindLocked(handle);
  if (!window || !buffer || capacity == 0) return 0;
  const std::size_t count = std::min<std::size_t>(window->text.size(), capacity - 1);
  std::copy_n(window->text.begin(), count, buffer);
  buffer[count] = 0;
  return static_cast<LRESULT>(count);
}

LRESULT TextLength(HWND handle) {
  std::lock_guard lock(TableLock());
  WindowPtr window = FindLocked(handle);
  return window ? static_cast<LRESULT>(window->text.size()) : 0;
}

// Returns the icon that was there before. A kind other than ICON_BIG uses the small slot. The back
// end is told after the lock is released, and then just for a top-level window whose icon really
// changed.
LRESULT SetIcon(HWND handle, WPARAM kind, HICON icon) {
  HICON before = nullptr;
  bool topLevel = false;
  {
    std::lock_guard lock(TableLock());
    WindowPtr window = FindLocked(handle);
    if (!window) return 0;
    HICON& slot = kind == ICON_BIG ? window->iconBig : window->iconSmall;
    before = slot;
    slot = icon;
    topLevel = window->TopLevel();
  }
  if (topLevel && before != icon) Platform::GetWindowBackend().WindowIconChanged(handle);
  return reinterpret_cast<LRESULT>(before);
}

LRESULT GetIcon(HWND handle, WPARAM kind) {
  std::lock_guard lock(TableLock());
  WindowPtr window = FindLocked(handle);
  if (!window) return 0;
  return reinterpret_cast<LRESULT>(kind == ICON_BIG ? window->iconBig : window->iconSmall);
}

// The part of the window a point (screen coordinates) is on: the client
// area, else the window's frame, else nowhere.
LRESULT HitTest(HWND handle, LPARAM lParam) {
  // The macros sign-extend each half, so points left of or above the screen's origin stay
  // negative.
  POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  RECT window{};
  GetWindowRect(handle, &window);
  // Right and bottom edges are exclusive: a window from 100 to 300 holds x = 299 but not x = 300.
  if (point.x < window.left || point.x >= window.right || point.y < window.top || point.y >= window.bottom)
    return HTNOWHERE;
  POINT client = point;
  ScreenToClient(handle, &client);
  RECT area{};
  GetClientRect(handle, &area);
  if (client.x >= 0 && client.y >= 0 && client.x < area.right && client.y < area.bottom) return HTCLIENT;
  // Asked before the frame test, because scroll bars lie outside the client area and would
  // otherwise count as a border.
  if (const LRESULT bar = Platform::HitTestScrollBars(handle, point); bar != HTNOWHERE) return bar;
  // A sizing frame: its sides and corners size the window.
  if (!(static_cast<DWORD>(GetWindowLongW(handle, GWL_STYLE)) & WS_THICKFRAME)) return HTBORDER;
  // Sides are judged against the client area: client point (-2, -3) is HTTOPLEFT, while (-2, 50)
  // in a client area 200 high is HTLEFT.
  const bool left = client.x < 0, right = client.x >= area.right;
  const bool top = client.y < 0, bottom = client.y >= area.bottom;
  if (top) return left ? HTTOPLEFT : right ? HTTOPRIGHT : HTTOP;
  if (bottom) return left ? HTBOTTOMLEFT : right ? HTBOTTOMRIGHT : HTBOTTOM;
  // The point is outside the client area but neither above nor below it, so if it is not on the
  // left it must be on the right.
  return left ? HTLEFT : HTRIGHT;
}

// Changes the proposed size in place before it is applied. Top-level windows alone are limited,
// and a move without a size change is left as it is.
void LimitSize(HWND handle, WINDOWPOS* pos) {
  if (!pos || (pos->flags & SWP_NOSIZE)) return;
  WindowPtr window = Find(handle);
  if (!window || !window->TopLevel()) return;
  const SIZE screen = Platform::GetWindowBackend().ScreenSize();
  // Filled with defaults before sending, because DefWindowProcW leaves the structure alone when
  // the window's procedure does not handle the message.
  MINMAXINFO info{};
  info.ptMaxSize = {screen.cx, screen.cy};
  info.ptMaxTrackSize = {screen.cx + 12, screen.cy + 12};
  info.ptMinTrackSize = {0, 0};
  SendMessageW(handle, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  // std::clamp needs its lower bound not to exceed the upper one, so the minimum wins a conflict:
  // on a 1920-wide screen the default maximum is 1932, and a minimum of 2000 gives a width of
  // 2000.
  pos->cx = std::clamp<int>(pos->cx, info.ptMinTrackSize.x, std::max(info.ptMinTrackSize.x, info.ptMaxTrackSize.x));
  pos->cy = std::clamp<int>(pos->cy, info.ptMinTrackSize.y, std::max(info.ptMinTrackSize.y, info.ptMaxTrackSize.y));
}

// Turns one WM_WINDOWPOSCHANGED into WM_MOVE and WM_SIZE, so a procedure that keeps that message
// to itself gets neither from here. Both results are worked out before sending, as the WM_MOVE
// handler may move the window again.
void AfterPositionChange(HWND handle, const WINDOWPOS* pos) {
  if (!pos) return;
  RECT client{};
  GetClientRect(handle, &client);
  POINT origin{0, 0};
  ClientToScreen(handle, &origin);
  // A child's position is reported relative to its parent, a top-level window's in screen
  // coordinates.
  if (HWND parent = GetAncestor(handle, GA_PARENT); parent && parent != GetDesktopWindow())
    ScreenToClient(parent, &origin);
  if (!(pos->flags & SWP_NOMOVE))
    SendMessageW(handle, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(origin.x), static_cast<WORD>(origin.y)));
  if (!(pos->flags & SWP_NOSIZE)) {
    // Minimized is tested first, so it wins if a window counts as both.
    const WPARAM kind = IsIconic(handle) ? SIZE_MINIMIZED : IsZoomed(handle) ? SIZE_MAXIMIZED : SIZE_RESTORED;
    SendMessageW(handle, WM_SIZE, kind, MAKELPARAM(static_cast<WORD>(client.right), static_cast<WORD>(client.bottom)));
  }
}

LRESULT SysCommand(HWND handle, WPARAM command, LPARAM lParam) {
  // The low four bits carry a detail, not the command: SC_SIZE | WMSZ_LEFT is 0xF001, which masks
  // to 0xF000 (SC_SIZE) and leaves 1 for the edge.
  switch (command & 0xFFF0u) {
    case SC_CLOSE: SendMessageW(handle, WM_CLOSE, 0, 0); return 0;
    case SC_MINIMIZE: ShowWindow(handle, SW_MINIMIZE); return 0;
    case SC_MAXIMIZE: ShowWindow(handle, SW_MAXIMIZE); return 0;
    case SC_RESTORE: ShowWindow(handle, SW_RESTORE); return 0;
    case SC_MOVE: Platform::GetWindowBackend().BeginDrag(handle, HTCAPTION); return 0;
    case SC_SIZE: {
      const UINT edge = static_cast<UINT>(command & 0x000Fu);
      Platform::GetWindowBackend().BeginDrag(handle, edge == WMSZ_LEFT ? HTLEFT : edge == WMSZ_RIGHT ? HTRIGHT : HTBORDER);
      return 0;
    }
    default: return 0;
  }
}

// A press on the caption or a side goes out as WM_SYSCOMMAND rather than straight to the back end,
// so the window's procedure can see or refuse the move or resize first.
LRESULT NonClientButtonDown(HWND handle, WPARAM hit, LPARAM lParam) {
  switch (static_cast<int>(hit)) {
    case HTCAPTION: return SendMessageW(handle, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, lParam);
    case HTLEFT: return SendMessageW(handle, WM_SYSCOMMAND, SC_SIZE | WMSZ_LEFT, lParam);
    case HTRIGHT: return SendMessageW(handle, WM_SYSCOMMAND, SC_SIZE | WMSZ_RIGHT, lParam);
    case HTVSCROLL:
    case HTHSCROLL:
      Platform::PressScrollBar(handle, static_cast<int>(hit), {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      return 0;
    default: return 0;
  }
}

// The parent is asked first and can settle the cursor by returning TRUE. If it falls through to
// this default, it sets its own class cursor and returns FALSE, and the child then sets its own
// over it; a child class without a cursor thus keeps the parent's.
LRESULT SetCursorDefault(HWND handle, WPARAM wParam, LPARAM lParam) {
  HWND parent = GetAncestor(handle, GA_PARENT);
  if (parent && parent != GetDesktopWindow() && SendMessageW(parent, WM_SETCURSOR, wParam, lParam)) return TRUE;
  // The low word holds the hit-test code. Outside the client area the class cursor is not applied.
  if (static_cast<short>(LOWORD(static_cast<DWORD_PTR>(lParam))) == HTCLIENT) {
    WindowPtr window = Find(handle);
    if (window && window->cls->info.hCursor) Platform::GetWindowBackend().SetCursorShape(window->cls->info.hCursor);
  }
  return FALSE;
}

}  // namespace

// Reached when a window procedure passes a message on. Several cases send further messages to the
// same window instead of acting directly, so the procedure gets a say at each step: Alt+F4 becomes
// WM_SYSCOMMAND, then WM_CLOSE, then DestroyWindow.
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE: {
      auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      if (create && create->lpszName) SetText(window, create->lpszName);
      // CreateWindowExW destroys the window if this is zero.
      return TRUE;
    }
    case WM_NCCALCSIZE: {
      // Both forms carry the proposed client rectangle first.
      Platform::ReserveScrollBars(window, reinterpret_cast<RECT*>(lParam));
      return 0;
    }
    case WM_NCPAINT: Platform::PaintScrollBars(window); return 0;
    case WM_CLOSE: DestroyWindow(window); return 0;
    case WM_SETTEXT: return SetText(window, reinterpret_cast<LPCWSTR>(lParam));
    case WM_GETTEXT: return GetText(window, wParam, reinterpret_cast<LPWSTR>(lParam));
    case WM_GETTEXTLENGTH: return TextLength(window);
    case WM_SETICON: return SetIcon(window, wParam, reinterpret_cast<HICON>(lParam));
    case WM_GETICON: return GetIcon(window, wParam);
    case WM_WINDOWPOSCHANGING: LimitSize(window, reinterpret_cast<WINDOWPOS*>(lParam)); return 0;
    case WM_WINDOWPOSCHANGED: AfterPositionChange(window, reinterpret_cast<const WINDOWPOS*>(lParam)); return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      // The BeginPaint and EndPaint pair marks the area as painted; without it the window would
      // keep being asked to paint.
      if (BeginPaint(window, &paint)) EndPaint(window, &paint);
      return 0;
    }
    case WM_ERASEBKGND: {
      WindowPtr record = Find(window);
      HBRUSH brush = record ? record->cls->info.hbrBackground : nullptr;
      // Zero tells the sender that the background was not erased.
      if (!brush) return 0;
      RECT client;
      GetClientRect(window, &client);
      FillRect(reinterpret_cast<HDC>(wParam), &client, brush);
      return 1;
    }
    case WM_NCHITTEST: return HitTest(window, lParam);
    case WM_SETCURSOR: return SetCursorDefault(window, wParam, lParam);
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK: return NonClientButtonDown(window, wParam, lParam);
    case WM_SYSCOMMAND: return SysCommand(window, wParam, lParam);
    case WM_SYSKEYDOWN:
      // Alt+F4 closes a top-level window; a child (a focused control) is
      // not closed by it.
      if (wParam == VK_F4 && !(GetWindowLongPtrW(window, GWL_STYLE) & WS_CHILD))
        SendMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
      return 0;
    case WM_MOUSEACTIVATE: return MA_ACTIVATE;
    case WM_NCACTIVATE: return TRUE;
    case WM_ACTIVATE:
      // On activation the keyboard focus goes to the window itself; a procedure that wants it on a
      // control must handle the message.
      if (LOWORD(wParam) != WA_INACTIVE) SetFocus(window);
      return 0;
    case WM_QUERYENDSESSION: return TRUE;
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL: {
      HWND parent = GetAncestor(window, GA_PARENT);
      // An unhandled wheel message climbs from parent to parent until a procedure takes it or a
      // top-level window ends it with 0.
      if (parent && parent != GetDesktopWindow()) return SendMessageW(parent, message, wParam, lParam);
      return 0;
    }
    default: return 0;
  }
}
