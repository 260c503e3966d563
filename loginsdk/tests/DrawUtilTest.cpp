#include <gtest/gtest.h>

#include <cmath>

#include "loginsdk/DrawUtil.h"
#include "loginsdk/tests/ImageFixture.h"
#include "loginsdk/tests/SdkTestSupport.h"

using namespace LoginSDK;

namespace {

constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);

bool Reddish(COLORREF c) { return GetRValue(c) > 128 && GetBValue(c) < 128; }

}  // namespace

TEST(Drawing, IconAndBitmapAreCentred) {
  sdktest::Folder folder;
  const std::u16string png = folder.Windows() + u"green.png";
  ASSERT_TRUE(sdktest::WritePng(png, 10, 6, 0xFF00FF00u));
  HICON icon = static_cast<HICON>(LoadImageW(nullptr, png.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE));
  ASSERT_NE(icon, nullptr);
  Gdiplus::Bitmap red(10, 6);
  {
    Gdiplus::Graphics g(&red);
    g.Clear(Gdiplus::Color(255, 255, 0, 0));
  }
  HBITMAP bitmap = nullptr;
  ASSERT_EQ(red.GetHBITMAP(Gdiplus::Color(255, 255, 255, 255), &bitmap), Gdiplus::Ok);

  sdktest::Canvas canvas(100, 60, kBlack);
  DrawIconCentered(canvas.Dc(), RECT{10, 10, 50, 40}, icon);    // 40 x 30: at (25, 22)
  DrawBitmapCentered(canvas.Dc(), RECT{50, 0, 91, 31}, bitmap);  // 41 x 31: at (65, 12 - 1)
  const Platform::Pixels p = canvas.Pixels();
  // Each block: its corners have its colour, the pixels just outside them not.
  struct Block {
    int x, y, width, height;
    COLORREF color;
  } blocks[] = {{25, 22, 10, 6, RGB(0, 255, 0)}, {65, 11, 10, 6, RGB(255, 0, 0)}};
  for (const Block& b : blocks) {
    const int right = b.x + b.width - 1, bottom = b.y + b.height - 1;
    EXPECT_EQ(p.At(b.x, b.y), b.color) << b.x;
    EXPECT_EQ(p.At(right, bottom), b.color) << b.x;
    EXPECT_EQ(p.At(b.x - 1, b.y), kBlack) << b.x;
    EXPECT_EQ(p.At(b.x, b.y - 1), kBlack) << b.x;
    EXPECT_EQ(p.At(right + 1, bottom), kBlack) << b.x;
    EXPECT_EQ(p.At(right, bottom + 1), kBlack) << b.x;
  }

  // Handles that name nothing draw nothing.
  DrawIconCentered(canvas.Dc(), RECT{0, 0, 100, 60}, nullptr);
  DrawBitmapCentered(canvas.Dc(), RECT{0, 0, 100, 60}, nullptr);
  EXPECT_EQ(canvas.Pixels().At(50, 30), kBlack);
  DestroyIcon(icon);
  DeleteObject(bitmap);
}

TEST(Drawing, CurvedRectIsWhiteOutsideItsCornersAndOutlined) {
  sdktest::Canvas canvas(80, 50, kBlack);
  FillCurvedRect(canvas.Dc(), RECT{5, 5, 65, 45}, RGB(0, 0, 255), RGB(255, 0, 0), 20);  // 60 x 40
  const Platform::Pixels p = canvas.Pixels();
  EXPECT_EQ(p.At(35, 25), RGB(0, 0, 255));  // inside
  EXPECT_EQ(p.At(5, 5), kWhite);            // corners lie outside the curve
  EXPECT_EQ(p.At(64, 5), kWhite);
  EXPECT_EQ(p.At(64, 44), kWhite);
  EXPECT_EQ(p.At(5, 44), kWhite);
  EXPECT_EQ(p.At(4, 25), kBlack);  // nothing outside the rectangle
  EXPECT_EQ(p.At(65, 25), kBlack);
  EXPECT_EQ(p.At(35, 45), kBlack);
  EXPECT_TRUE(Reddish(p.At(35, 5))) << std::hex << p.At(35, 5);  // the border on every side
  EXPECT_TRUE(Reddish(p.At(64, 25))) << std::hex << p.At(64, 25);
  EXPECT_TRUE(Reddish(p.At(35, 44))) << std::hex << p.At(35, 44);
  EXPECT_TRUE(Reddish(p.At(5, 25))) << std::hex << p.At(5, 25);
}

TEST(Drawing, CurvedRectPathKeepsItsOuterEdges) {
  // The right arcs end on the last column, the bottom ones on the last row;
  // the radius of the right and bottom arcs tells their square's side.
  struct Case {
    int diameter;
    float radius;
  } cases[] = {{10, 5}, {19, 9.5f}, {20, 10.5f}, {21, 10.5f}, {500, 20}};  // 500 is limited to the height, 40
  for (const Case& c : cases) {
    Gdiplus::GraphicsPath path;
    AddCurvedRectPath(path, 5, 7, 60, 40, c.diameter);
    const auto& s = path.Segments();
    ASSERT_EQ(s.size(), 9u) << c.diameter;  // move, then arc, line, arc, line, arc, line, arc, close
    const Gdiplus::PointF topRightEnd = s[3].points[2];
    const Gdiplus::PointF bottomRightEnd = s[5].points[2];
    const Gdiplus::PointF bottomLeftEnd = s[7].points[2];
    EXPECT_FLOAT_EQ(topRightEnd.X, 5 + 60 - 1) << c.diameter;
    EXPECT_FLOAT_EQ(topRightEnd.Y, 7 + c.radius) << c.diameter;
    EXPECT_FLOAT_EQ(bottomRightEnd.Y, 7 + 40 - 1) << c.diameter;
    EXPECT_FLOAT_EQ(bottomRightEnd.X, 5 + 60 - 1 - c.radius) << c.diameter;
    EXPECT_FLOAT_EQ(bottomLeftEnd.X, 5) << c.diameter;
    EXPECT_EQ(s[8].kind, Gdiplus::GraphicsPath::Segment::Close);
  }
}
