// Icons, cursors and bitmaps from files and resources.
#include <gtest/gtest.h>
#include <cairo.h>

#include <fstream>
#include <string>
#include <vector>

#include "Platform/Dialog/Resources.h"
#include "Platform/Gdi.h"
#include "Platform/Gdi/Capture.h"
#include "Platform/Gdi/tests/SolidPng.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/TempDir.h"

namespace {

std::string Png(int size, double r, double g, double b, double a) {
  return Platform::Testing::SolidPng(size, size, r, g, b, a);
}

// A 1 x 1 24-bit BMP of the colour (blue, green, red bytes).
std::string Bmp(unsigned char b, unsigned char g, unsigned char r) {
  // 14 bytes of file header, 40 of info header, 3 of pixel and 1 of padding, as BMP rows are
  // filled up to four bytes.
  std::string bmp(58, '\0');
  // Writes a 32-bit value in place, lowest byte first.
  auto put = [&](std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<char>(v >> (8 * i));
  };
  bmp[0] = 'B';
  bmp[1] = 'M';
  put(2, 58);
  // The pixel data starts after both headers, at 14 + 40 = 54.
  put(10, 54);
  put(14, 40);
  put(18, 1);
  put(22, 1);
  // One plane and 24 bits a pixel. The fields left at 0 include the compression, which means plain
  // pixels.
  bmp[26] = 1;
  bmp[28] = 24;
  bmp[54] = static_cast<char>(b);
  bmp[55] = static_cast<char>(g);
  bmp[56] = static_cast<char>(r);
  return bmp;
}

// An icon file of square one-colour images (32-bit entries with their masks).
std::string Ico(const std::vector<std::pair<int, COLORREF>>& images) {
  // The directory and the image data grow side by side and are joined at the end.
  std::string head, blobs;
  auto put16 = [](std::string& s, uint32_t v) { s += static_cast<char>(v), s += static_cast<char>(v >> 8); };
  auto put32 = [&](std::string& s, uint32_t v) { put16(s, v & 0xFFFF), put16(s, v >> 16); };
  put16(head, 0), put16(head, 1), put16(head, static_cast<uint32_t>(images.size()));
  // Offsets count from the start of the file, so the first image lies behind the 6-byte header and
  // all 16-byte entries: at 54 for three images.
  size_t offset = 6 + 16 * images.size();
  for (const auto& [size, colour] : images) {
    std::string blob;
    // The header gives twice the height, since it counts the colour rows and the mask rows
    // together: 32 for a 16-pixel image.
    put32(blob, 40), put32(blob, size), put32(blob, size * 2), put16(blob, 1), put16(blob, 32);
    // The six remaining fields bring the header from 16 to its 40 bytes.
    for (int i = 0; i < 6; ++i) put32(blob, 0);
    for (int i = 0; i < size * size; ++i) {
      blob += static_cast<char>(GetBValue(colour)), blob += static_cast<char>(GetGValue(colour));
      blob += static_cast<char>(GetRValue(colour)), blob += '\xFF';
    }
    // The mask has one bit a pixel in rows filled up to 32 bits: 64 bytes for size 16, and 2 * 4 *
    // 48 = 384 for size 48. All zero bits mask nothing out.
    blob.append(static_cast<size_t>((size + 31) / 32 * 4 * size), '\0');
    // Width and height have one byte each, and the format writes 256 as 0.
    head += static_cast<char>(size % 256), head += static_cast<char>(size % 256), head += '\0', head += '\0';
    put16(head, 1), put16(head, 32), put32(head, static_cast<uint32_t>(blob.size()));
    put32(head, static_cast<uint32_t>(offset));
    // A 16-pixel image takes 40 + 1024 + 64 = 1128 bytes, so the one after it starts at 54 + 1128
    // = 1182.
    offset += blob.size();
    blobs += blob;
  }
  return head + blobs;
}

class Icons : public ::testing::Test {
 protected:
  std::u16string Write(const std::string& name, const std::string& bytes) {
    const std::string path = m_dir.File(name);
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before its path is handed out.
    std::ofstream(path, std::ios::binary) << bytes;
    return Platform::FromNativePath(path);
  }
  testsupport::TempDir m_dir{"kd-icons"};
};

}  // namespace

