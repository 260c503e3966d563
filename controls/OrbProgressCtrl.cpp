/*
 * Holds the state of a progress bar in its own members, answers the progress messages from them
 * and paints the bar without the base class. Position changes go through SetPosition, which clamps
 * the value and repaints at once. In marquee mode a timer moves that same position by sending the
 * control PBM_SETPOS, letting it run past the maximum so that the block can slide out of view.
 * Paint turns the position into rectangles for the block and the bare track, then draws the label
 * over them. Messages not answered here go on to CProgressCtrl.
 */
#include "controls/OrbProgressCtrl.h"

#include <utility>

#include "controls/BufferDC.h"
#include "Platform/Gdi.h"
#include "Platform/MFC/Dc.h"
#include "Platform/Window.h"

namespace {

// Minimum in the low word, maximum in the high word: 0 to 100 packs as 0x00640000. Limits wider
// than 16 bits lose their upper bits here.
LRESULT PackRange(int minimum, int maximum) {
  return static_cast<LRESULT>((static_cast<DWORD>(maximum) << 16) | (static_cast<DWORD>(minimum) & 0xFFFF));
}

}  // namespace

COrbProgressCtrl::COrbProgressCtrl() = default;

COrbProgressCtrl::~COrbProgressCtrl() {
  if (GetSafeHwnd() && m_bTimerRunning) KillTimer(kMarqueeTimer);
}

// The marker has a non-zero top byte, which RGB() never yields, so it cannot clash with a chosen
// colour. Looking the system colour up at each use lets a changed colour scheme show on the next
// paint.
COLORREF COrbProgressCtrl::Resolve(COLORREF colour, int systemColour) {
  return colour == kSystemColour ? GetSysColor(systemColour) : colour;
}

void COrbProgressCtrl::StartMarquee(int size, int speed, UINT interval) {
  SendMessage(PBM_SETMARQUEE, 1);
  // While the timer runs, a second call changes neither size, speed nor interval.
  if (m_bTimerRunning) return;
  SendMessage(PBM_ORB_SETMARQUEESIZE, static_cast<WPARAM>(size));
  m_nMarqueeSpeed = speed;
  m_nMarqueeStep = speed;
  m_bTimerRunning = true;
  SetTimer(kMarqueeTimer, interval, nullptr);
}

