// A plain button that owns one font; the class library's handling as it is.
#pragma once

#include "Platform/MFC/Button.h"
#include "Platform/MFC/GdiObject.h"

class COrbButton : public CButton {
  DECLARE_DYNAMIC(COrbButton)
 public:
  void DrawItem(LPDRAWITEMSTRUCT item) override {}

  CFont m_font;
};