TEST_F(Icons, FilesAndResourcesDrawOverTheDc) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP target = CreateCompatibleBitmap(dc, 40, 40);
  SelectObject(dc, target);
  PatBlt(dc, 0, 0, 40, 40, WHITENESS);

  const std::u16string file = Write("half.png", Png(32, 1, 0, 0, 0.5));
  HICON fromFile = static_cast<HICON>(LoadImageW(nullptr, file.c_str(), IMAGE_ICON, 16, 16, LR_LOADFROMFILE));
  ASSERT_NE(fromFile, nullptr);
  // Width and height 0 without DI_DEFAULTSIZE draw the icon in its own size, here the 16 x 16 it
  // was loaded at.
  ASSERT_TRUE(DrawIconEx(dc, 0, 0, fromFile, 0, 0, 0, nullptr, DI_NORMAL));

  // Static, so that the bytes behind the registered pointer stay in place for the rest of the run.
  static const std::string resource = Png(8, 0, 0, 1, 1);
  Platform::AddResource(RT_GROUP_ICON, MAKEINTRESOURCEW(107), resource.data(), static_cast<DWORD>(resource.size()));
  HICON fromResource = LoadIconW(reinterpret_cast<HINSTANCE>(1), MAKEINTRESOURCEW(107));
  ASSERT_NE(fromResource, nullptr);
  ASSERT_TRUE(DrawIcon(dc, 20, 0, fromResource));  // the system icon size, 32

  Platform::Pixels pixels;
  ASSERT_TRUE(Platform::CaptureBitmap(target, &pixels));
  EXPECT_NEAR(GetRValue(pixels.At(15, 15)), 255, 1);
  EXPECT_NEAR(GetGValue(pixels.At(15, 15)), 128, 2);  // half red over white
  EXPECT_EQ(pixels.At(16, 16), RGB(255, 255, 255));   // scaled to 16 x 16
  // The icon starts at x = 20 and is 32 wide, so the 40-pixel bitmap cuts it off: column 39 is the
  // last there is, and row 31 the icon's last.
  EXPECT_EQ(pixels.At(39, 31), RGB(0, 0, 255));
  EXPECT_EQ(pixels.At(39, 32), RGB(255, 255, 255));
  DestroyIcon(fromFile);
  DestroyIcon(fromResource);
  // The target is still selected, so the DC goes first.
  DeleteDC(dc);
  DeleteObject(target);
}

