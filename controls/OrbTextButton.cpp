/*
 * Shows a button that is one line of text. The mouse handlers set the pressed flag, and DrawItem
 * picks colour, weight and underline from that flag and the hover flag, then fits the window to
 * the text.
 */
#include "controls/OrbTextButton.h"

#include "controls/UIFont.h"
#include "Platform/Gdi.h"
#include "Platform/MFC/Dc.h"
#include "Platform/MFC/MessageMap.h"

BEGIN_MESSAGE_MAP(COrbTextButton, COrbButtonBase)
  ON_WM_ERASEBKGND()
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONUP()
END_MESSAGE_MAP()

void COrbTextButton::SetButtonText(const CString& text) {
  m_strText = text;
  Invalidate();
}

// Reports the background as done because DrawItem fills the whole client area itself.
BOOL COrbTextButton::OnEraseBkgnd(CDC*) { return TRUE; }

void COrbTextButton::DrawItem(LPDRAWITEMSTRUCT) {
  CClientDC dc(this);
  CRect client;
  GetClientRect(&client);
  dc.FillSolidRect(&client, m_crBack);
  COLORREF colour = m_crNormal;
  BYTE bold = m_bBoldNormal, underline = m_bUnderlineNormal;
  // Held down but no longer hovered falls through to the normal look.
  if (m_bHovered && m_bPressed) {
    colour = m_crPressed;
    bold = m_bBoldPressed;
    underline = m_bUnderlinePressed;
  } else if (m_bHovered) {
    colour = m_crHover;
    bold = m_bBoldHover;
    underline = m_bUnderlineHover;
  }
  CFont font;
  font.CreateFont(m_nFontHeight, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, underline, FALSE, DEFAULT_CHARSET,
                  OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, 0, g_strUIFontFace);
  CFont* old = dc.SelectObject(&font);
  dc.SetBkMode(TRANSPARENT);
  dc.SetTextColor(colour);
  const CSize size = dc.GetTextExtent(m_strText);
  dc.TextOut(0, 0, m_strText);
  dc.SelectObject(old);
  // The width is known only after measuring with the selected font, so the resize comes last.
  SetWindowPos(nullptr, 0, 0, size.cx, client.Height(), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void COrbTextButton::OnLButtonDown(UINT, CPoint) {
  Default();
  m_bPressed = true;
}

void COrbTextButton::OnLButtonUp(UINT, CPoint) {
  Default();
  m_bPressed = false;
}
