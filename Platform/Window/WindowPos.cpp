// Showing, placing, enabling, activating and the focus.
#include "Platform/Window/WindowPos.h"

#include <algorithm>
#include <atomic>

#include "Platform/Win32/Error.h"
#include "Platform/Window/Backend.h"
#include "Platform/Window/MessageQueue.h"
#include "Platform/Window/WindowTable.h"

using namespace Platform::WindowDetail;

namespace {

// Changes where windows stand, whether they show and which one is active, and tells their
// procedures about it. The public calls that change a window look up its record and run the work
// on its owner thread, where DoSetWindowPos does the placing for moving, sizing, showing and
// hiding alike. Records are read and changed under TableLock, which is released before a window
// procedure is called, since a handler may call back into these functions or destroy the window.
// Focus and active window live in the thread's queue, while this variable holds the one foreground
// window that activation sets.
std::atomic<HWND> g_foreground{nullptr};

// A handle that is no longer in the table counts as not topmost.
bool IsTopmostLocked(HWND handle) {
  WindowPtr window = FindLocked(handle);
  return window && (window->exStyle & WS_EX_TOPMOST);
}

// Moves the window within its siblings as insertAfter says.
void ReorderLocked(WindowRecord& window, HWND insertAfter) {
  std::vector<HWND>* siblings = SiblingsLocked(window);
  if (!siblings) return;
  // Taken out first, so that the positions looked up below are those of the other windows. The
  // front of the list is the top of the stacking order.
  std::erase(*siblings, window.handle);
  // Finds the end of the topmost windows at the front. With T topmost and A, B plain, raising B in
  // {T, A, B} leaves {T, A} and inserts before A, giving {T, B, A}.
  auto firstPlain = [&] {
    return std::find_if(siblings->begin(), siblings->end(), [](HWND h) { return !IsTopmostLocked(h); });
  };
  if (insertAfter == HWND_TOPMOST) {
    if (window.TopLevel()) window.exStyle |= WS_EX_TOPMOST;
    siblings->insert(siblings->begin(), window.handle);
  } else if (insertAfter == HWND_NOTOPMOST) {
    window.exStyle &= ~WS_EX_TOPMOST;
    siblings->insert(window.TopLevel() ? firstPlain() : siblings->begin(), window.handle);
  } else if (insertAfter == HWND_TOP) {
    siblings->insert(window.TopLevel() && !(window.exStyle & WS_EX_TOPMOST) ? firstPlain() : siblings->begin(),
                     window.handle);
  } else if (insertAfter == HWND_BOTTOM) {
    // The topmost style has to go, or a topmost window would end up below plain ones.
    window.exStyle &= ~WS_EX_TOPMOST;
    siblings->push_back(window.handle);
  } else {
    // The window goes directly below insertAfter: placing C after A in {A, B, C} gives {A, C, B}.
    auto at = std::find(siblings->begin(), siblings->end(), insertAfter);
    siblings->insert(at == siblings->end() ? siblings->begin() : at + 1, window.handle);
  }
}

// Callers change the queue's active window before calling this, so a handler that asks for it no
// longer sees the window being deactivated.
void Deactivate(HWND handle, HWND next) {
  CallProc(handle, WM_NCACTIVATE, FALSE, 0);
  CallProc(handle, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), reinterpret_cast<LPARAM>(next));
}

