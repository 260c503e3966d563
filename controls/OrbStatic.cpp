/*
 * Shows a text or an image in a static control, with colours that follow hover and press. The
 * paint and draw-item handlers lead to Paint, which draws the image or hands the text to
 * DrawMarkupText for wrapping and simple tags. ApplyFont sets the line height by which wrapped
 * lines advance, so the font should be applied before such text is drawn. Drawing in turn records
 * the width of the last line, which the mouse handlers use as the clickable area.
 */
#include "controls/OrbStatic.h"

#include "controls/BufferDC.h"
#include "controls/OrbImage.h"
#include "controls/TextFit.h"
#include "controls/UIFont.h"
#include "controls/WindowPlacement.h"
#include "Platform/Gdi.h"
#include "Platform/MFC/Dc.h"
#include "Platform/MFC/MessageMap.h"
#include "Platform/Window/Input.h"

IMPLEMENT_DYNAMIC(COrbStatic, CStatic)

BEGIN_MESSAGE_MAP(COrbStatic, CStatic)
  ON_WM_CTLCOLOR_REFLECT()
  ON_WM_PAINT()
  ON_WM_DRAWITEM()
  ON_WM_DRAWITEM_REFLECT()
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONUP()
  ON_WM_MOUSEMOVE()
  ON_MESSAGE(WM_MOUSELEAVE, OnMouseLeave)
END_MESSAGE_MAP()

namespace {

// Extra gap above a line that starts with a break tag; drawing and FitHeightToText both add it, so
// that they agree.
constexpr int kBreakOffset = 10;

int SpaceWidth(CDC* dc) {
  SIZE size{};
  GetTextExtentPoint32W(*dc, u" ", 1, &size);
  return size.cx;
}

int ExtentOf(CDC* dc, const CString& text) {
  SIZE size{};
  GetTextExtentPoint32W(*dc, text.GetString(), text.GetLength(), &size);
  return size.cx;
}

}  // namespace

COrbStatic::COrbStatic() : m_crText(RGB(35, 35, 35)), m_crBack(RGB(255, 255, 255)) {}

COrbStatic::~COrbStatic() {
  // An image marked external belongs to someone else and is left alone.
  if (!m_bExternalImage) delete m_pImage;
}

CString COrbStatic::WindowText() const {
  CString text;
  GetWindowText(text);
  return text;
}

// Pressed wins over hover, and each counts only if its colour has been enabled.
COLORREF COrbStatic::StateColor() const {
  if (m_bPressedColor && m_bPressed) return m_crPressed;
  if (m_bHoverColor && m_bHover) return m_crHover;
  return m_crText;
}

void COrbStatic::SetTextFont(int height, int weight, LPCTSTR face) {
  CreateUIFont(m_font, height, weight, face);
  ApplyFont(&m_font);
}

void COrbStatic::SetTextFontEx(int height, int weight, BOOL underline, LPCTSTR face) {
  CreateUIFontEx(m_font, height, weight, underline, face);
  ApplyFont(&m_font);
}

// WM_SETFONT passes only a handle, so the font must live as long as the control uses it. The line
// height is the measured height of a sample with a tall and a descending letter, plus
// m_nLineSpacing.
void COrbStatic::ApplyFont(CFont* font) {
  m_bOwnFont = 1;
  SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(font ? font->GetSafeHandle() : nullptr), TRUE);
  CDC dc;
  dc.CreateCompatibleDC(nullptr);
  CFont* old = font ? dc.SelectObject(font) : nullptr;
  CRect rect;
  dc.DrawTextEx(CString(_T("Ag")), &rect, DT_CALCRECT, nullptr);
  if (old) dc.SelectObject(old);
  m_nLineHeight = m_nLineSpacing + rect.Height();
}

void COrbStatic::SetImage(const CString& path) {
  if (m_pImage && !m_bExternalImage) {
    m_pImage->Load(CString());
  } else {
    // An external image is not deleted when it is replaced; from here on the control owns the new
    // one.
    m_pImage = new COrbImage;
    m_bExternalImage = 0;
  }
  if (m_pImage->Load(path)) {
    m_bImageMode = 1;
    const bool usable = m_pImage->IsUsable();
    // The control takes the size of its picture, or shrinks to nothing if the picture is unusable.
    SetWindowPos(nullptr, 0, 0, usable ? m_pImage->m_nWidth : 0, usable ? m_pImage->m_nHeight : 0,
                 SWP_NOZORDER | SWP_NOMOVE);
  }
}

HBRUSH COrbStatic::CtlColor(CDC* dc, UINT) {
  dc->SetTextColor(StateColor());
  dc->SetBkColor(m_crBack);
  return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
}

