// Text in a visual-style theme: the themes have fixed metrics, and the text
// is drawn as DrawTextExW draws it, in the DTTOPTS colour when one is set.
#pragma once

#include "Platform/Gdi/GdiTypes.h"

using HTHEME = HANDLE;

#define DTT_TEXTCOLOR 0x00000001u
#define DTT_CALCRECT 0x00000200u

struct DTTOPTS {
  DWORD dwSize;
  DWORD dwFlags;
  COLORREF crText;
  COLORREF crBorder;
  COLORREF crShadow;
  int iTextShadowType;
  POINT ptShadowOffset;
  int iBorderSize;
  int iFontPropId;
  int iColorPropId;
  int iStateId;
  BOOL fApplyOverlay;
  int iGlowSize;
  void* pfnDrawTextCallback;
  LPARAM lParam;
};

// Any class list ("WINDOW", ...) opens a theme; CloseThemeData frees it.
HTHEME OpenThemeData(HWND window, LPCWSTR classList);
HRESULT CloseThemeData(HTHEME theme);
HRESULT DrawThemeTextEx(HTHEME theme, HDC dc, int partId, int stateId, LPCWSTR text, int length, DWORD flags,
                        LPRECT rect, const DTTOPTS* options);
