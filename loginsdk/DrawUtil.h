// Drawing helpers of the component's windows and dialogs: icons and bitmaps
// centred in a rectangle, and rectangles with curved corners. Rectangles
// are in pixels.
#pragma once

#include "Platform/Gdi/GdiTypes.h"

namespace Gdiplus {
class GraphicsPath;
}

namespace LoginSDK {

// The icon at the size of its colour bitmap, centred.
void DrawIconCentered(HDC dc, const RECT& rect, HICON icon);
// The bitmap at its own size, centred horizontally and one pixel above the
// vertical centre.
void DrawBitmapCentered(HDC dc, const RECT& rect, HBITMAP bitmap);
// The rectangle filled white, then a curved-corner rectangle filled with
// fill and outlined one pixel wide with border, anti-aliased.
void FillCurvedRect(HDC dc, const RECT& rect, COLORREF fill, COLORREF border, int diameter);

// Four 90-degree corner arcs, closed. The diameter is limited to the width
// and height; the right and bottom arcs end on the last pixel column and
// row. A diameter of 20 draws those three arcs with the side 21.
void AddCurvedRectPath(Gdiplus::GraphicsPath& path, int x, int y, int width, int height, int diameter);

}  // namespace LoginSDK
