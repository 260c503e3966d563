#include "Platform/Dialog/Controls.h"

#include <mutex>
#include <string>

#include "Platform/Controls/CommonControls.h"
#include "Platform/Gdi.h"
#include "Platform/Window.h"

namespace {

// A control's state lives in its window's extra bytes.
constexpr int kFont = 0;    // HFONT
constexpr int kState = 8;   // pressed, hot and focus bits
constexpr int kExtra = 16;

constexpr LONG_PTR kPressed = 1;
constexpr LONG_PTR kHot = 2;
constexpr LONG_PTR kFocus = 4;
constexpr LONG_PTR kTracking = 8;

LONG_PTR State(HWND window) { return GetWindowLongPtrW(window, kState); }
void SetState(HWND window, LONG_PTR bits, bool on) {
  const LONG_PTR state = State(window);
  const LONG_PTR next = on ? (state | bits) : (state & ~bits);
  if (next != state) {
    SetWindowLongPtrW(window, kState, next);
    InvalidateRect(window, nullptr, FALSE);
  }
}

DWORD Style(HWND window) { return static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)); }

std::u16string TextOf(HWND window) {
  std::u16string text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, u'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

void Notify(HWND window, WORD code) {
  HWND parent = GetParent(window);
  if (parent) SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(window)), code),
                           reinterpret_cast<LPARAM>(window));
}

// The parent's brush for the control (WM_CTLCOLOR*), with the DC's colours
// set; the face colour when the parent has none.
HBRUSH ParentBrush(HWND window, HDC dc, UINT message) {
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  HWND parent = GetParent(window);
  HBRUSH brush = parent ? reinterpret_cast<HBRUSH>(SendMessageW(parent, message, reinterpret_cast<WPARAM>(dc),
                                                                reinterpret_cast<LPARAM>(window)))
                        : nullptr;
  return brush ? brush : GetSysColorBrush(COLOR_BTNFACE);
}

void PaintButton(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  if (!dc) return;
  RECT rc;
  GetClientRect(window, &rc);
  const DWORD style = Style(window);
  const LONG_PTR state = State(window);
  const UINT enabled = IsWindowEnabled(window) ? 0u : 1u;
  HGDIOBJ oldFont = nullptr;
  if (HFONT font = reinterpret_cast<HFONT>(GetWindowLongPtrW(window, kFont))) oldFont = SelectObject(dc, font);
  if ((style & BS_TYPEMASK) == BS_OWNERDRAW) {
    DRAWITEMSTRUCT item{ODT_BUTTON,
                        static_cast<UINT>(GetDlgCtrlID(window)),
                        0,
                        ODA_DRAWENTIRE,
                        ((state & kPressed) ? ODS_SELECTED : 0u) | ((state & kFocus) ? ODS_FOCUS : 0u) |
                            (enabled ? ODS_DISABLED : 0u),
                        window,
                        dc,
                        rc,
                        0};
    if (HWND parent = GetParent(window))
      SendMessageW(parent, WM_DRAWITEM, item.CtlID, reinterpret_cast<LPARAM>(&item));
  } else {
    NMCUSTOMDRAW draw{{window, static_cast<UINT_PTR>(GetDlgCtrlID(window)), NM_CUSTOMDRAW},
                      CDDS_PREPAINT,
                      dc,
                      rc,
                      0,
                      ((state & kPressed) ? CDIS_SELECTED : 0u) | ((state & kFocus) ? CDIS_FOCUS : 0u) |
                          ((state & kHot) ? CDIS_HOT : 0u) | (enabled ? CDIS_DISABLED : 0u) |
                          ((style & BS_TYPEMASK) == BS_DEFPUSHBUTTON ? CDIS_DEFAULT : 0u),
                      0};
    HWND parent = GetParent(window);
    const LRESULT answer = parent ? SendMessageW(parent, WM_NOTIFY, draw.hdr.idFrom, reinterpret_cast<LPARAM>(&draw))
                                  : CDRF_DODEFAULT;
    if (!(answer & CDRF_SKIPDEFAULT)) {
      FillRect(dc, &rc, ParentBrush(window, dc, WM_CTLCOLORBTN));
      HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor((state & kPressed) ? COLOR_HIGHLIGHT : COLOR_BTNSHADOW));
      HGDIOBJ oldPen = SelectObject(dc, pen);
      HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
      Rectangle(dc, rc.left, rc.top, rc.right, rc.bottom);
      SelectObject(dc, oldBrush);
      SelectObject(dc, oldPen);
      DeleteObject(pen);
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, GetSysColor(enabled ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
      const std::u16string text = TextOf(window);
      DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rc, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
      if (answer & CDRF_NOTIFYPOSTPAINT && parent) {
        draw.dwDrawStage = CDDS_POSTPAINT;
        SendMessageW(parent, WM_NOTIFY, draw.hdr.idFrom, reinterpret_cast<LPARAM>(&draw));
      }
    }
  }
  if (oldFont) SelectObject(dc, oldFont);
  EndPaint(window, &paint);
}