// Must run on the window's own thread, as it calls the procedure directly and works on that
// thread's queue. It asks the handler first, updates the record under the lock, then reports what
// really changed.
BOOL DoSetWindowPos(const WindowPtr& window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  HWND handle = window->handle;
  WINDOWPOS pos{handle, insertAfter, x, y, cx, cy, flags};
  if (!(flags & SWP_NOSENDCHANGING)) CallProc(handle, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
  // The handler may have destroyed the window; the record is still held here, but its handle is no
  // longer in the table.
  if (!Find(handle)) return FALSE;
  flags = pos.flags;
  bool moved = false, sized = false, shown = false, hidden = false, topLevel = false;
  RECT rect{};
  {
    std::lock_guard lock(TableLock());
    RECT next = window->rect;
    if (!(flags & SWP_NOMOVE)) {
      // Moving keeps the size: {10, 10, 110, 60} moved to 30, 20 becomes {30, 20, 130, 70}.
      next = {pos.x, pos.y, pos.x + (next.right - next.left), pos.y + (next.bottom - next.top)};
    }
    if (!(flags & SWP_NOSIZE)) {
      next.right = next.left + std::max(pos.cx, 0);
      next.bottom = next.top + std::max(pos.cy, 0);
    }
    moved = next.left != window->rect.left || next.top != window->rect.top;
    sized = (next.right - next.left) != (window->rect.right - window->rect.left) ||
            (next.bottom - next.top) != (window->rect.bottom - window->rect.top);
    const LONG dx = next.left - window->rect.left, dy = next.top - window->rect.top;
    // The client area travels with the window. After a size change it is set to the whole window
    // for the moment, until the answer to WM_NCCALCSIZE below replaces it.
    window->client = {window->client.left + dx, window->client.top + dy, window->client.right + dx,
                      window->client.bottom + dy};
    if (sized) window->client = next;
    window->rect = next;
    if (!(flags & SWP_NOZORDER)) ReorderLocked(*window, pos.hwndInsertAfter);
    // shown and hidden record a real change of the style bit, so showing a visible window again
    // does not activate it again.
    if ((flags & SWP_SHOWWINDOW) && !(window->style & WS_VISIBLE)) {
      window->style |= WS_VISIBLE;
      shown = true;
    }
    if ((flags & SWP_HIDEWINDOW) && (window->style & WS_VISIBLE)) {
      window->style &= ~WS_VISIBLE;
      hidden = true;
    }
    rect = window->rect;
    topLevel = window->TopLevel();
  }
  if (sized || (flags & SWP_FRAMECHANGED)) {
    NCCALCSIZE_PARAMS params{};
    // The handler gets the window rectangle here and shrinks it in place to the client area.
    // SWP_FRAMECHANGED asks for this even when the size is the same.
    params.rgrc[0] = rect;
    params.lppos = &pos;
    CallProc(handle, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&params));
    std::lock_guard lock(TableLock());
    window->client = params.rgrc[0];
  }
  if ((shown || sized) && !(flags & SWP_NOREDRAW)) InvalidateRect(handle, nullptr, TRUE);
  // The handler is told what changed, not what was asked: a move to the present position arrives
  // with SWP_NOMOVE set.
  if (!moved) pos.flags |= SWP_NOMOVE;
  if (!sized) pos.flags |= SWP_NOSIZE;
  CallProc(handle, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
  // Destroyed by the handler, but the placing itself was done, hence TRUE.
  if (!Find(handle)) return TRUE;
  if (topLevel && (moved || sized || shown || hidden))
    Platform::GetWindowBackend().WindowChanged(handle, rect, IsWindowVisible(handle) != FALSE);
  if (shown && topLevel && !(flags & SWP_NOACTIVATE)) ActivateOnThread(handle);
  if (hidden) {
    ThreadQueue& queue = *window->queue;
    if (queue.active == handle) {
      queue.active = nullptr;
      Deactivate(handle, nullptr);
    }
    // Focus may not stay in a hidden window or its children. SetFocus works on the calling
    // thread's queue, which is the right one because this runs on the owner.
    if (queue.focus && (queue.focus == handle || IsChild(handle, queue.focus))) SetFocus(nullptr);
    HWND expected = handle;
    // Clears the foreground in one step, and only if it is still this window, so a choice made
    // meanwhile by another thread survives.
    g_foreground.compare_exchange_strong(expected, nullptr);
  }
  return TRUE;
}

BOOL DoShowWindow(const WindowPtr& window, int command) {
  HWND handle = window->handle;
  // Reads the window's own style bit, not IsWindowVisible, which would also answer no for a shown
  // child of a hidden parent.
  const bool wasVisible = (GetWindowLongPtrW(handle, GWL_STYLE) & WS_VISIBLE) != 0;
  auto setState = [&](DWORD set, DWORD clear) {
    std::lock_guard lock(TableLock());
    window->style = (window->style & ~clear) | set;
  };
  const UINT keep = SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER;
  switch (command) {
    case SW_HIDE:
      if (!wasVisible) return FALSE;
      CallProc(handle, WM_SHOWWINDOW, FALSE, 0);
      DoSetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | keep | SWP_NOACTIVATE);
      return TRUE;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE:
      setState(WS_MINIMIZE, WS_MAXIMIZE);
      if (!wasVisible) CallProc(handle, WM_SHOWWINDOW, TRUE, 0);
      DoSetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOACTIVATE | keep);
      // The rectangle did not change, so the new state is announced by an explicit WM_SIZE. The
      // window keeps WS_VISIBLE while minimized.
      CallProc(handle, WM_SIZE, SIZE_MINIMIZED, 0);
      return wasVisible;
    case SW_MAXIMIZE: {
      setState(WS_MAXIMIZE, WS_MINIMIZE);
      if (!wasVisible) CallProc(handle, WM_SHOWWINDOW, TRUE, 0);
      const SIZE screen = Platform::GetWindowBackend().ScreenSize();
      DoSetWindowPos(window, nullptr, 0, 0, screen.cx, screen.cy, SWP_SHOWWINDOW | SWP_FRAMECHANGED | SWP_NOZORDER);
      return wasVisible;
    }
    case SW_RESTORE:
    case SW_SHOWNORMAL:
    case SW_SHOWDEFAULT: {
      // Read before setState clears the bit; afterwards the window would no longer count as
      // minimized and the WM_SIZE below would be skipped.
      const bool wasIconic = IsIconic(handle) != FALSE;
      setState(0, WS_MINIMIZE | WS_MAXIMIZE);
      if (!wasVisible) CallProc(handle, WM_SHOWWINDOW, TRUE, 0);
      DoSetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_SHOWWINDOW | keep);
      if (wasIconic) {
        RECT client{};
        GetClientRect(handle, &client);
        CallProc(handle, WM_SIZE, SIZE_RESTORED, MAKELPARAM(static_cast<WORD>(client.right), static_cast<WORD>(client.bottom)));
      }
      return wasVisible;
    }
    case SW_SHOW:
    case SW_SHOWNA:
    case SW_SHOWNOACTIVATE:
    default:
      if (!wasVisible) CallProc(handle, WM_SHOWWINDOW, TRUE, 0);
      // SW_SHOW may activate; the other commands that land here, unknown ones included, may not.
      DoSetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_SHOWWINDOW | keep | (command == SW_SHOW ? 0 : SWP_NOACTIVATE));
      return wasVisible;
  }
}

}  // namespace