void COrbStatic::DrawMarkupText(CDC* dc) {
  CFont* base = CFont::FromHandle(reinterpret_cast<HFONT>(SendMessage(WM_GETFONT)));
  CFont underlined;
  if (m_bUnderlineOnHover && m_bHover && base) {
    LOGFONTW lf{};
    base->GetLogFont(&lf);
    lf.lfUnderline = TRUE;
    underlined.CreateFontIndirect(&lf);
    // The bold font below is derived from base, so bold lines are underlined on hover too.
    base = &underlined;
  }
  CFont* old = base ? dc->SelectObject(base) : nullptr;
  dc->SetTextColor(StateColor());
  const DWORD style = GetStyle();
  UINT format = DT_NOPREFIX;
  if (style & SS_RIGHT) format |= DT_RIGHT;
  else if (style & SS_CENTER) format |= DT_CENTER;
  else format |= DT_LEFT;
  if (style & SS_ENDELLIPSIS) format |= DT_END_ELLIPSIS;
  CRect client;
  GetClientRect(&client);
  CFont bold;
  // A client area narrower than one space shows no text.
  if (client.Width() >= SpaceWidth(dc)) {
    const CString text = WindowText();
    if (style & SS_ENDELLIPSIS) {
      dc->DrawText(text, &client, format);
      m_nLastLineWidth = ExtentOf(dc, text);
    } else {
      CRect line = client;
      CString rest = text;
      while (!rest.IsEmpty()) {
        CString part = FitTextPrefix(dc, rest, client.Width());
        rest = rest.Mid(part.GetLength());
        // Taken before the tags are stripped: a part holding only a break tag becomes empty below
        // but has used up text, whereas a part empty from the start has not and would loop
        // forever.
        const bool empty = part.IsEmpty();
        if (m_bMarkup) {
          // Bold applies to the whole fitted line, and only if the line begins with the opening
          // tag and also holds the closing one.
          if (part.Find(_T("<b>")) == 0 && part.Find(_T("</b>")) >= 0) {
            if (!bold.GetSafeHandle() && base) {
              LOGFONTW lf{};
              base->GetLogFont(&lf);
              lf.lfWeight = FW_BOLD;
              bold.CreateFontIndirect(&lf);
            }
            if (bold.GetSafeHandle()) dc->SelectObject(&bold);
            part.Replace(_T("<b>"), _T(""));
            part.Replace(_T("</b>"), _T(""));
          } else if (part.Find(_T("<br>")) == 0) {
            part.Replace(_T("<br>"), _T(""));
            // With a line height of 20, a line that starts with a break begins 30 pixels below the
            // one before it instead of 20.
            line.OffsetRect(0, kBreakOffset);
          }
        }
        dc->SetTextColor(StateColor());
        part.Trim();
        dc->DrawText(part, &line, format);
        line.top += m_nLineHeight;
        line.bottom += m_nLineHeight;
        line.left = 0;
        line.right = client.right;
        // Must come before base is selected again, so that a bold line is measured in bold. The
        // value of the final pass remains for OnLButtonDown.
        m_nLastLineWidth = ExtentOf(dc, part);
        if (base) dc->SelectObject(base);
        if (empty) break;
      }
    }
  }
  // The underlined and bold fonts are locals, so they must be out of the DC before they are
  // destroyed.
  if (old) dc->SelectObject(old);
}

void COrbStatic::Paint() {
  if (m_bImageMode) {
    // Transparent drawing leaves what is already behind the control; the opaque form fills
    // m_crBack first and draws through a buffer.
    if (m_bTransparent) {
      CPaintDC dc(this);
      if (m_pImage) m_pImage->Draw(&dc, 0, 0, -1, -1, 1.0f);
    } else {
      CBufferDC dc(this);
      CRect client;
      GetClientRect(&client);
      dc.FillSolidRect(&client, m_crBack);
      if (m_pImage) m_pImage->Draw(&dc, 0, 0, -1, -1, 1.0f);
    }
    return;
  }
  if (m_bTransparent) {
    CPaintDC dc(this);
    dc.SetBkMode(TRANSPARENT);
    DrawMarkupText(&dc);
  } else {
    CBufferDC dc(this);
    CRect client;
    GetClientRect(&client);
    dc.FillSolidRect(&client, m_crBack);
    DrawMarkupText(&dc);
  }
}

void COrbStatic::OnPaint() { Paint(); }
void COrbStatic::OnDrawItem(int, LPDRAWITEMSTRUCT) { Paint(); }
void COrbStatic::DrawItem(LPDRAWITEMSTRUCT) { Paint(); }

