// The UI fonts: the face of every own font and its fallback, font creation
// and the height of a line.
#pragma once

#include "Platform/MFC/CString.h"
#include "Platform/MFC/GdiObject.h"

extern const CString g_strUIFontFace;        // "Pretendard"
extern const CString g_strFallbackFontFace;  // "맑은 고딕"

// Replaces the font's GDI font by one of the height (cell height in pixels),
// weight and face, ClearType quality; the fallback face when the face gives
// none. Fails with both faces: the font stays empty.
void CreateUIFontEx(CFont& font, int height, int weight, BOOL underline, LPCTSTR face);
void CreateUIFont(CFont& font, int height, int weight, LPCTSTR face);

// The height that DrawTextEx measures for "Ky" in the font; 0 for null.
int GetFontTextHeight(CFont* font);