namespace Platform::WindowDetail {

// Climbs from child to parent and needs WS_VISIBLE at each step up to a window that is no child. A
// message-only window or a missing parent makes the answer no. The caller must hold TableLock, as
// the climb uses plain pointers into the table's records.
bool VisibleLocked(const WindowRecord& window) {
  const WindowRecord* at = &window;
  while (at) {
    if (!(at->style & WS_VISIBLE) || at->MessageOnly()) return false;
    if (!at->Child()) return true;
    WindowPtr parent = FindLocked(at->parent);
    at = parent.get();
  }
  return false;
}

// A child's client rectangle is relative to its parent's client area, so the origins add up: a
// child at 10, 20 in a parent whose client area starts at 100, 80 gives 110, 100.
POINT ClientOriginLocked(const WindowRecord& window) {
  POINT origin{window.client.left, window.client.top};
  if (window.Child())
    if (WindowPtr parent = FindLocked(window.parent)) {
      const POINT up = ClientOriginLocked(*parent);
      origin.x += up.x;
      origin.y += up.y;
    }
  return origin;
}

void ActivateOnThread(HWND handle) {
  WindowPtr window = Find(handle);
  if (!window) return;
  ThreadQueue& queue = *window->queue;
  HWND before = queue.active;
  // Set before the early return, because a window can be active on its thread while another
  // thread's window is in the foreground.
  g_foreground = handle;
  if (before == handle) return;
  queue.active = handle;
  if (before && Find(before)) Deactivate(before, handle);
  CallProc(handle, WM_NCACTIVATE, TRUE, 0);
  CallProc(handle, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 0), reinterpret_cast<LPARAM>(before));
}

}  // namespace Platform::WindowDetail

