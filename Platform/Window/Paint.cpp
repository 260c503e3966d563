// Update regions and WM_PAINT.
#include <algorithm>

#include "Platform/Win32/Error.h"
#include "Platform/Window/Backend.h"
#include "Platform/Window/MessageQueue.h"
#include "Platform/Window/WindowPos.h"
#include "Platform/Window/WindowTable.h"

using namespace Platform::WindowDetail;

namespace {

// Moves the client rectangle to the origin: {30, 50, 230, 150} becomes {0, 0, 200, 100}. The
// caller holds the table lock.
RECT ClientAreaLocked(const WindowRecord& window) {
  return {0, 0, window.client.right - window.client.left, window.client.bottom - window.client.top};
}

bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// Rectangles that do not meet give an inverted result, which Empty catches: 0..10 and 20..30 yield
// left 20, right 10.
RECT Intersect(const RECT& a, const RECT& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

// This is the bounding box, so it also takes in area that neither rectangle covers.
RECT Union(const RECT& a, const RECT& b) {
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

bool Covers(const RECT& outer, const RECT& inner) {
  return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right &&
         outer.bottom >= inner.bottom;
}

// Keeps hasUpdate and the queue's needsPaint list in step; both change only under the table lock,
// which the caller holds.
void ClearUpdateLocked(WindowRecord& window) {
  window.hasUpdate = false;
  window.erase = false;
  window.update = {};
  std::erase(window.queue->needsPaint, window.handle);
}

}  // namespace

namespace Platform::WindowDetail {

// Answers the window that has waited longest among those visible and accepted. It stays listed, so
// the same window is found again until its update is cleared. accepts runs with the table lock
// held.
HWND WindowToPaint(const QueuePtr& queue, const std::function<bool(HWND)>& accepts) {
  std::lock_guard lock(TableLock());
  for (HWND handle : queue->needsPaint) {
    WindowPtr window = FindLocked(handle);
    if (window && VisibleLocked(*window) && accepts(handle)) return handle;
  }
  return nullptr;
}

}  // namespace Platform::WindowDetail

BOOL InvalidateRect(HWND handle, const RECT* rect, BOOL erase) {
  QueuePtr queue;
  {
    std::lock_guard lock(TableLock());
    WindowPtr window = FindLocked(handle);
    if (!window) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    const RECT area = ClientAreaLocked(*window);
    const RECT part = rect ? Intersect(*rect, area) : area;
    // A part wholly outside the client area succeeds without marking anything, and its erase
    // request is dropped too.
    if (Empty(part)) return TRUE;
    // Updates grow into one rectangle: {0, 0, 10, 10} and then {50, 50, 60, 60} leave {0, 0, 60,
    // 60} to paint. An erase request once made stays until the update is cleared.
    window->update = window->hasUpdate ? Union(window->update, part) : part;
    window->erase = window->erase || erase;
    // Only the first invalidation lists the window and wakes its thread, so a window is listed
    // once however often it is invalidated.
    if (!window->hasUpdate) {
      window->hasUpdate = true;
      window->queue->needsPaint.push_back(handle);
      queue = window->queue;
    }
  }
  if (queue) {
    {
      // The table lock is already released here, so the two locks are not nested. arrivals goes up
      // before the wake, so the woken thread finds a changed count.
      std::lock_guard lock(queue->mutex);
      ++queue->arrivals;
    }
    queue->Wake();
    Platform::GetWindowBackend().WindowInvalidated(handle);
  }
  return TRUE;
}

BOOL ValidateRect(HWND handle, const RECT* rect) {
  std::lock_guard lock(TableLock());
  WindowPtr window = FindLocked(handle);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Validation is all or nothing: with {0, 0, 100, 100} pending, validating only its top half
  // leaves the whole rectangle pending.
  if (window->hasUpdate && (!rect || Covers(*rect, window->update))) ClearUpdateLocked(*window);
  return TRUE;
}

BOOL GetUpdateRect(HWND handle, LPRECT rect, BOOL) {
  std::lock_guard lock(TableLock());
  WindowPtr window = FindLocked(handle);
  if (!window) return FALSE;
  if (rect) *rect = window->hasUpdate ? window->update : RECT{};
  return window->hasUpdate ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND handle) {
  bool paint = false;
  {
    std::lock_guard lock(TableLock());
    WindowPtr window = FindLocked(handle);
    if (!window) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    paint = window->hasUpdate && VisibleLocked(*window);
  }
  // Sent after the table lock is released, since painting comes back to functions here that take
  // it, such as TakeUpdateRegion.
  if (paint) SendMessageW(handle, WM_PAINT, 0, 0);
  return TRUE;
}

BOOL RedrawWindow(HWND handle, const RECT* rect, HRGN, UINT flags) {
  if (!Find(handle)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  std::vector<HWND> windows{handle};
  if (flags & RDW_ALLCHILDREN) {
    std::lock_guard lock(TableLock());
    std::vector<WindowPtr> tree;
    CollectTreeLocked(FindLocked(handle), tree);
    windows.clear();
    // Handles are copied out so that the loop below can send messages without the lock.
    for (const WindowPtr& w : tree) windows.push_back(w->handle);
  }
  for (HWND window : windows) {
    // rect is in the coordinates of the named window, so its descendants are invalidated whole.
    if (flags & RDW_INVALIDATE) InvalidateRect(window, window == handle ? rect : nullptr, (flags & RDW_ERASE) != 0);
    if (flags & (RDW_UPDATENOW | RDW_ERASENOW)) UpdateWindow(window);
  }
  return TRUE;
}

namespace Platform {

// Answers true when the background still needs erasing, that is when an erase was due and
// WM_ERASEBKGND answered 0. The update is cleared before messages are sent, so an invalidation
// made by a handler counts as a new one.
bool TakeUpdateRegion(HWND handle, UINT_PTR dc, RECT* paintRect) {
  bool erase = false;
  {
    std::lock_guard lock(TableLock());
    WindowPtr window = FindLocked(handle);
    if (!window) return false;
    if (paintRect) *paintRect = window->hasUpdate ? window->update : RECT{};
    erase = window->erase;
    ClearUpdateLocked(*window);
  }
  if (GetWindowLongPtrW(handle, GWL_STYLE) & (WS_VSCROLL | WS_HSCROLL)) SendMessageW(handle, WM_NCPAINT, 1, 0);
  if (!erase) return false;
  return SendMessageW(handle, WM_ERASEBKGND, dc, 0) == 0;
}

}  // namespace Platform
