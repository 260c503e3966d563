// Filling, shapes, lines and block transfers on a DC, in logical
// coordinates. Rectangles include their left and top edges and leave out
// the right and bottom ones; a line leaves out its end point.
#pragma once

#include "Platform/Gdi/GdiTypes.h"

int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
// PATCOPY (the selected brush), BLACKNESS and WHITENESS.
BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop);
// Outlined with the selected pen, filled with the selected brush.
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
BOOL RoundRect(HDC dc, int left, int top, int right, int bottom, int ellipseWidth, int ellipseHeight);
// From the current position (MoveToEx); the end becomes the current position.
BOOL LineTo(HDC dc, int x, int y);
// SRCCOPY, BLACKNESS and WHITENESS; the colours are copied exactly.
BOOL BitBlt(HDC dc, int x, int y, int width, int height, HDC source, int sx, int sy, DWORD rop);
// SRCCOPY; HALFTONE smooths, the other modes pick the nearest pixels.
BOOL StretchBlt(HDC dc, int x, int y, int width, int height, HDC source, int sx, int sy, int sw, int sh, DWORD rop);
