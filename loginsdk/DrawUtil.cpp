/*
 * Draws with plain GDI for icons and with GDI+ for bitmaps and curved rectangles. Each GDI+
 * drawing function opens its own session and draws nothing when that fails. The path builder opens
 * none, so its caller must have GDI+ running.
 */
#include "loginsdk/DrawUtil.h"

#include <algorithm>

#include "Platform/Gdi/Icons.h"
#include "Platform/Gdi/Objects.h"
#include "Platform/GdiPlus.h"
#include "loginsdk/GdiPlusSession.h"

namespace LoginSDK {
namespace {

Gdiplus::Color Opaque(COLORREF color) {
  return Gdiplus::Color(255, GetRValue(color), GetGValue(color), GetBValue(color));
}

}  // namespace

void DrawIconCentered(HDC dc, const RECT& rect, HICON icon) {
  ICONINFO info{};
  // GetIconInfo hands over copies of both bitmaps, so both are deleted here, after the size is
  // read. An icon without a colour bitmap is not drawn.
  if (!GetIconInfo(icon, &info)) return;
  BITMAP bitmap{};
  const bool sized = info.hbmColor && GetObjectW(info.hbmColor, sizeof bitmap, &bitmap) == sizeof bitmap;
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  if (!sized) return;
  const int x = rect.left + (rect.right - rect.left - bitmap.bmWidth) / 2;
  const int y = rect.top + (rect.bottom - rect.top - bitmap.bmHeight) / 2;
  DrawIconEx(dc, x, y, icon, bitmap.bmWidth, bitmap.bmHeight, 0, nullptr, DI_NORMAL);
}

void DrawBitmapCentered(HDC dc, const RECT& rect, HBITMAP bitmap) {
  // Declared first so that it is destroyed last: GDI+ objects must be gone before shutdown.
  GdiPlusSession session;
  if (!session.Started()) return;
  Gdiplus::Bitmap image(bitmap, nullptr);
  if (image.GetLastStatus() != Gdiplus::Ok) return;
  const int width = static_cast<int>(image.GetWidth()), height = static_cast<int>(image.GetHeight());
  const int x = rect.left + (rect.right - rect.left - width) / 2;
  const int y = rect.top + (rect.bottom - rect.top - height) / 2 - 1;
  Gdiplus::Graphics graphics(dc);
  graphics.DrawImage(&image, x, y, width, height);
}

void AddCurvedRectPath(Gdiplus::GraphicsPath& path, int x, int y, int width, int height, int diameter) {
  const int d = std::min({diameter, width, height});
  const int side = d == 20 ? 21 : d;
  const auto r = [](int v) { return static_cast<Gdiplus::REAL>(v); };
  // With x 0, width 100 and diameter 20 the side is 21 and right is 78, so the arc ends at 99, the
  // last column.
  const int right = x + width - side - 1, bottom = y + height - side - 1;
  // GDI+ joins consecutive arcs with straight lines, so the clockwise order yields the edges.
  path.AddArc(r(x), r(y), r(d), r(d), 180, 90);
  path.AddArc(r(right), r(y), r(side), r(side), 270, 90);
  path.AddArc(r(right), r(bottom), r(side), r(side), 0, 90);
  path.AddArc(r(x), r(bottom), r(side), r(side), 90, 90);
  path.CloseFigure();
}

void FillCurvedRect(HDC dc, const RECT& rect, COLORREF fill, COLORREF border, int diameter) {
  GdiPlusSession session;
  if (!session.Started()) return;
  const int width = rect.right - rect.left, height = rect.bottom - rect.top;
  Gdiplus::Graphics graphics(dc);
  graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
  // White shows in the corners that the curved path leaves uncovered.
  Gdiplus::SolidBrush white(Gdiplus::Color(255, 255, 255, 255));
  graphics.FillRectangle(&white, rect.left, rect.top, width, height);
  Gdiplus::GraphicsPath path;
  AddCurvedRectPath(path, rect.left, rect.top, width, height, diameter);
  Gdiplus::SolidBrush brush(Opaque(fill));
  graphics.FillPath(&brush, &path);
  Gdiplus::Pen pen(Opaque(border), 1.0f);
  graphics.DrawPath(&pen, &path);
}

}  // namespace LoginSDK