// Repeats the wrapping of DrawMarkupText without drawing, keeps the width and sets the height to
// the sum of the lines. Three lines of 16 pixels, one of them starting with a break, give 58.
void COrbStatic::FitHeightToText() {
  CRect client;
  GetClientRect(&client);
  CDC dc;
  dc.CreateCompatibleDC(nullptr);
  CFont* font = CFont::FromHandle(reinterpret_cast<HFONT>(SendMessage(WM_GETFONT)));
  CFont* old = font ? dc.SelectObject(font) : nullptr;
  int height = 0;
  int lines = 0;
  if (client.Width() >= SpaceWidth(&dc)) {
    CString rest = WindowText();
    while (!rest.IsEmpty()) {
      CString part = FitTextPrefix(&dc, rest, client.Width());
      rest = rest.Mid(part.GetLength());
      ++lines;
      if (m_bMarkup && part.Find(_T("<br>")) == 0) height += kBreakOffset;
      CString trimmed = part;
      trimmed.Trim();
      CRect rect;
      dc.DrawText(trimmed, &rect, DT_NOPREFIX | DT_CALCRECT | DT_SINGLELINE);
      height += rect.Height();
      // No progress is possible once nothing fits; part itself is still unedited here, as only the
      // copy was trimmed.
      if (part.IsEmpty()) break;
    }
  }
  if (old) dc.SelectObject(old);
  m_nLineCount = lines;
  SetWindowPos(nullptr, 0, 0, client.Width(), height, SWP_NOMOVE);
}

void COrbStatic::FitWidthToText() {
  CRect client;
  GetClientRect(&client);
  CDC dc;
  dc.CreateCompatibleDC(nullptr);
  CFont* font = CFont::FromHandle(reinterpret_cast<HFONT>(SendMessage(WM_GETFONT)));
  CFont* old = font ? dc.SelectObject(font) : nullptr;
  CString text = WindowText();
  text.Trim();
  CRect rect;
  dc.DrawText(text, &rect, DT_NOPREFIX | DT_CALCRECT | DT_SINGLELINE);
  if (old) dc.SelectObject(old);
  if (rect.Width() < client.Width()) {
    if (!m_bTransparent) {
      CRect strip(rect.Width(), 0, client.right, client.bottom);
      InvalidateRect(&strip, TRUE);
    }
    SetWindowPos(nullptr, 0, 0, rect.Width(), rect.Height(), SWP_NOREDRAW | SWP_NOMOVE);
  } else if (rect.Width() > client.Width()) {
    if (GetStyle() & SS_RIGHT) {
      const POINT at = GetPositionInParent(this);
      // Right-aligned text grows to the left so that its right edge stays put: at x 200, going
      // from 100 to 130 wide moves it to 170.
      SetWindowPos(nullptr, at.x + client.Width() - rect.Width(), at.y, rect.Width(), rect.Height(),
                   SWP_NOREDRAW | SWP_NOZORDER);
    } else {
      SetWindowPos(nullptr, 0, 0, rect.Width(), rect.Height(), SWP_NOREDRAW | SWP_NOMOVE);
    }
    if (!m_bTransparent) Invalidate(TRUE);
  }
}

void COrbStatic::OnMouseMove(UINT flags, CPoint) {
  // Only the first move after entering does any work, and only if a hover or pressed colour is
  // enabled.
  if (m_bHover || (!m_bHoverColor && !m_bPressedColor)) return;
  TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, m_hWnd, 0};
  // WM_MOUSELEAVE arrives only on request, and each request is good for one leave, so it is made
  // anew on every entry.
  TrackMouseEvent(&track);
  m_bHover = 1;
  m_bPressed = (flags & MK_LBUTTON) ? 1 : 0;
  Invalidate();
}

LRESULT COrbStatic::OnMouseLeave(WPARAM, LPARAM) {
  TRACKMOUSEEVENT track{sizeof track, TME_CANCEL | TME_LEAVE, m_hWnd, 0};
  TrackMouseEvent(&track);
  m_bHover = 0;
  Invalidate();
  return 0;
}

void COrbStatic::OnLButtonDown(UINT flags, CPoint point) {
  // The clickable area is one line high and as wide as the last drawn line, from the top left
  // corner. A press outside it goes to the parent with its parameters unchanged.
  CRect area(0, 0, m_nLastLineWidth, m_nLineHeight);
  if (!area.PtInRect(point)) {
    if (CWnd* parent = GetParent()) {
      const MSG* msg = GetCurrentMessage();
      parent->SendMessage(WM_LBUTTONDOWN, msg->wParam, msg->lParam);
    }
    return;
  }
  m_bPressed = 1;
  // Capture brings the button-up here even if the mouse is released outside the control.
  SetCapture();
  ClientToScreen(&area);
  // Kept in screen coordinates because OnLButtonUp compares it with GetCursorPos.
  m_rcHit = area;
  Invalidate();
  Default();
}

void COrbStatic::OnLButtonUp(UINT, CPoint) {
  m_bPressed = 0;
  POINT cursor{};
  GetCursorPos(&cursor);
  // Hover is worked out again from the cursor, since the mouse may have moved off the text while
  // captured.
  m_bHover = cursor.x >= m_rcHit.left && cursor.x <= m_rcHit.right && cursor.y >= m_rcHit.top &&
             cursor.y <= m_rcHit.bottom;
  ReleaseCapture();
  Invalidate();
}