// What both controls answer alike: no erasing of their own, the font, and a
// repaint for new text. False for other messages.
bool HandleFontAndText(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  switch (message) {
    case WM_ERASEBKGND: *result = 1; return true;
    case WM_SETFONT:
      SetWindowLongPtrW(window, kFont, static_cast<LONG_PTR>(wParam));
      if (LOWORD(lParam)) InvalidateRect(window, nullptr, TRUE);
      *result = 0;
      return true;
    case WM_GETFONT: *result = GetWindowLongPtrW(window, kFont); return true;
    case WM_SETTEXT:
      *result = DefWindowProcW(window, message, wParam, lParam);
      InvalidateRect(window, nullptr, TRUE);
      return true;
    default: return false;
  }
}

LRESULT ButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (LRESULT result; HandleFontAndText(window, message, wParam, lParam, &result)) return result;
  switch (message) {
    case WM_PAINT: PaintButton(window); return 0;
    case WM_GETDLGCODE:
      return DLGC_BUTTON |
             ((Style(window) & BS_TYPEMASK) == BS_DEFPUSHBUTTON ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON);
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      SetCapture(window);
      SetFocus(window);
      SetState(window, kPressed, true);
      return 0;
    case WM_LBUTTONUP: {
      const bool pressed = State(window) & kPressed;
      ReleaseCapture();
      SetState(window, kPressed, false);
      RECT rc;
      GetClientRect(window, &rc);
      const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      if (pressed && p.x >= rc.left && p.x < rc.right && p.y >= rc.top && p.y < rc.bottom) Notify(window, BN_CLICKED);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (!(State(window) & kTracking)) {
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, window, 0};
        TrackMouseEvent(&track);
        SetState(window, kTracking, true);
      }
      SetState(window, kHot, true);
      return 0;
    case WM_MOUSELEAVE:
      SetState(window, kHot | kTracking, false);
      return 0;
    case WM_KEYDOWN:
      if (wParam == VK_SPACE) SetState(window, kPressed, true);
      return 0;
    case WM_KEYUP:
      if (wParam == VK_SPACE && (State(window) & kPressed)) {
        SetState(window, kPressed, false);
        Notify(window, BN_CLICKED);
      }
      return 0;
    case WM_SETFOCUS: SetState(window, kFocus, true); return 0;
    case WM_KILLFOCUS: SetState(window, kFocus | kPressed, false); return 0;
    case BM_CLICK: Notify(window, BN_CLICKED); return 0;
    case BM_GETSTATE:
      return ((State(window) & kPressed) ? BST_PUSHED : 0) | ((State(window) & kFocus) ? BST_FOCUS : 0);
    case BM_SETSTATE: SetState(window, kPressed, wParam != 0); return 0;
    case BM_SETSTYLE: {
      const DWORD style = (Style(window) & ~BS_TYPEMASK) | (static_cast<DWORD>(wParam) & BS_TYPEMASK);
      SetWindowLongPtrW(window, GWL_STYLE, static_cast<LONG_PTR>(style));
      if (LOWORD(lParam)) InvalidateRect(window, nullptr, TRUE);
      return 0;
    }
    default: return DefWindowProcW(window, message, wParam, lParam);
  }
}

void PaintStatic(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  if (!dc) return;
  RECT rc;
  GetClientRect(window, &rc);
  HGDIOBJ oldFont = nullptr;
  if (HFONT font = reinterpret_cast<HFONT>(GetWindowLongPtrW(window, kFont))) oldFont = SelectObject(dc, font);
  FillRect(dc, &rc, ParentBrush(window, dc, WM_CTLCOLORSTATIC));
  const DWORD style = Style(window);
  UINT format = DT_NOCLIP;
  switch (style & SS_TYPEMASK) {
    case SS_CENTER: format |= DT_CENTER; break;
    case SS_RIGHT: format |= DT_RIGHT; break;
    default: break;
  }
  if (style & SS_ENDELLIPSIS) format = (format & ~DT_NOCLIP) | DT_SINGLELINE | DT_END_ELLIPSIS;
  else format |= DT_WORDBREAK;
  if (style & SS_NOPREFIX) format |= DT_NOPREFIX;
  if (style & SS_CENTERIMAGE) format |= DT_SINGLELINE | DT_VCENTER;
  SetBkMode(dc, TRANSPARENT);
  const std::u16string text = TextOf(window);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rc, format);
  if (oldFont) SelectObject(dc, oldFont);
  EndPaint(window, &paint);
}

LRESULT StaticProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (LRESULT result; HandleFontAndText(window, message, wParam, lParam, &result)) return result;
  switch (message) {
    case WM_PAINT: PaintStatic(window); return 0;
    case WM_GETDLGCODE: return DLGC_STATIC;
    case WM_LBUTTONDOWN:
      if (Style(window) & SS_NOTIFY) Notify(window, STN_CLICKED);
      return 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace

namespace Platform {

void RegisterControlClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    wc.cbWndExtra = kExtra;
    wc.lpfnWndProc = &ButtonProc;
    wc.lpszClassName = u"Button";
    RegisterClassExW(&wc);
    wc.style = 0;
    wc.lpfnWndProc = &StaticProc;
    wc.lpszClassName = u"Static";
    RegisterClassExW(&wc);
  });
  RegisterCommonControlClasses();
}

}  // namespace Platform
