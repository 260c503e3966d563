/*
 * Draws a window's scroll bars and turns presses on them into scroll messages. Nothing is cached
 * here: painting, hit testing and pressing each start from Measure, which works out a bar afresh
 * from the window's style, rectangles and scroll info. A press is mapped to a piece of the bar,
 * which sends one line or page message, or enters a message loop of its own for a thumb drag. The
 * window itself must answer those messages by moving its content and updating its scroll position.
 */
#include "Platform/Controls/WindowScrollBars.h"

#include <algorithm>

#include "Platform/Controls/ScrollInfo.h"
#include "Platform/Gdi.h"
#include "Platform/Window.h"

namespace {

enum class Piece { None, LineBack, PageBack, Thumb, PageForward, LineForward };

// One bar in the window's own coordinates, measured along its length.
struct Geometry {
  bool vertical = true;
  RECT bar{};
  int start = 0, end = 0;            // the whole bar, arrows included
  int trackStart = 0, trackEnd = 0;  // between the arrows
  // A length of zero means that the bar has no thumb, and thumbStart is then not set.
  int thumbStart = 0, thumbLength = 0;
  int steps = 0;  // positions the thumb can move through
  // The size and SIF_ALL must be filled in beforehand, as GetScrollInfo reads them to learn what
  // to return, the tracking position included.
  SCROLLINFO info{sizeof(SCROLLINFO), SIF_ALL, 0, 0, 0, 0, 0};
  bool Thumbed() const { return thumbLength > 0; }
};

// One thickness serves both bars. ReserveScrollBars and Measure must both use it, or the bars
// would be drawn over the client or leave a gap.
int Thickness() { return GetSystemMetrics(SM_CXVSCROLL); }

DWORD StyleOf(HWND window) { return static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)); }

// The client rectangle in the window's own coordinates.
RECT ClientInWindow(HWND window) {
  RECT client{}, outer{};
  GetClientRect(window, &client);
  GetWindowRect(window, &outer);
  // The client's origin is taken to the screen and the window's corner subtracted. With the window
  // at (100, 50) and the client's origin at (103, 53), the client rectangle moves by 3 in both
  // directions.
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  const int dx = origin.x - outer.left, dy = origin.y - outer.top;
  return {client.left + dx, client.top + dy, client.right + dx, client.bottom + dy};
}

POINT InWindow(HWND window, POINT screen) {
  RECT outer{};
  GetWindowRect(window, &outer);
  return {screen.x - outer.left, screen.y - outer.top};
}

int Along(const Geometry& g, POINT p) { return g.vertical ? p.y : p.x; }

// Returns false, leaving the geometry untouched, if the style lacks this bar. Otherwise the bar is
// placed just outside the client rectangle, in the room that ReserveScrollBars has taken off.
bool Measure(HWND window, int which, Geometry* g) {
  const DWORD style = StyleOf(window);
  if (!(style & (which == SB_VERT ? WS_VSCROLL : WS_HSCROLL))) return false;
  const RECT client = ClientInWindow(window);
  const int w = Thickness();
  g->vertical = which == SB_VERT;
  g->bar = g->vertical ? RECT{client.right, client.top, client.right + w, client.bottom}
                       : RECT{client.left, client.bottom, client.right, client.bottom + w};
  g->start = g->vertical ? g->bar.top : g->bar.left;
  g->end = g->vertical ? g->bar.bottom : g->bar.right;
  // Arrows share a bar too short for both.
  const int arrow = std::min(w, (g->end - g->start) / 2);
  // A bar 20 long with a thickness of 17 gets two arrows of 10, so the track is empty and the test
  // below leaves out the thumb.
  g->trackStart = g->start + arrow;
  g->trackEnd = g->end - arrow;
  GetScrollInfo(window, which, &g->info);
  // Widened before subtracting, because a range that covers most of the int values would overflow
  // an int.
  const long long span = static_cast<long long>(g->info.nMax) - g->info.nMin + 1;
  const long long page = g->info.nPage;
  // The last page is not scrolled past: a range of 0 to 99 with a page of 10 has 90 steps. A page
  // of 0 counts as 1, which gives 99.
  g->steps = static_cast<int>(std::clamp<long long>(span - std::max<long long>(page, 1), 0, 0x7FFFFFFF));
  const int track = g->trackEnd - g->trackStart;
  // The thumb takes the same share of the track as the page does of the range: a track of 200 with
  // 10 of 100 visible gives 20. Without a page it is as long as the bar is thick, and it is kept
  // from shrinking below half of that.
  int length = page > 0 ? static_cast<int>(track * page / span) : w;
  length = std::max(length, w / 2);
  if (g->steps == 0 || length >= track) {
    g->thumbLength = 0;  // nothing to scroll, or no room for a thumb
    return true;
  }
  g->thumbLength = length;
  // The tracking position is used rather than nPos, so the thumb follows a drag even if the window
  // has not moved its position yet. Offset 45 of 90 steps, on a track of 200 with a thumb of 20,
  // puts the thumb 90 past the track's start.
  const long long offset =
      std::clamp<long long>(static_cast<long long>(g->info.nTrackPos) - g->info.nMin, 0, g->steps);
  g->thumbStart = g->trackStart + static_cast<int>(offset * (track - length) / g->steps);
  return true;
}

