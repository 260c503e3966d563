// The desktop's parameters: the work area, the icon-title font, and the
// taskbar, which this desktop does not report.
#pragma once

#include "Platform/Gdi/GdiTypes.h"
#include "Platform/Window/Messages.h"

#define SPI_GETICONTITLELOGFONT 0x001Fu
#define SPI_GETWORKAREA 0x0030u

// SPI_GETWORKAREA: the display's work area (RECT), the screen without one; SPI_GETICONTITLELOGFONT: "Segoe UI"
// at 9 points (LOGFONTW). Other actions fail with ERROR_INVALID_PARAMETER.
BOOL SystemParametersInfoW(UINT action, UINT param, PVOID value, UINT winIni);
// The same, with the font's height for the DPI.
BOOL SystemParametersInfoForDpi(UINT action, UINT param, PVOID value, UINT winIni, UINT dpi);

#define ABM_GETTASKBARPOS 0x00000005u
#define ABE_LEFT 0u
#define ABE_TOP 1u
#define ABE_RIGHT 2u
#define ABE_BOTTOM 3u

struct APPBARDATA {
  DWORD cbSize;
  HWND hWnd;
  UINT uCallbackMessage;
  UINT uEdge;
  RECT rc;
  LPARAM lParam;
};
using PAPPBARDATA = APPBARDATA*;

// There is no taskbar to ask: always 0 (failure).
UINT_PTR SHAppBarMessage(DWORD message, PAPPBARDATA data);
