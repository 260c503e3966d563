// The look of the main window's notice balloon: a white body and up to four
// lines of grey text beside the icon.
#pragma once

#include <vector>

#include "Platform/MFC/CString.h"
#include "Platform/Tray/Popup.h"

// The lines of a balloon text for an area `width` wide: at most four, each
// the longest prefix that fits; a fourth line with text still left is cut so
// that it fits together with "...", which ends it.
std::vector<CString> BreakBalloonText(HDC dc, const CString& text, int width);

class COrbPopupTheme : public CXTPPopupThemeMSN {
 public:
  // The font is the pop-up manager's, not owned.
  COrbPopupTheme(HFONT font, CString text, float scale) : m_font(font), m_text(std::move(text)), m_scale(scale) {}
  void DrawBackground(CDC* dc, CXTPPopupControl* control, const RECT& client) override;

  HFONT m_font;
  CString m_text;
  float m_scale;
};
