// GDI+ drawing: strings in their layout rectangle, paths, and graphics on a
// DC.
#include <gtest/gtest.h>

#include "Platform/Gdi.h"
#include "Platform/Gdi/Capture.h"
#include "Platform/GdiPlus.h"

using namespace Gdiplus;

namespace {

// Pixels of the bitmap inside the rectangle whose colour is not white.
int Inked(Bitmap& bitmap, int left, int top, int right, int bottom) {
  int count = 0;
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) {
      Color c;
      bitmap.GetPixel(x, y, &c);
      // The whole ARGB value is compared, so a pixel that is white but not fully opaque counts as
      // well; the bitmap must first be cleared to opaque white. The right and bottom edges are
      // exclusive.
      count += c.GetValue() != 0xFFFFFFFFu;
    }
  return count;
}

}  // namespace

TEST(GdiPlusText, MeasureAndDrawStayInTheLayout) {
  Bitmap bitmap(300, 80);
  Graphics g(&bitmap);
  g.Clear(Color(255, 255, 255, 255));
  // UnitPixel makes 14 the em size in pixels, so the limits below do not depend on the resolution.
  Font font(u"Pretendard", 14, FontStyleRegular, UnitPixel);
  ASSERT_EQ(font.GetLastStatus(), Ok);
  SolidBrush black(Color(255, 0, 0, 0));
  const std::u16string text = u"확인 — a long folder name that will not fit";

  // Measured from a point, the text has no width limit. A width over 200 proves that it cannot fit
  // the 120 pixel box used next.
  RectF whole;
  ASSERT_EQ(g.MeasureString(text.c_str(), -1, &font, PointF(0, 0), nullptr, &whole), Ok);
  EXPECT_GT(whole.Width, 200);
  EXPECT_GE(whole.Height, 14);

  // Without wrapping the text stays on one line, so trimming has to shorten it; the line alignment
  // centres that line vertically.
  StringFormat format;
  format.SetFormatFlags(StringFormatFlagsNoWrap);
  format.SetTrimming(StringTrimmingEllipsisCharacter);
  format.SetLineAlignment(StringAlignmentCenter);
  // The box covers x from 10 to 130 and y from 10 to 40, the edges used in the ink counts below.
  const RectF box(10, 10, 120, 30);
  RectF measured;
  g.MeasureString(text.c_str(), -1, &font, box, &format, &measured);
  EXPECT_LE(measured.Width, 120);
  ASSERT_EQ(g.DrawString(text.c_str(), -1, &font, box, &format, &black), Ok);
  EXPECT_GT(Inked(bitmap, 10, 10, 130, 40), 50);
  // Nothing may be drawn right of the box or, in the next check, below it.
  EXPECT_EQ(Inked(bitmap, 130, 0, 300, 80), 0);
  EXPECT_EQ(Inked(bitmap, 0, 40, 300, 80), 0);

  // Wrapping at the width gives more lines than one.
  INT lines = 0;
  // A layout height of 0 sets no limit on height, so the line count depends on the width of 120
  // alone.
  g.MeasureString(text.c_str(), -1, &font, RectF(0, 0, 120, 0), nullptr, &measured, nullptr, &lines);
  EXPECT_GT(lines, 1);
}

TEST(GdiPlusText, FamiliesOfACollectionAndUnknownFaces) {
  PrivateFontCollection collection;
  EXPECT_EQ(collection.AddFontFile(u"C:\\no\\such\\font.ttf"), FileNotFound);
  EXPECT_EQ(collection.GetFamilyCount(), 0);
  // With a collection given, the lookup stays inside it. It is empty after the failed add, so the
  // face is not replaced by an installed one.
  FontFamily missing(u"Pretendard", &collection);
  EXPECT_FALSE(missing.IsAvailable());
  EXPECT_EQ(missing.GetLastStatus(), FontFamilyNotFound);
  // Without a collection any face maps onto an installed one.
  FontFamily mapped(u"Pretendard");
  EXPECT_TRUE(mapped.IsAvailable());
}

TEST(GdiPlusPaths, RoundedRectangleFillsInsideItsCorners) {
  Bitmap bitmap(40, 40);
  Graphics g(&bitmap);
  g.Clear(Color(255, 255, 255, 255));
  g.SetSmoothingMode(SmoothingModeHighQuality);
  GraphicsPath path;
  // The arcs take the box of a full circle, so 16 is the diameter and the corner radius is 8.
  const REAL d = 16;
  // Angles run clockwise from the positive x axis: 180 plus a sweep of 90 is the top left corner.
  // Each later arc is joined to the previous end by a straight line, so the order goes round the
  // shape, and closing adds the left edge.
  path.AddArc(0, 0, d, d, 180, 90);
  path.AddArc(40 - d, 0, d, d, 270, 90);
  path.AddArc(40 - d, 40 - d, d, d, 0, 90);
  path.AddArc(0, 40 - d, d, d, 90, 90);
  path.CloseFigure();
  SolidBrush red(Color(255, 255, 0, 0));
  ASSERT_EQ(g.FillPath(&red, &path), Ok);
  Color c;
  // The corner pixel's nearest point to the arc's centre (8, 8) is (1, 1), about 9.9 away. That
  // exceeds the radius 8, so not even smoothing may tint it.
  bitmap.GetPixel(0, 0, &c);
  EXPECT_EQ(c.GetValue(), 0xFFFFFFFFu);  // the corner is cut off
  bitmap.GetPixel(20, 20, &c);
  EXPECT_EQ(c.GetValue(), 0xFFFF0000u);
  bitmap.GetPixel(20, 0, &c);
  EXPECT_EQ(c.GetValue(), 0xFFFF0000u);  // the straight edge is filled
}

TEST(GdiPlusGraphics, OnADcDrawsIntoItsBitmap) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, 20, 20);
  SelectObject(dc, bitmap);
  PatBlt(dc, 0, 0, 20, 20, WHITENESS);
  {
    // The inner scope ends the Graphics before the bitmap is captured and before its DC is
    // deleted.
    Graphics g(dc);
    ASSERT_EQ(g.GetLastStatus(), Ok);
    SolidBrush halfBlack(Color(128, 0, 0, 0));
    g.FillRectangle(&halfBlack, 5, 5, 10, 10);
  }
  Platform::Pixels pixels;
  ASSERT_TRUE(Platform::CaptureBitmap(bitmap, &pixels));
  EXPECT_EQ(pixels.At(0, 0), RGB(255, 255, 255));
  // Black at alpha 128 over white leaves 255 * (1 - 128 / 255) = 127; the tolerance of 1 allows
  // for rounding.
  EXPECT_NEAR(GetRValue(pixels.At(10, 10)), 127, 1);
  // The bitmap is still selected into the DC, and a selected bitmap cannot be deleted, so the DC
  // goes first.
  DeleteDC(dc);
  DeleteObject(bitmap);
}
