// GDI objects: pens, solid brushes, fonts, bitmaps and DIB sections, the
// stock objects and the system colours.
#pragma once

#include "Platform/Gdi/GdiTypes.h"

// Solid and null pens; a width of 0 draws one pixel wide.
HPEN CreatePen(int style, int width, COLORREF color);
HBRUSH CreateSolidBrush(COLORREF color);
// BS_SOLID and BS_NULL.
HBRUSH CreateBrushIndirect(const LOGBRUSH* brush);
// Never fails for a face the fonts lack: the font configuration falls back
// onto the installed faces. Null only for a null record.
HFONT CreateFontIndirectW(const LOGFONTW* font);
HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, LPCWSTR faceName);
// A bitmap of the display's format (32 bits, no alpha), cleared to black.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
// Top-down (negative biHeight) 32-bit BI_RGB sections only; *bits receives
// the rows, top row first, four bytes B, G, R, A a pixel with the colour
// premultiplied by the alpha.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset);
BOOL GdiFlush();

HGDIOBJ GetStockObject(int index);
// Fails (ERROR_BUSY in the last error) for an object still selected into a
// DC; stock objects are left alone and answer TRUE.
BOOL DeleteObject(HGDIOBJ object);
int GetObjectW(HGDIOBJ object, int size, LPVOID buffer);
DWORD GetObjectType(HGDIOBJ object);

// Fixed colours of a light desktop theme.
DWORD GetSysColor(int index);
HBRUSH GetSysColorBrush(int index);