BOOL ShowWindow(HWND handle, int command) {
  WindowPtr window = FindOrFail(handle);
  if (!window) return FALSE;
  return static_cast<BOOL>(RunOnOwner(window, [=] { return static_cast<LRESULT>(DoShowWindow(window, command)); }));
}

BOOL SetWindowPos(HWND handle, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  WindowPtr window = FindOrFail(handle);
  if (!window) return FALSE;
  return static_cast<BOOL>(RunOnOwner(
      window, [=] { return static_cast<LRESULT>(DoSetWindowPos(window, insertAfter, x, y, cx, cy, flags)); }));
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
  // The null insertAfter equals HWND_TOP and would raise the window if SWP_NOZORDER were not set.
  return SetWindowPos(window, nullptr, x, y, width, height,
                      SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0u : static_cast<UINT>(SWP_NOREDRAW)));
}

BOOL IsWindowVisible(HWND handle) {
  std::lock_guard lock(TableLock());
  WindowPtr window = FindLocked(handle);
  return window && VisibleLocked(*window);
}

BOOL IsIconic(HWND window) { return (GetWindowLongPtrW(window, GWL_STYLE) & WS_MINIMIZE) ? TRUE : FALSE; }
BOOL IsZoomed(HWND window) { return (GetWindowLongPtrW(window, GWL_STYLE) & WS_MAXIMIZE) ? TRUE : FALSE; }

BOOL GetWindowRect(HWND handle, LPRECT rect) {
  std::lock_guard lock(TableLock());
  WindowPtr window = FindLocked(handle);
  if (!window || !rect) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *rect = window->rect;
  // Stored relative to the parent's client area: {10, 20, 60, 50} in a parent with origin 100, 80
  // is returned as {110, 100, 160, 130}.
  if (window->Child())
    if (WindowPtr parent = FindLocked(window->parent)) {
      const POINT origin = ClientOriginLocked(*parent);
      *rect = {rect->left + origin.x, rect->top + origin.y, rect->right + origin.x, rect->bottom + origin.y};
    }
  return TRUE;
}

BOOL GetClientRect(HWND handle, LPRECT rect) {
  std::lock_guard lock(TableLock());
  WindowPtr window = FindLocked(handle);
  if (!window || !rect) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *rect = {0, 0, window->client.right - window->client.left, window->client.bottom - window->client.top};
  return TRUE;
}

BOOL ScreenToClient(HWND handle, LPPOINT point) {
  std::lock_guard lock(TableLock());
  WindowPtr window = FindLocked(handle);
  if (!window || !point) return FALSE;
  const POINT origin = ClientOriginLocked(*window);
  point->x -= origin.x;
  point->y -= origin.y;
  return TRUE;
}

BOOL ClientToScreen(HWND handle, LPPOINT point) {
  std::lock_guard lock(TableLock());
  WindowPtr window = FindLocked(handle);
  if (!window || !point) return FALSE;
  const POINT origin = ClientOriginLocked(*window);
  point->x += origin.x;
  point->y += origin.y;
  return TRUE;
}

int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
  // A null or desktop handle leaves the origin at 0, 0, meaning screen coordinates, and so does a
  // handle that ClientToScreen does not find. From origin 110, 100 to origin 60, 40 the points
  // shift by 50, 60, and the result packs 50 in the low word and 60 in the high one.
  POINT origin{0, 0};
  if (from && from != GetDesktopWindow()) ClientToScreen(from, &origin);
  POINT target{0, 0};
  if (to && to != GetDesktopWindow()) ClientToScreen(to, &target);
  const LONG dx = origin.x - target.x, dy = origin.y - target.y;
  for (UINT i = 0; i < count; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
  return MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy));
}

