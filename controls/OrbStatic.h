// The label of every own dialog: a static that paints its window text,
// wrapped line by line with a small markup ("<b>" bold lines, "<br>" lines
// 10 pixels lower), in normal, hover and pressed colours; or an image.
#pragma once

#include "Platform/MFC/Button.h"
#include "Platform/MFC/GdiObject.h"

class COrbImage;

class COrbStatic : public CStatic {
  DECLARE_DYNAMIC(COrbStatic)
 public:
  COrbStatic();
  ~COrbStatic() override;

  // The static's own font (CreateUIFont / CreateUIFontEx), then ApplyFont.
  void SetTextFont(int height, int weight, LPCTSTR face);
  void SetTextFontEx(int height, int weight, BOOL underline, LPCTSTR face);
  // Gives the static the font and measures its line advance ("Ag" height
  // plus m_nLineSpacing).
  void ApplyFont(CFont* font);
  // Image mode with the file's image, the static sized to it (0 x 0 when
  // the file did not load).
  void SetImage(const CString& path);
  // Resize to the wrapped text's height, or to the one-line text's width.
  void FitHeightToText();
  void FitWidthToText();
  // Reflected WM_CTLCOLOR: the state colour over m_crBack, no brush.
  HBRUSH CtlColor(CDC* dc, UINT kind);
  void DrawItem(LPDRAWITEMSTRUCT item) override;
  // Draws the window text into the client area with the wrapping and markup.
  void DrawMarkupText(CDC* dc);
  COLORREF StateColor() const;

  int m_bHover = 0;
  int m_bPressed = 0;
  RECT m_rcHit{};
  COLORREF m_crText;
  COLORREF m_crBack;
  COLORREF m_crHover = 0;
  COLORREF m_crPressed = 0;
  int m_bHoverColor = 0;
  int m_bPressedColor = 0;
  int m_bTransparent = 1;
  int m_bBold = 0;
  int m_bUnderlineOnHover = 0;
  int m_bMarkup = 0;
  int m_bOwnFont = 0;
  int m_nLineSpacing = 0;
  int m_nLineHeight = 0;
  int m_nLineCount = 0;
  int m_nLastLineWidth = 0;
  CFont m_font;
  COrbImage* m_pImage = nullptr;  // owned unless m_bExternalImage
  BYTE m_bImageMode = 0;
  int m_bExternalImage = 0;

 protected:
  void Paint();
  void OnPaint();
  void OnDrawItem(int id, LPDRAWITEMSTRUCT item);
  void OnLButtonDown(UINT flags, CPoint point);
  void OnLButtonUp(UINT flags, CPoint point);
  void OnMouseMove(UINT flags, CPoint point);
  LRESULT OnMouseLeave(WPARAM, LPARAM);
  CString WindowText() const;
  DECLARE_MESSAGE_MAP()
};