void COrbProgressCtrl::RepaintNow() {
  if (GetSafeHwnd()) ::RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

int COrbProgressCtrl::UpperLimit() const {
  if (!(GetStyle() & PBS_MARQUEE)) return m_nMax;
  // With size 20 and maximum 100 this is 12000.5 / 100, cut to 120: at that position the block's
  // trailing edge has just reached the end of the bar.
  return static_cast<int>(((m_nMarqueeSize + 100) * static_cast<double>(m_nMax) + 0.5) / 100);
}

// The parameter is 64-bit so that a position plus a delta cannot overflow before it is clamped.
// The return value is the position before the change, as PBM_SETPOS and PBM_DELTAPOS report it.
LRESULT COrbProgressCtrl::SetPosition(long long position) {
  const int previous = m_nPos;
  if (position < m_nMin) position = m_nMin;
  const int upper = UpperLimit();
  if (position > upper) position = upper;
  m_nPos = static_cast<int>(position);
  RepaintNow();
  return previous;
}

LRESULT COrbProgressCtrl::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  auto repaintThen = [this](auto change) {
    RepaintNow();
    return change();
  };
  switch (message) {
    case PBM_SETRANGE: {
      const LRESULT previous = PackRange(m_nMin, m_nMax);
      // Both words are read as unsigned, so this message covers limits from 0 to 65535; negative
      // or larger ones need PBM_SETRANGE32.
      m_nMin = LOWORD(static_cast<DWORD>(lParam));
      m_nMax = HIWORD(static_cast<DWORD>(lParam));
      return previous;
    }
    case PBM_SETPOS: return SetPosition(static_cast<int>(wParam));
    case PBM_DELTAPOS: return SetPosition(static_cast<long long>(m_nPos) + static_cast<int>(wParam));
    case PBM_SETSTEP: {
      const int previous = m_nStep;
      m_nStep = static_cast<int>(wParam);
      return previous;
    }
    case PBM_STEPIT: {
      long long next = static_cast<long long>(m_nPos) + m_nStep;
      // A step past one end carries the excess over to the other: in 0 to 100, 95 plus 10 gives 5,
      // and 5 minus 10 gives 95. Landing exactly on a limit does not wrap.
      if (next > m_nMax) next = m_nMin + (next - m_nMax);
      else if (next < m_nMin) next = m_nMax - (m_nMin - next);
      return SetPosition(next);
    }
    case PBM_SETRANGE32: {
      const LRESULT previous = PackRange(m_nMin, m_nMax);
      m_nMin = static_cast<int>(wParam);
      m_nMax = static_cast<int>(lParam);
      return previous;
    }
    case PBM_GETRANGE:
      if (auto* range = reinterpret_cast<PBRANGE*>(lParam)) *range = {m_nMin, m_nMax};
      // A non-zero wParam asks for the minimum, zero for the maximum; the PBRANGE is filled only
      // if one was passed.
      return wParam ? m_nMin : m_nMax;
    case PBM_GETPOS: return m_nPos;
    case PBM_SETBARCOLOR:
      return repaintThen([&] { return static_cast<LRESULT>(std::exchange(m_crBar, static_cast<COLORREF>(lParam))); });
    case PBM_SETMARQUEE:
      RepaintNow();
      // The percentage goes off whether the marquee is switched on or off, so a caller who wants
      // it back must send PBM_ORB_SETSHOWPERCENT afterwards.
      m_bShowPercent = false;
      if (wParam) ModifyStyle(0, PBS_MARQUEE);
      else ModifyStyle(PBS_MARQUEE, 0);
      return static_cast<LRESULT>(wParam);
    case PBM_GETBKCOLOR: return Resolve(m_crBarBack, COLOR_BTNFACE);
    case PBM_GETBARCOLOR: return Resolve(m_crBar, COLOR_HIGHLIGHT);
    case CCM_SETBKCOLOR:
      return repaintThen([&] { return static_cast<LRESULT>(std::exchange(m_crBarBack, static_cast<COLORREF>(lParam))); });
    case PBM_ORB_SETTEXTCOLOR:
      return repaintThen([&] { return static_cast<LRESULT>(std::exchange(m_crText, static_cast<COLORREF>(lParam))); });
    case PBM_ORB_GETTEXTCOLOR: return Resolve(m_crText, COLOR_WINDOWTEXT);
    case PBM_ORB_SETTEXTONBARCOLOR:
      return repaintThen(
          [&] { return static_cast<LRESULT>(std::exchange(m_crTextOnBar, static_cast<COLORREF>(lParam))); });
    case PBM_ORB_GETTEXTONBARCOLOR: return Resolve(m_crTextOnBar, COLOR_WINDOW);
    case PBM_ORB_SETSHOWPERCENT:
      return repaintThen([&] { return static_cast<LRESULT>(std::exchange(m_bShowPercent, wParam != 0)); });
    case PBM_ORB_SETTEXTALIGN:
      return repaintThen([&] { return static_cast<LRESULT>(std::exchange(m_nTextAlign, static_cast<int>(wParam))); });
    case PBM_ORB_SETMARQUEESIZE:
      RepaintNow();
      m_nMarqueeSize = static_cast<int>(wParam);
      return static_cast<LRESULT>(wParam);
    case WM_SETFONT:
      m_hFont = reinterpret_cast<HFONT>(wParam);
      // The rotated copy was derived from the previous font; dropping it makes the next vertical
      // paint build a new one.
      m_fontRotated.DeleteObject();
      if (LOWORD(lParam)) Invalidate();
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(m_hFont);
    // Claims the erase as done, so that no background flashes up before Paint covers the client
    // area.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: Paint(); return 0;
    case WM_TIMER: OnMarqueeTimer(static_cast<UINT_PTR>(wParam)); return 0;
    case WM_DESTROY:
      m_fontRotated.DeleteObject();
      if (m_bTimerRunning) {
        KillTimer(kMarqueeTimer);
        // Clearing the flag keeps the destructor from killing the timer again and lets
        // StartMarquee arm it for a new window.
        m_bTimerRunning = false;
      }
      break;
    default: break;
  }
  return CProgressCtrl::WindowProc(message, wParam, lParam);
}