// Each range includes its start and excludes its end, and the tests run from the outer pieces
// inwards, so the order matters. A track without a thumb still pages, back in its first half and
// forward in its second.
Piece PieceAt(const Geometry& g, int at) {
  if (at < g.start || at >= g.end) return Piece::None;
  if (at < g.trackStart) return Piece::LineBack;
  if (at >= g.trackEnd) return Piece::LineForward;
  if (!g.Thumbed()) return at < (g.trackStart + g.trackEnd) / 2 ? Piece::PageBack : Piece::PageForward;
  if (at < g.thumbStart) return Piece::PageBack;
  if (at >= g.thumbStart + g.thumbLength) return Piece::PageForward;
  return Piece::Thumb;
}

RECT Span(const Geometry& g, int from, int to) {
  return g.vertical ? RECT{g.bar.left, from, g.bar.right, to} : RECT{from, g.bar.top, to, g.bar.bottom};
}

void Fill(HDC dc, const RECT& r, int color) { FillRect(dc, &r, GetSysColorBrush(color)); }

// A flat button: face with a one-pixel shadow edge.
void Button(HDC dc, const RECT& r) {
  Fill(dc, r, COLOR_BTNSHADOW);
  RECT face{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
  // A rectangle too small to have an inside stays all shadow.
  if (face.right > face.left && face.bottom > face.top) Fill(dc, face, COLOR_BTNFACE);
}

// A small solid triangle pointing back (up or left) or forward.
void Arrow(HDC dc, const RECT& r, bool vertical, bool forward) {
  const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  for (int i = 0; i < 4; ++i) {
    // Going forward, the rows are 1, 0, -1, -2 while the lines widen to 1, 3, 5 and 7 pixels, so
    // the tip leads. Going back, the rows are mirrored.
    const int row = forward ? 1 - i : i - 2;  // from the tip outwards
    RECT line = vertical ? RECT{cx - i, cy + row, cx + i + 1, cy + row + 1}
                         : RECT{cx + row, cy - i, cx + row + 1, cy + i + 1};
    Fill(dc, line, COLOR_BTNTEXT);
  }
}

void PaintBar(HDC dc, const Geometry& g) {
  if (g.end <= g.start) return;
  Fill(dc, Span(g, g.trackStart, g.trackEnd), COLOR_SCROLLBAR);
  const RECT back = Span(g, g.start, g.trackStart), forward = Span(g, g.trackEnd, g.end);
  Button(dc, back);
  Button(dc, forward);
  Arrow(dc, back, g.vertical, false);
  Arrow(dc, forward, g.vertical, true);
  if (g.Thumbed()) Button(dc, Span(g, g.thumbStart, g.thumbStart + g.thumbLength));
}

// The message carries just the low 16 bits of the position: 70000 arrives as 4464. A window with a
// larger range has to read nTrackPos instead. The call returns after the window has handled the
// message.
void Scroll(HWND window, UINT message, WORD code, int pos = 0) {
  SendMessageW(window, message, MAKEWPARAM(code, static_cast<WORD>(pos)), 0);
}

// Follows the mouse while the thumb is held; the window hears each new
// tracking position and, once the button is let go, the last one.
void DragThumb(HWND window, int which, UINT message, const Geometry& at, POINT grab) {
  const int grabAlong = Along(at, InWindow(window, grab));
  // At least 1, since Measure gives a thumb only when it is shorter than the track. The division
  // in follow relies on this.
  const int room = at.trackEnd - at.trackStart - at.thumbLength;
  int track = at.info.nTrackPos;
  auto follow = [&](LPARAM clientPoint) {
    POINT p{GET_X_LPARAM(clientPoint), GET_Y_LPARAM(clientPoint)};
    ClientToScreen(window, &p);
    // Movement is measured from the press and applied to the thumb's place at that time, so the
    // thumb does not jump to centre itself under the mouse.
    const int moved = Along(at, InWindow(window, p)) - grabAlong;
    const int thumb = std::clamp(at.thumbStart - at.trackStart + moved, 0, room);
    // Half of room is added to round to the nearest step. With 180 pixels of room and 90 steps,
    // pixel 91 gives 46 where plain division would give 45, and pixel 180 gives the full 90.
    const int next = static_cast<int>(at.info.nMin + (static_cast<long long>(thumb) * at.steps + room / 2) / room);
    if (next == track) return;
    track = next;
    // Stored before the message goes out, so that the window can read the full position while
    // handling it. Painting comes last, to show whatever the handler changed.
    Platform::SetScrollTrackPos(window, which, track);
    Scroll(window, message, SB_THUMBTRACK, track);
    Platform::PaintScrollBars(window);
  };

  // With the capture, moves and the release arrive here even when the mouse has left the window.
  SetCapture(window);
  MSG msg;
  bool released = false;
  while (!released) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got <= 0) {
      // WM_QUIT was meant for the outer loop, which would miss it had this loop swallowed it, so
      // it is posted again.
      if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (msg.hwnd == window && msg.message == WM_MOUSEMOVE) {
      follow(msg.lParam);
    } else if (msg.hwnd == window && msg.message == WM_LBUTTONUP) {
      // The release may lie beyond the last move that was seen, so its point counts too.
      follow(msg.lParam);
      released = true;
    } else {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // A handler may have destroyed the window or taken the capture away. Either ends the drag, as
    // the release might then not come here.
    if (!IsWindow(window) || GetCapture() != window) break;
  }
  if (!IsWindow(window)) return;
  if (GetCapture() == window) ReleaseCapture();
  // Also sent when the drag was cut short, with the last position the window was told.
  Scroll(window, message, SB_THUMBPOSITION, track);
  Scroll(window, message, SB_ENDSCROLL);
  Platform::PaintScrollBars(window);
}

}  // namespace

