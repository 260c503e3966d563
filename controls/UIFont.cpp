/*
 * Creates the UI fonts, trying the wanted face first and the fallback second, and measures their
 * line height on a memory DC.
 */
#include "controls/UIFont.h"

#include "Platform/Gdi.h"
#include "Platform/MFC/Dc.h"

const CString g_strUIFontFace = _T("Pretendard");
const CString g_strFallbackFontFace = _T("맑은 고딕");

void CreateUIFontEx(CFont& font, int height, int weight, BOOL underline, LPCTSTR face) {
  // A CFont must not hold a GDI font when a new one is attached, so the old one goes first;
  // callers must not have it selected in a DC.
  if (font.GetSafeHandle()) font.DeleteObject();
  auto create = [&](LPCTSTR faceName) {
    return font.CreateFont(height, 0, 0, 0, weight, FALSE, static_cast<BYTE>(underline), FALSE, DEFAULT_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, 0, faceName);
  };
  if (!create(face)) create(g_strFallbackFontFace);
}

void CreateUIFont(CFont& font, int height, int weight, LPCTSTR face) { CreateUIFontEx(font, height, weight, FALSE, face); }

int GetFontTextHeight(CFont* font) {
  if (!font || !font->GetSafeHandle()) return 0;
  CDC dc;
  dc.CreateCompatibleDC(nullptr);
  CFont* old = dc.SelectObject(font);
  CRect rect;
  dc.DrawTextEx(CString(_T("Ky")), &rect, DT_CALCRECT, nullptr);
  dc.SelectObject(old);
  return rect.Height();
}
