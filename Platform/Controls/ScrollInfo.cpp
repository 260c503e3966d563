/*
 * Keeps the scroll bar values of windows in one table keyed by handle and guarded by one mutex.
 * The setters and getters take the lock, fetch the bar through BarOfLocked and read or change it
 * there, with Clamp limiting positions. Whether a bar is shown is not in the table: ShowScrollBar
 * changes the window's style bits instead.
 */
#include "Platform/Controls/ScrollInfo.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "Platform/Win32/Error.h"
#include "Platform/Window.h"

namespace {

struct Bar {
  int min = 0;
  int max = 100;
  UINT page = 0;
  int pos = 0;
  int track = 0;
};
struct Bars {
  Bar horizontal;
  Bar vertical;
};

std::mutex& Lock() {
  static std::mutex mutex;
  return mutex;
}
std::map<HWND, Bars>& Table() {
  static std::map<HWND, Bars> table;
  return table;
}

// The window's bars; entries of windows that are gone are dropped first, so
// a handle used again starts afresh.
Bar* BarOfLocked(HWND window, int bar) {
  if (!IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (bar != SB_HORZ && bar != SB_VERT) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto& table = Table();
  for (auto it = table.begin(); it != table.end();) it = IsWindow(it->first) ? std::next(it) : table.erase(it);
  // The first request for a window creates its entry with the defaults. The result points into the
  // map, and a later call may erase the entry, so it may be used only while the caller holds the
  // lock.
  Bars& bars = table[window];
  return bar == SB_VERT ? &bars.vertical : &bars.horizontal;
}

// Sums in 64 bits: a range may span every int, and a page be as long.
long long Span(const Bar& b) { return static_cast<long long>(b.max) - b.min + 1; }

// The highest position is the one where the last page ends at max: range 0 to 100 with page 10
// gives 91, and page 0 counts as 1 and gives 100. A page longer than the range leaves min as the
// only position.
int Clamp(const Bar& b, int pos) {
  const long long highest = std::max<long long>(b.min, b.max - std::max<long long>(b.page, 1) + 1);
  return static_cast<int>(std::clamp<long long>(pos, b.min, highest));
}

void Repaint(HWND window, BOOL redraw) {
  if (redraw) InvalidateRect(window, nullptr, FALSE);
}

}  // namespace

int SetScrollInfo(HWND window, int bar, LPCSCROLLINFO info, BOOL redraw) {
  if (!info || info->cbSize != sizeof(SCROLLINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int pos = 0;
  {
    std::lock_guard lock(Lock());
    Bar* b = BarOfLocked(window, bar);
    if (!b) return 0;
    if (info->fMask & SIF_RANGE) {
      b->min = info->nMin;
      // A reversed range collapses to the single value nMin, which keeps max from falling below
      // min.
      b->max = std::max(info->nMin, info->nMax);
    }
    // Range comes before page and page before position, because each limit is worked out from the
    // values set before it.
    if (info->fMask & SIF_PAGE) b->page = static_cast<UINT>(std::min<long long>(info->nPage, Span(*b)));
    if (info->fMask & SIF_POS) b->pos = info->nPos;
    b->pos = Clamp(*b, b->pos);
    b->track = b->pos;
    pos = b->pos;
  }
  // Done after the lock is released, so the mutex, which is not recursive, is not held during the
  // call to InvalidateRect.
  Repaint(window, redraw);
  return pos;
}

BOOL GetScrollInfo(HWND window, int bar, LPSCROLLINFO info) {
  if (!info || info->cbSize != sizeof(SCROLLINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(Lock());
  Bar* b = BarOfLocked(window, bar);
  if (!b) return FALSE;
  if (info->fMask & SIF_RANGE) {
    info->nMin = b->min;
    info->nMax = b->max;
  }
  if (info->fMask & SIF_PAGE) info->nPage = b->page;
  if (info->fMask & SIF_POS) info->nPos = b->pos;
  if (info->fMask & SIF_TRACKPOS) info->nTrackPos = b->track;
  return TRUE;
}

int SetScrollPos(HWND window, int bar, int pos, BOOL redraw) {
  int previous = 0;
  {
    std::lock_guard lock(Lock());
    Bar* b = BarOfLocked(window, bar);
    if (!b) return 0;
    previous = b->pos;
    b->pos = b->track = Clamp(*b, pos);
  }
  Repaint(window, redraw);
  return previous;
}

int GetScrollPos(HWND window, int bar) {
  std::lock_guard lock(Lock());
  Bar* b = BarOfLocked(window, bar);
  return b ? b->pos : 0;
}

BOOL SetScrollRange(HWND window, int bar, int minPos, int maxPos, BOOL redraw) {
  SCROLLINFO info{sizeof info, SIF_RANGE, minPos, maxPos, 0, 0, 0};
  // SetScrollInfo answers a position, and 0 can be a valid one, so success is judged by the window
  // alone.
  return IsWindow(window) ? (SetScrollInfo(window, bar, &info, redraw), TRUE) : FALSE;
}

BOOL GetScrollRange(HWND window, int bar, int* minPos, int* maxPos) {
  SCROLLINFO info{sizeof info, SIF_RANGE, 0, 0, 0, 0, 0};
  if (!GetScrollInfo(window, bar, &info)) return FALSE;
  if (minPos) *minPos = info.nMin;
  if (maxPos) *maxPos = info.nMax;
  return TRUE;
}

BOOL ShowScrollBar(HWND window, int bar, BOOL show) {
  DWORD bits = 0;
  if (bar == SB_VERT || bar == SB_BOTH) bits |= WS_VSCROLL;
  if (bar == SB_HORZ || bar == SB_BOTH) bits |= WS_HSCROLL;
  if (!bits || !IsWindow(window)) {
    SetLastError(bits ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
  const DWORD next = show ? (style | bits) : (style & ~bits);
  if (next != style) {
    SetWindowLongPtrW(window, GWL_STYLE, static_cast<LONG_PTR>(next));
    // The frame flag makes the window work out its non-client area again for the new style; size,
    // place and order stay as they are.
    SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  }
  return TRUE;
}

namespace Platform {

void SetScrollTrackPos(HWND window, int bar, int track) {
  std::lock_guard lock(Lock());
  // Only the tracking value moves; the next SetScrollInfo or SetScrollPos sets it back to the
  // position.
  if (Bar* b = BarOfLocked(window, bar)) b->track = Clamp(*b, track);
}

}  // namespace Platform