void COrbProgressCtrl::OnMarqueeTimer(UINT_PTR id) {
  // At an end of the sweep the block rests for kEndPause ticks, about 400 ms at the default 20 ms
  // interval, before it moves again.
  if (m_nPause > 0) {
    --m_nPause;
    RepaintNow();
    return;
  }
  if (id != kMarqueeTimer) return;
  const int p = static_cast<int>(SendMessage(PBM_GETPOS));
  // With size 20 and speed 1 the block turns round at 120: the step becomes -1 and the position
  // stays there during the pause. The first tick after it sends 119, and at 0 the step turns
  // positive again.
  if (m_nMarqueeStep == m_nMarqueeSpeed && p >= m_nMarqueeSize + 100) {
    if (GetStyle() & PBS_MARQUEE) {
      m_nMarqueeStep = -m_nMarqueeSpeed;
      m_nPause = kEndPause;
    } else if (m_bTimerRunning) {
      KillTimer(kMarqueeTimer);
      m_bTimerRunning = false;
    }
  } else if (m_nMarqueeStep == -m_nMarqueeSpeed && p <= 0) {
    m_nMarqueeStep = m_nMarqueeSpeed;
    m_nPause = kEndPause;
  }
  // A negative sum survives the trip through WPARAM, because WindowProc casts it back to int and
  // SetPosition raises it to the minimum.
  if (m_nPause == 0) SendMessage(PBM_SETPOS, static_cast<WPARAM>(p + m_nMarqueeStep));
}