BOOL EnableWindow(HWND handle, BOOL enable) {
  WindowPtr window = FindOrFail(handle);
  if (!window) return FALSE;
  return static_cast<BOOL>(RunOnOwner(window, [=]() -> LRESULT {
    bool wasDisabled;
    {
      std::lock_guard lock(TableLock());
      wasDisabled = (window->style & WS_DISABLED) != 0;
      if (enable) window->style &= ~WS_DISABLED;
      else window->style |= WS_DISABLED;
    }
    // True when nothing changes: enabling an enabled window compares false with false and returns
    // without WM_ENABLE.
    if (wasDisabled == !enable) return wasDisabled;
    ThreadQueue& queue = *window->queue;
    if (!enable && queue.focus && (queue.focus == handle || IsChild(handle, queue.focus))) SetFocus(nullptr);
    CallProc(handle, WM_ENABLE, enable ? TRUE : FALSE, 0);
    return wasDisabled;
  }));
}

BOOL IsWindowEnabled(HWND window) {
  // Find comes first because a missing window has no WS_DISABLED bit to show and could pass for
  // enabled.
  return Find(window) && !(GetWindowLongPtrW(window, GWL_STYLE) & WS_DISABLED) ? TRUE : FALSE;
}

HWND SetFocus(HWND handle) {
  QueuePtr queue = CurrentQueue();
  if (!queue) return nullptr;
  if (handle) {
    WindowPtr window = FindOrFail(handle);
    if (!window) return nullptr;
    if (window->queue != queue) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
  }
  HWND before = queue->focus;
  if (before == handle) return before;
  if (handle) {
    HWND root = GetAncestor(handle, GA_ROOT);
    if (root && queue->active != root) ActivateOnThread(root);
    // A WM_ACTIVATE handler may have set this very focus already, in a nested call that sent the
    // messages; going on would send them twice.
    if (queue->focus == handle) return before;
  }
  queue->focus = handle;
  if (before && Find(before)) CallProc(before, WM_KILLFOCUS, reinterpret_cast<WPARAM>(handle), 0);
  // The WM_KILLFOCUS handler may destroy the window or move the focus on, so WM_SETFOCUS goes out
  // only if this window still has it.
  if (handle && Find(handle) && queue->focus == handle)
    CallProc(handle, WM_SETFOCUS, reinterpret_cast<WPARAM>(before), 0);
  return before;
}

HWND GetFocus() {
  QueuePtr queue = CurrentQueue();
  return queue ? queue->focus.load() : nullptr;
}

HWND SetActiveWindow(HWND handle) {
  QueuePtr queue = CurrentQueue();
  WindowPtr window = FindOrFail(handle);
  if (!queue || !window || window->queue != queue) return nullptr;
  HWND before = queue->active;
  // A child cannot be active itself, so its top-level ancestor is activated.
  ActivateOnThread(GetAncestor(handle, GA_ROOT));
  return before;
}

HWND GetActiveWindow() {
  QueuePtr queue = CurrentQueue();
  return queue ? queue->active.load() : nullptr;
}

BOOL SetForegroundWindow(HWND handle) {
  WindowPtr window = FindOrFail(handle);
  if (!window) return FALSE;
  HWND root = GetAncestor(handle, GA_ROOT);
  WindowPtr top = Find(root);
  if (!top) return FALSE;
  // Read before the activation below overwrites it. If the old window shares the new one's thread,
  // ActivateOnThread deactivates it through the queue instead.
  HWND before = g_foreground.load();
  // Another thread's window is deactivated when that thread next looks at
  // its queue: it may be busy, or waiting for this one.
  if (before && before != root)
    if (WindowPtr old = Find(before); old && old->queue != top->queue)
      RunOnOwnerLater(old, [=]() -> LRESULT {
        // Runs later, when that thread may have activated another window of its own, which must
        // then be left alone.
        if (old->queue->active == before) {
          old->queue->active = nullptr;
          Deactivate(before, root);
        }
        return 0;
      });
  RunOnOwner(top, [=]() -> LRESULT {
    ActivateOnThread(root);
    return 0;
  });
  return TRUE;
}

HWND GetForegroundWindow() {
  HWND window = g_foreground.load();
  // The stored handle can outlive its window, so it is looked up before it is handed out.
  return Find(window) ? window : nullptr;
}

// Raises without activating, because DoSetWindowPos activates only a window that has just become
// visible.
BOOL BringWindowToTop(HWND window) { return SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }
