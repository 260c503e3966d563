// A filled rounded-rectangle button with an optional image and a caption
// centred where it was first drawn.
#pragma once

#include "controls/OrbButtonBase.h"
#include "Platform/MFC/CString.h"

class COrbRoundCornerButton : public COrbButtonBase {
 public:
  // The caption; its place is kept from the first paint.
  void SetButtonText(const CString& text);
  // An image under the program's folder, drawn at (x, y).
  void SetImage(const CString& relativePath, int x, int y);
  void DrawItem(LPDRAWITEMSTRUCT item) override {}

  CString m_strImagePath;
  int m_nImageX = 0;
  int m_nImageY = 0;
  CString m_strText;
  int m_nRadius = 6;
  COLORREF m_crText = 0x6D6362;
  DWORD m_argbFill = 0xFFF4F7FA;
  DWORD m_argbOuter = 0xFFFFFFFF;
  DWORD m_argbHoverFill = 0xFFEAECF0;
  DWORD m_argbOutline = 0xFFF4F7FA;
  int m_nFontHeight = 13;
  bool m_bBold = false;
  float m_fTextX = -1.0f;  // -1: centred on the next paint
  float m_fTextY = -1.0f;
  float m_fImageScale = 1.0f;

 protected:
  void OnPaint();
  BOOL OnEraseBkgnd(CDC* dc);
  DECLARE_MESSAGE_MAP()
};

// A set of the button's style fields, kept by windows that style several
// buttons alike.
struct RoundCornerButtonStyle {
  int radius = 6;
  COLORREF text = 0x6D6362;
  DWORD fill = 0xFFF4F7FA;
  DWORD outer = 0xFFFFFFFF;
  DWORD hoverFill = 0xFFEAECF0;
  DWORD outline = 0xFFF4F7FA;
  int fontHeight = 13;
  bool bold = false;
  float textX = -1.0f;
  float textY = -1.0f;
  float imageScale = 1.0f;
  void ApplyTo(COrbRoundCornerButton& button) const;
};