void COrbProgressCtrl::Paint() {
  if (m_nMin >= m_nMax) {
    // An empty range would divide by zero below. The BeginPaint and EndPaint pair still validates
    // the window; without it WM_PAINT would keep coming.
    PAINTSTRUCT paint;
    ::BeginPaint(m_hWnd, &paint);
    ::EndPaint(m_hWnd, &paint);
    return;
  }
  CBufferDC dc(this);
  const COLORREF bar = Resolve(m_crBar, COLOR_HIGHLIGHT);
  const COLORREF back = Resolve(m_crBarBack, COLOR_BTNFACE);
  const COLORREF text = Resolve(m_crText, COLOR_WINDOWTEXT);
  const COLORREF textOnBar = Resolve(m_crTextOnBar, COLOR_WINDOW);
  HFONT font = m_hFont;
  if (!font)
    if (CWnd* parent = GetParent()) font = reinterpret_cast<HFONT>(parent->SendMessage(WM_GETFONT));
  CRect R;
  GetClientRect(&R);
  // The limits are converted before subtracting so that a wide range cannot overflow an int. In
  // marquee mode the fraction may exceed 1, for example 1.2 at position 120 of 100.
  const double f = (static_cast<double>(m_nPos) - m_nMin) / (static_cast<double>(m_nMax) - m_nMin);
  const DWORD style = GetStyle();
  const bool vertical = (style & PBS_VERTICAL) != 0;
  if (vertical && !m_fontRotated.GetSafeHandle() && font) {
    LOGFONTW lf{};
    ::GetObjectW(font, sizeof lf, &lf);
    // The angles are in tenths of a degree, so 900 turns the text a quarter turn to read upwards.
    lf.lfEscapement = lf.lfOrientation = 900;
    m_fontRotated.CreateFontIndirect(&lf);
  }

  // The block is the filled part, A the track behind it and B the track ahead. A plain bar starts
  // at its end of the control, so it has no A.
  CRect block, A, B;
  bool hasA = false, hasB = false;
  if (!(style & PBS_MARQUEE)) {
    if (!vertical) {
      block = CRect(R.left, R.top, R.left + static_cast<int>(R.Width() * f), R.bottom);
      B = CRect(block.right, R.top, R.right, R.bottom);
    } else {
      const int t = R.bottom - static_cast<int>(R.Height() * f);
      block = CRect(R.left, t, R.right, R.bottom);
      B = CRect(R.left, R.top, R.right, t);
    }
    hasB = true;
  } else if (!vertical) {
    const int e = R.left + static_cast<int>(R.Width() * f);
    // For a bar 200 wide, size 20 and position 60, e is 120 and the block is 40 wide, from 80 to
    // 120. At position 10 it would start at -20 and is cut to 0; at 120 it is empty at the right
    // edge.
    block = CRect(e - (m_nMarqueeSize * R.Width() + 50) / 100, R.top, e, R.bottom);
    if (block.left > R.left) {
      A = CRect(R.left, R.top, block.left, R.bottom);
      hasA = true;
    } else {
      block.left = R.left;
    }
    if (e < R.right) {
      B = CRect(e, R.top, R.right, R.bottom);
      hasB = true;
    } else {
      block.right = R.right;
    }
  } else {
    const int t = R.bottom - static_cast<int>(R.Height() * f);
    // Vertical bars grow upwards, so t is the leading edge and the block hangs below it.
    block = CRect(R.left, t, R.right, t + (m_nMarqueeSize * R.Height() + 50) / 100);
    if (block.bottom < R.bottom) {
      A = CRect(R.left, block.bottom, R.right, R.bottom);
      hasA = true;
    } else {
      block.bottom = R.bottom;
    }
    if (R.top < t) {
      B = CRect(R.left, R.top, R.right, t);
      hasB = true;
    } else {
      block.top = R.top;
    }
  }
  if (hasA) dc.FillSolidRect(&A, back);
  dc.FillSolidRect(&block, bar);
  if (hasB) dc.FillSolidRect(&B, back);

  CString label;
  if (m_bShowPercent) label.Format(_T("%d%%"), static_cast<int>(f * 100 + 0.5));
  else GetWindowText(label);
  if (label.IsEmpty()) return;
  HFONT use = vertical && m_fontRotated.GetSafeHandle() ? static_cast<HFONT>(m_fontRotated.GetSafeHandle()) : font;
  HGDIOBJ old = use ? ::SelectObject(dc, use) : nullptr;
  // The extent ignores the font's rotation, so in the vertical form cx runs along the bar's height
  // and cy across its width.
  SIZE size{};
  ::GetTextExtentPoint32W(dc, label.GetString(), label.GetLength(), &size);
  int x = 0, y = 0;
  if (!vertical) {
    x = m_nTextAlign == 0 ? R.left + 2 : m_nTextAlign == 2 ? R.right - size.cx - 3 : R.left + (R.Width() - size.cx) / 2;
    y = R.top + (R.Height() - size.cy) / 2;
  } else {
    // Rotated text runs upwards from its starting point: alignment 0 starts near the bottom, 2
    // ends near the top, and other values centre it.
    y = m_nTextAlign == 0 ? R.bottom - 3
        : m_nTextAlign == 2 ? R.top + size.cx + 2
                            : R.top + (R.Height() + size.cx) / 2;
    x = R.left + (R.Width() - size.cy) / 2;
  }
  dc.SetBkMode(TRANSPARENT);
  struct Part {
    bool present;
    const CRect& rect;
    COLORREF colour;
  } parts[] = {{hasA, A, text}, {true, block, textOnBar}, {hasB, B, text}};
  // The whole label is drawn at the same place for each part, clipped to that part, so a letter
  // crossing the block's edge changes colour exactly there.
  for (const Part& part : parts) {
    if (!part.present || part.rect.IsRectEmpty()) continue;
    // Clip regions only shrink when intersected; restoring the saved state gives the next part the
    // full area again.
    const int saved = dc.SaveDC();
    dc.IntersectClipRect(&part.rect);
    dc.SetTextColor(part.colour);
    ::ExtTextOutW(dc, x, y, ETO_CLIPPED, &R, label.GetString(), static_cast<UINT>(label.GetLength()), nullptr);
    dc.RestoreDC(saved);
  }
  if (old) ::SelectObject(dc, old);
}
