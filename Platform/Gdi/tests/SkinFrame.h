// Test helper: a skin drawn with GDI over a window's client area, a frame
// of one pixel round the fill and a white caption band inside it.
#pragma once

#include "Platform/Gdi.h"
#include "Platform/Window.h"

namespace Platform::Testing {

inline void PaintSkinFrame(HWND window, HDC dc, COLORREF frame, COLORREF fill, int captionHeight) {
  RECT client;
  GetClientRect(window, &client);
  HPEN pen = CreatePen(PS_SOLID, 1, frame);
  HBRUSH brush = CreateSolidBrush(fill);
  HGDIOBJ oldPen = SelectObject(dc, pen);
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  Rectangle(dc, 0, 0, client.right, client.bottom);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(brush);
  DeleteObject(pen);
  const RECT band{1, 1, client.right - 1, captionHeight - 1};
  FillRect(dc, &band, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
}

}  // namespace Platform::Testing
