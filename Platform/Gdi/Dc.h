// Device contexts: of windows (client area or whole window), of painting,
// and in memory; their selected objects, colours, origins and clipping.
//
// A window's pixels live on its top-level window's surface (the back end
// shows them); a DC of a child draws into the child's part of it and, for a
// WS_CLIPCHILDREN window, leaves its visible children alone. Only the
// MM_TEXT map mode exists.
#pragma once

#include "Platform/Gdi/GdiTypes.h"

HDC GetDC(HWND window);
HDC GetWindowDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
// Takes the update region: the DC is clipped to it (rcPaint), and
// WM_ERASEBKGND goes to the window first when an erase was asked for.
HDC BeginPaint(HWND window, LPPAINTSTRUCT paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);
HWND WindowFromDC(HDC dc);

HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
// Answers the state's number (from 1), 0 on failure; RestoreDC takes a
// number or -1 for the last state.
int SaveDC(HDC dc);
BOOL RestoreDC(HDC dc, int savedDc);

// Pens, brushes, fonts and (memory DCs only) bitmaps; answers the object
// it replaced, null on failure.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
HGDIOBJ GetCurrentObject(HDC dc, UINT type);

COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF GetTextColor(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF color);
COLORREF GetBkColor(HDC dc);
int SetBkMode(HDC dc, int mode);
int GetBkMode(HDC dc);
UINT SetTextAlign(HDC dc, UINT align);
int SetStretchBltMode(HDC dc, int mode);
int SetMapMode(HDC dc, int mode);
int GetMapMode(HDC dc);
BOOL SetWindowOrgEx(HDC dc, int x, int y, LPPOINT previous);
BOOL GetWindowOrgEx(HDC dc, LPPOINT origin);
BOOL SetViewportOrgEx(HDC dc, int x, int y, LPPOINT previous);
BOOL GetViewportOrgEx(HDC dc, LPPOINT origin);
BOOL OffsetViewportOrgEx(HDC dc, int dx, int dy, LPPOINT previous);
// Extents mean nothing in MM_TEXT; they are accepted.
BOOL SetWindowExtEx(HDC dc, int x, int y, LPSIZE previous);
BOOL SetViewportExtEx(HDC dc, int x, int y, LPSIZE previous);
BOOL LPtoDP(HDC dc, LPPOINT points, int count);
BOOL DPtoLP(HDC dc, LPPOINT points, int count);
BOOL MoveToEx(HDC dc, int x, int y, LPPOINT previous);

// Clipping, in logical coordinates; the results are NULLREGION,
// SIMPLEREGION or COMPLEXREGION, 0 on failure.
int ExcludeClipRect(HDC dc, int left, int top, int right, int bottom);
int IntersectClipRect(HDC dc, int left, int top, int right, int bottom);
// Only a null region, which removes the clipping.
int SelectClipRgn(HDC dc, HRGN region);
int GetClipBox(HDC dc, LPRECT rect);

// HORZRES, VERTRES (the screen), BITSPIXEL (32), LOGPIXELSX and LOGPIXELSY.
int GetDeviceCaps(HDC dc, int index);
