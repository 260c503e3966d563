// Part sizes of the visual-style themes. The themes have fixed metrics at
// 96 DPI; the caller scales them.
#pragma once

#include "Platform/Gdi/GdiTypes.h"
#include "Platform/Gdi/ThemeText.h"

#define WP_CAPTION 1
#define CS_ACTIVE 1
#define CS_INACTIVE 2

enum THEMESIZE { TS_MIN = 0, TS_TRUE = 1, TS_DRAW = 2 };

// WP_CAPTION of "WINDOW": 23 pixels high, no width of its own. Other parts
// answer E_INVALIDARG.
HRESULT GetThemePartSize(HTHEME theme, HDC dc, int partId, int stateId, LPCRECT rect, THEMESIZE kind, SIZE* size);