TEST_F(Icons, InfoGivesNewColourAndMaskBitmaps) {
  // Left half opaque green, right half transparent.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 6, 4);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 0, 1, 0);
  cairo_rectangle(cr, 0, 0, 3, 4);
  cairo_fill(cr);
  cairo_destroy(cr);
  const std::string path = m_dir.File("half.png");
  ASSERT_EQ(cairo_surface_write_to_png(s, path.c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(s);
  const std::u16string file = Platform::FromNativePath(path);
  // A size of 0 without LR_DEFAULTSIZE keeps the picture's own 6 x 4.
  HICON icon = static_cast<HICON>(LoadImageW(nullptr, file.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE));
  ASSERT_NE(icon, nullptr);

  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  EXPECT_TRUE(info.fIcon);
  // An icon's hot spot is its centre: 6 / 2 and 4 / 2.
  EXPECT_EQ(info.xHotspot, 3u);
  EXPECT_EQ(info.yHotspot, 2u);
  BITMAP bm{};
  ASSERT_EQ(GetObjectW(info.hbmColor, sizeof bm, &bm), static_cast<int>(sizeof bm));
  EXPECT_EQ(bm.bmWidth, 6);
  EXPECT_EQ(bm.bmHeight, 4);
  Platform::Pixels color, mask;
  ASSERT_TRUE(Platform::CaptureBitmap(info.hbmColor, &color));
  ASSERT_TRUE(Platform::CaptureBitmap(info.hbmMask, &mask));
  EXPECT_EQ(color.At(0, 0), RGB(0, 255, 0));
  EXPECT_EQ(color.AlphaAt(5, 3), 0);
  // The mask is black where the icon covers the background and white where the background shows
  // through.
  EXPECT_EQ(mask.At(0, 0), RGB(0, 0, 0));
  EXPECT_EQ(mask.At(5, 3), RGB(255, 255, 255));

  // Both are the caller's: deleting them leaves the icon drawable.
  EXPECT_TRUE(DeleteObject(info.hbmColor));
  EXPECT_TRUE(DeleteObject(info.hbmMask));
  ICONINFO again{};
  EXPECT_TRUE(GetIconInfo(icon, &again));
  DeleteObject(again.hbmColor);
  DeleteObject(again.hbmMask);
  DestroyIcon(icon);
  EXPECT_FALSE(GetIconInfo(icon, &again));
}

// Of an icon's images the one of the asked size is taken, else the smallest
// larger one, else the largest, scaled.
TEST_F(Icons, TheImageNearestTheAskedSizeIsTaken) {
  // Each size has its own colour, so the middle pixel tells which image was taken.
  static const std::string group = Ico({{16, RGB(255, 0, 0)}, {32, RGB(0, 0, 255)}, {48, RGB(0, 255, 0)}});
  Platform::AddResource(RT_GROUP_ICON, MAKEINTRESOURCEW(7301), group.data(), static_cast<DWORD>(group.size()));
  const std::u16string file = Write("three.ico", group);
  struct Case {
    int size;
    COLORREF expected;
  } cases[] = {{16, RGB(255, 0, 0)}, {20, RGB(0, 0, 255)}, {32, RGB(0, 0, 255)}, {48, RGB(0, 255, 0)},
               {64, RGB(0, 255, 0)}};
  // 20 has no image of its own and takes the blue 32 one, scaled down; 64 is above them all and
  // takes the green 48 one, scaled up. File and resource must choose alike.
  for (const Case& c : cases) {
    for (bool fromFile : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.size << (fromFile ? " from the file" : " from the resource"));
      HICON icon = static_cast<HICON>(
          fromFile ? LoadImageW(nullptr, file.c_str(), IMAGE_ICON, c.size, c.size, LR_LOADFROMFILE)
                   : LoadImageW(nullptr, MAKEINTRESOURCEW(7301), IMAGE_ICON, c.size, c.size, 0));
      ASSERT_NE(icon, nullptr);
      Platform::Pixels pixels;
      ASSERT_TRUE(Platform::CaptureIcon(icon, &pixels));
      EXPECT_EQ(pixels.width, c.size);
      EXPECT_EQ(pixels.At(c.size / 2, c.size / 2), c.expected);
      DestroyIcon(icon);
    }
  }
  // LoadIconW asks for the system's icon size.
  HICON standard = LoadIconW(nullptr, MAKEINTRESOURCEW(7301));
  Platform::Pixels pixels;
  ASSERT_TRUE(Platform::CaptureIcon(standard, &pixels));
  // The system size is 32, which is the blue image.
  EXPECT_EQ(pixels.At(16, 16), RGB(0, 0, 255));
  DestroyIcon(standard);
}

TEST_F(Icons, BitmapsCursorsAndRefusals) {
  const std::u16string bmp = Write("one.bmp", Bmp(10, 20, 30));
  HBITMAP bitmap = static_cast<HBITMAP>(LoadImageW(nullptr, bmp.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
  ASSERT_NE(bitmap, nullptr);
  Platform::Pixels pixels;
  ASSERT_TRUE(Platform::CaptureBitmap(bitmap, &pixels));
  // The file holds blue, green, red, so the bytes 10, 20, 30 come back as red 30, green 20, blue
  // 10.
  EXPECT_EQ(pixels.At(0, 0), RGB(30, 20, 10));
  DeleteObject(bitmap);

  // A PNG is no bitmap file; SVG text is no icon.
  const std::u16string png = Write("not-a.bmp", Png(2, 0, 0, 0, 1));
  // The content decides, not the name: the .bmp ending does not help a PNG, nor .ico the SVG
  // below.
  EXPECT_EQ(LoadImageW(nullptr, png.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), nullptr);
  const std::u16string svg = Write("icon.ico", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
  EXPECT_EQ(LoadImageW(nullptr, svg.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE), nullptr);
  EXPECT_EQ(LoadImageW(nullptr, u"C:\\missing.ico", IMAGE_ICON, 0, 0, LR_LOADFROMFILE), nullptr);

  HCURSOR hand = LoadCursorW(nullptr, IDC_HAND);
  ASSERT_NE(hand, nullptr);
  // Standard cursors are shared: loading one again answers the same handle, and the test destroys
  // none of them.
  EXPECT_EQ(LoadCursorW(nullptr, IDC_HAND), hand);
  EXPECT_EQ(Platform::StandardCursorId(hand), 32649);
  EXPECT_EQ(Platform::StandardCursorId(LoadCursorW(nullptr, IDC_ARROW)), 32512);
  EXPECT_EQ(LoadCursorW(nullptr, MAKEINTRESOURCEW(1234)), nullptr);
}
