// A text-only button that takes its caption's width on every paint and
// changes colour, weight and underline with hover and press.
#pragma once

#include "controls/OrbButtonBase.h"
#include "Platform/MFC/CString.h"
#include "Platform/MFC/GdiObject.h"

class COrbTextButton : public COrbButtonBase {
 public:
  void SetButtonText(const CString& text);
  void DrawItem(LPDRAWITEMSTRUCT item) override;

  CFont m_font;  // owned; painting makes its own
  CString m_strText;
  COLORREF m_crBack = 0xFFFFFF;
  COLORREF m_crNormal = 0x000000;
  COLORREF m_crHover = 0x000000;
  COLORREF m_crPressed = 0x000000;
  bool m_bPressed = false;
  int m_nFontHeight = 11;
  BYTE m_bUnderlineNormal = 0, m_bUnderlineHover = 0, m_bUnderlinePressed = 0;
  BYTE m_bBoldNormal = 0, m_bBoldHover = 0, m_bBoldPressed = 0;

 protected:
  BOOL OnEraseBkgnd(CDC* dc);
  void OnLButtonDown(UINT flags, CPoint point);
  void OnLButtonUp(UINT flags, CPoint point);
  DECLARE_MESSAGE_MAP()
};
