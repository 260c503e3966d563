/*
 * Runs a progress bar as a window procedure with one ProgressState per window. The state is
 * created at WM_NCCREATE, found again through the window's extra bytes on later messages and freed
 * at WM_NCDESTROY. Messages that move the position go through MoveTo, which limits it to the range
 * and repaints only on a change; Paint then turns the position into a filled width.
 */
#include "Platform/Controls/Progress.h"

#include <algorithm>

#include "Platform/Controls/CommonControls.h"
#include "Platform/Gdi.h"
#include "Platform/Window.h"

namespace {

struct ProgressState {
  int low = 0;
  int high = 100;
  int pos = 0;
  int step = 10;
  COLORREF bar = CLR_DEFAULT;
  COLORREF back = CLR_DEFAULT;
};

// Null before WM_NCCREATE has stored the state and after WM_NCDESTROY has cleared it; ProgressProc
// then leaves messages to DefWindowProcW.
ProgressState* StateOf(HWND window) { return reinterpret_cast<ProgressState*>(GetWindowLongPtrW(window, 0)); }

// Takes 64 bits so that a sum of position and step cannot overflow before it is limited.
// std::clamp needs an upper bound no lower than the lower one, hence the max: a reversed range of
// 50 to 10 pins the position at 50.
int Clamp(const ProgressState& s, long long pos) {
  return static_cast<int>(std::clamp<long long>(pos, s.low, std::max(s.low, s.high)));
}

// Moves to a position and answers the one before.
LRESULT MoveTo(HWND window, ProgressState& s, long long pos) {
  const int previous = s.pos;
  s.pos = Clamp(s, pos);
  if (s.pos != previous) InvalidateRect(window, nullptr, FALSE);
  return previous;
}

void Paint(HWND window, const ProgressState& s) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  if (!dc) return;
  RECT rc;
  GetClientRect(window, &rc);
  HBRUSH back = CreateSolidBrush(s.back == CLR_DEFAULT ? GetSysColor(COLOR_BTNFACE) : s.back);
  FillRect(dc, &rc, back);
  DeleteObject(back);
  const long long span = static_cast<long long>(s.high) - s.low;
  if (span > 0 && s.pos > s.low) {
    RECT filled = rc;
    // Multiplies in 64 bits before dividing: 300 pixels, a range of 0 to 200 and position 50 fill
    // 300 * 50 / 200 = 75 pixels.
    filled.right = rc.left + static_cast<LONG>((static_cast<long long>(rc.right - rc.left) * (s.pos - s.low)) / span);
    HBRUSH bar = CreateSolidBrush(s.bar == CLR_DEFAULT ? GetSysColor(COLOR_HIGHLIGHT) : s.bar);
    FillRect(dc, &filled, bar);
    DeleteObject(bar);
  }
  EndPaint(window, &paint);
}

LRESULT ProgressProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  ProgressState* s = StateOf(window);
  if (!s) {
    if (message != WM_NCCREATE) return DefWindowProcW(window, message, wParam, lParam);
    SetWindowLongPtrW(window, 0, reinterpret_cast<LONG_PTR>(new ProgressState));
    return DefWindowProcW(window, message, wParam, lParam);
  }
  switch (message) {
    case WM_NCDESTROY:
      SetWindowLongPtrW(window, 0, 0);
      delete s;
      return DefWindowProcW(window, message, wParam, lParam);
    case WM_PAINT: Paint(window, *s); return 0;
    // Paint fills the whole client area itself, so erasing first would only add flicker.
    case WM_ERASEBKGND: return 1;
    case PBM_SETRANGE:
    case PBM_SETRANGE32: {
      const LRESULT previous = MAKELRESULT(static_cast<WORD>(s->low), static_cast<WORD>(s->high));
      if (message == PBM_SETRANGE) {
        s->low = LOWORD(lParam);
        s->high = HIWORD(lParam);
      } else {
        s->low = static_cast<int>(wParam);
        s->high = static_cast<int>(lParam);
      }
      // The new range may leave the old position outside, so it is limited again before the
      // repaint.
      s->pos = Clamp(*s, s->pos);
      InvalidateRect(window, nullptr, FALSE);
      return previous;
    }
    case PBM_GETRANGE:
      if (lParam) *reinterpret_cast<PBRANGE*>(lParam) = {s->low, s->high};
      return wParam ? s->low : s->high;
    case PBM_SETPOS: return MoveTo(window, *s, static_cast<int>(wParam));
    case PBM_DELTAPOS: return MoveTo(window, *s, static_cast<long long>(s->pos) + static_cast<int>(wParam));
    case PBM_SETSTEP: {
      const int previous = s->step;
      s->step = static_cast<int>(wParam);
      return previous;
    }
    case PBM_STEPIT: {
      // Stepping past the end starts again from the beginning.
      long long next = static_cast<long long>(s->pos) + s->step;
      // With range 0 to 100, position 95 and step 10, next is 105 and wraps to 5.
      if (next > s->high) next = s->low + (next - s->high);
      return MoveTo(window, *s, next);
    }
    case PBM_GETPOS: return s->pos;
    case PBM_SETBARCOLOR:
    case PBM_SETBKCOLOR: {
      COLORREF& slot = message == PBM_SETBARCOLOR ? s->bar : s->back;
      const COLORREF previous = slot;
      slot = static_cast<COLORREF>(lParam);
      InvalidateRect(window, nullptr, FALSE);
      return static_cast<LRESULT>(previous);
    }
    default: return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace

namespace Platform {

void RegisterProgressClass() {
  RegisterControlClass(PROGRESS_CLASSW, &ProgressProc, 0);
}

}  // namespace Platform
