// A popup menu whose items (text lines, separators, one picture) are drawn
// in the program's font and colours, with a flat frame painted round its
// window. Owners append a record per item (AppendMenu with MF_OWNERDRAW, the
// record's id, the record as item data) and route WM_MEASUREITEM and
// WM_DRAWITEM of the menu to it.
#pragma once

#include <list>
#include <memory>

#include "Platform/MFC/CString.h"
#include "Platform/MFC/GdiObject.h"
#include "Platform/MFC/Menu.h"

class CDC;

struct OrbMenuItem {
  int nCommandId = 0;
  int bSeparator = 0;
  CString strText;
  HBITMAP hBitmap = nullptr;  // a picture item; null for text
};

class COrbMenu : public CMenu {
 public:
  explicit COrbMenu(float scale);
  ~COrbMenu() override;

  void MeasureItem(LPMEASUREITEMSTRUCT item) override;
  void DrawItem(LPDRAWITEMSTRUCT item) override;
  // The 5-pixel ring in the background colour and the 1-pixel edge round
  // the open menu of the calling thread.
  virtual void PaintMenuFrame();
  virtual void FillItemBackground(CDC* dc, const RECT& rect, BOOL selected);
  virtual void DrawItemText(CDC* dc, const RECT& rect, const CString& text, BOOL selected, BOOL disabled);

  COLORREF m_crBack = 0xFFFFFF;
  COLORREF m_crSelectedBack = 0xF1F1F1;
  COLORREF m_crSeparator = 0x616161;
  COLORREF m_crText = 0x616161;
  COLORREF m_crSelectedText = 0x616161;
  COLORREF m_crDisabledText = 0xBCBCBC;
  float m_fScale;
  CFont m_font;
  std::list<std::unique_ptr<OrbMenuItem>> m_items;
};