namespace Platform {

void ReserveScrollBars(HWND window, RECT* client) {
  if (!client) return;
  const DWORD style = StyleOf(window);
  const int w = Thickness();
  // A client narrower than the bar ends up with no width rather than a negative one.
  if (style & WS_VSCROLL) client->right = std::max(client->left, client->right - w);
  if (style & WS_HSCROLL) client->bottom = std::max(client->top, client->bottom - w);
}

LRESULT HitTestScrollBars(HWND window, POINT screen) {
  const POINT p = InWindow(window, screen);
  for (int which : {SB_VERT, SB_HORZ}) {
    Geometry g;
    if (Measure(window, which, &g) && PtInRect(&g.bar, p)) return which == SB_VERT ? HTVSCROLL : HTHSCROLL;
  }
  // The corner between two bars belongs to neither and ends here as well.
  return HTNOWHERE;
}

void PaintScrollBars(HWND window) {
  Geometry vertical, horizontal;
  const bool hasVertical = Measure(window, SB_VERT, &vertical);
  const bool hasHorizontal = Measure(window, SB_HORZ, &horizontal);
  if (!hasVertical && !hasHorizontal) return;
  // This context has its origin at the window's corner, matching the coordinates that Measure
  // produces, and it reaches the non-client area.
  HDC dc = GetWindowDC(window);
  if (!dc) return;
  if (hasVertical) PaintBar(dc, vertical);
  if (hasHorizontal) PaintBar(dc, horizontal);
  if (hasVertical && hasHorizontal)
    Fill(dc, RECT{vertical.bar.left, horizontal.bar.top, vertical.bar.right, horizontal.bar.bottom}, COLOR_BTNFACE);
  ReleaseDC(window, dc);
}

void PressScrollBar(HWND window, int hit, POINT screen) {
  const int which = hit == HTVSCROLL ? SB_VERT : SB_HORZ;
  const UINT message = which == SB_VERT ? WM_VSCROLL : WM_HSCROLL;
  Geometry g;
  if ((hit != HTVSCROLL && hit != HTHSCROLL) || !Measure(window, which, &g)) return;
  switch (PieceAt(g, Along(g, InWindow(window, screen)))) {
    // The up and down codes have the same values as the left and right ones, so they serve both
    // bars.
    case Piece::LineBack: Scroll(window, message, SB_LINEUP); break;
    case Piece::LineForward: Scroll(window, message, SB_LINEDOWN); break;
    case Piece::PageBack: Scroll(window, message, SB_PAGEUP); break;
    case Piece::PageForward: Scroll(window, message, SB_PAGEDOWN); break;
    // Returns at once because DragThumb sends its own SB_ENDSCROLL.
    case Piece::Thumb: DragThumb(window, which, message, g, screen); return;
    case Piece::None: return;
  }
  Scroll(window, message, SB_ENDSCROLL);
}

}  // namespace Platform
