// GDI+ images from files and streams: the formats taken and refused, frames
// and delays of a GIF, drawing with attributes, thumbnails and PNG output.
#include <gtest/gtest.h>
#include <cairo.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "testsupport/TempDir.h"
#include "Platform/Gdi/tests/SolidPng.h"
#include "Platform/GdiPlus/tests/TwoFrameGif.h"
#include "Platform/Gdi.h"
#include "Platform/GdiPlus.h"
#include "Platform/Shell/Stream.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"

using namespace Gdiplus;

namespace {

using Bytes = std::vector<unsigned char>;

// A PNG of w x h: opaque magenta on the left half, opaque red on the right,
// a half-transparent blue bottom row.
Bytes MakePng(int w, int h) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 0, 1);
  cairo_rectangle(cr, 0, 0, w / 2, h);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 0, 0);
  // The right half takes w - w / 2 columns, so an odd width leaves no gap: for 5 the halves are 2
  // and 3.
  cairo_rectangle(cr, w / 2, 0, w - w / 2, h);
  cairo_fill(cr);
  // SOURCE replaces the pixels including their alpha. The default operator would blend the blue
  // over the opaque halves and leave the bottom row opaque.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 1, 0.5);
  cairo_rectangle(cr, 0, h - 1, w, 1);
  cairo_fill(cr);
  cairo_destroy(cr);
  const std::string png = Platform::Testing::PngBytes(s);
  cairo_surface_destroy(s);
  return Bytes(png.begin(), png.end());
}

// Delays are in hundredths of a second. The helper stores only the low byte of each, so they must
// stay within 0 to 255.
Bytes MakeGif(int delay1, int delay2) { return Platform::Testing::TwoFrameGif(delay1, delay2); }

// A 2 x 2 24-bit BMP, green.
Bytes MakeBmp() {
  // 54 bytes are the 14-byte file header and the 40-byte info header. A row of two 3-byte pixels
  // is 6 bytes, padded to a multiple of four, so two rows take 16.
  Bytes b(54 + 16, 0);
  // BMP numbers are little-endian: 54 is written as 0x36, 0, 0, 0.
  auto put32 = [&](std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, static_cast<uint32_t>(b.size()));
  // In order: the offset of the pixels, the size of the info header, then width and height. One
  // plane and 24 bits per pixel follow as 16-bit fields whose high bytes stay zero.
  put32(10, 54);
  put32(14, 40);
  put32(18, 2);
  put32(22, 2);
  b[26] = 1;
  b[28] = 24;
  // Pixels are stored blue, green, red, so + 1 is the green byte. The last one set is at 54 + 8 +
  // 3 + 1 = 66.
  for (int row = 0; row < 2; ++row)
    for (int x = 0; x < 2; ++x) b[54 + row * 8 + x * 3 + 1] = 255;
  return b;
}

// Gives each test a folder of its own, as gtest builds a new fixture object for every test.
class ImageFiles : public ::testing::Test {
 protected:
  std::u16string Write(const std::string& name, const Bytes& bytes) {
    const std::string path = m_folder.Path() + "/" + name;
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before a test opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The image classes take the program's UTF-16 paths, so the native path is converted back.
    return Platform::FromNativePath(path);
  }
  testsupport::TempDir m_folder{"kd-images"};
};

}  // namespace

// Runs each sample through both ways of loading, file and stream, and expects the same status and
// width. The bytes decide the format, not the file's extension.
TEST_F(ImageFiles, OnlyTheSixFormatsDecodeAndAFailureIsReadOnce) {
  const Bytes png = MakePng(8, 6);
  struct Case {
    std::string name;
    Bytes bytes;
    Status status;
    UINT width;
  };
  const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"><rect width="4" height="4"/></svg>)";
  const std::string xpm = "/* XPM */\nstatic char *x[] = {\"1 1 1 1\", \"a c #FF0000\", \"a\"};\n";
  // Half a PNG still has its signature, so it is recognised and fails in decoding with
  // OutOfMemory. Bytes that match no accepted format, including none at all, give
  // UnknownImageFormat. A failed image reports width 0.
  const Case cases[] = {
      {"a.png", png, Ok, 8},
      {"a.gif", MakeGif(10, 20), Ok, 2},
      {"a.bmp", MakeBmp(), Ok, 2},
      {"damaged.png", Bytes(png.begin(), png.begin() + png.size() / 2), OutOfMemory, 0},
      {"picture.png", Bytes(svg.begin(), svg.end()), UnknownImageFormat, 0},  // SVG under a PNG name
      {"picture.xpm", Bytes(xpm.begin(), xpm.end()), UnknownImageFormat, 0},
      {"empty.png", Bytes{}, UnknownImageFormat, 0},
  };
  for (const Case& c : cases) {
    const std::u16string path = Write(c.name, c.bytes);
    Image fromFile(path.c_str());
    EXPECT_EQ(fromFile.GetLastStatus(), c.status) << c.name;
    EXPECT_EQ(fromFile.GetLastStatus(), Ok) << c.name;  // read once, then cleared
    EXPECT_EQ(fromFile.GetWidth(), c.width) << c.name;

    IStream* stream = SHCreateMemStream(c.bytes.data(), static_cast<UINT>(c.bytes.size()));
    Bitmap fromStream(stream);
    // The test gives up its reference before it asks anything, so the bitmap has to manage without
    // it.
    stream->Release();
    EXPECT_EQ(fromStream.GetLastStatus(), c.status) << c.name;
    EXPECT_EQ(fromStream.GetWidth(), c.width) << c.name;
  }
  // A path that does not exist has its own status, distinct from a file that cannot be decoded.
  Image missing(u"C:\\no\\such\\image.png");
  EXPECT_EQ(missing.GetLastStatus(), FileNotFound);
}

TEST_F(ImageFiles, GifFramesAndTheirDelays) {
  const std::u16string path = Write("anim.gif", MakeGif(10, 20));
  Bitmap image(path.c_str());
  ASSERT_EQ(image.GetLastStatus(), Ok);
  // An animated GIF has one frame dimension, time; its GUID is then passed to the calls that count
  // and select frames.
  ASSERT_EQ(image.GetFrameDimensionsCount(), 1u);
  GUID dimension;
  ASSERT_EQ(image.GetFrameDimensionsList(&dimension, 1), Ok);
  EXPECT_EQ(std::memcmp(&dimension, &FrameDimensionTime, sizeof(GUID)), 0);
  EXPECT_EQ(image.GetFrameCount(&dimension), 2u);

  // The size covers the PropertyItem and the value bytes behind it, hence more than the struct
  // alone. The caller supplies one block for both, and item->value is usable only while that block
  // lives.
  const UINT size = image.GetPropertyItemSize(PropertyTagFrameDelay);
  ASSERT_GT(size, sizeof(PropertyItem));
  std::vector<unsigned char> block(size);
  auto* item = reinterpret_cast<PropertyItem*>(block.data());
  ASSERT_EQ(image.GetPropertyItem(PropertyTagFrameDelay, size, item), Ok);
  // One LONG for each frame, in frame order: the 10 and 20 given to MakeGif.
  ASSERT_EQ(item->length, 2 * sizeof(LONG));
  EXPECT_EQ(static_cast<LONG*>(item->value)[0], 10);
  EXPECT_EQ(static_cast<LONG*>(item->value)[1], 20);

  Color first, second;
  image.GetPixel(0, 0, &first);
  // GetPixel reads the active frame, which is frame 0 after loading, so the same pixel goes from
  // black to white.
  ASSERT_EQ(image.SelectActiveFrame(&dimension, 1), Ok);
  image.GetPixel(0, 0, &second);
  EXPECT_EQ(first.GetValue(), 0xFF000000u);
  EXPECT_EQ(second.GetValue(), 0xFFFFFFFFu);
  // Frame indexes start at 0, so with two frames 2 is the first one out of range.
  EXPECT_EQ(image.SelectActiveFrame(&dimension, 2), InvalidParameter);

  // A still image has one page and no delays.
  Bitmap still(Write("still.png", MakePng(4, 4)).c_str());
  still.GetFrameDimensionsList(&dimension, 1);
  EXPECT_EQ(std::memcmp(&dimension, &FrameDimensionPage, sizeof(GUID)), 0);
  // A size of 0 signals the failure, and the reason is left in the status that the next line
  // reads.
  EXPECT_EQ(still.GetPropertyItemSize(PropertyTagFrameDelay), 0u);
  EXPECT_EQ(still.GetLastStatus(), PropertyNotFound);
}

TEST_F(ImageFiles, OpacityHalvesAlphaAndTheMagentaKeyIsTransparent) {
  Bitmap source(Write("keyed.png", MakePng(8, 6)).c_str());
  ASSERT_EQ(source.GetLastStatus(), Ok);

  // The braces zero all 25 cells; ones on the diagonal then make the identity, which changes
  // nothing. Cell [3][3] alone scales alpha.
  ColorMatrix half{};
  for (int i = 0; i < 5; ++i) half.m[i][i] = 1;
  half.m[3][3] = 0.5f;
  // Opaque magenta, the left half of the sample, is mapped to a fully clear colour, so the
  // background shows through there.
  const ColorMap key{Color(255, 255, 0, 255), Color(0, 0, 0, 0)};
  struct Case {
    bool keyed;
    bool halved;
    ARGB magenta, red, blue;  // what lands at (0,0), (7,0) and (7,5) on white
  };
  // On white, blue at alpha 0.5 leaves 255 * 0.5 = 127 (7F) in red and green. Halved to 0.25 it
  // leaves 255 * 0.75 = 191 (BF). Opaque red halved leaves 7F in green and blue. Keyed magenta
  // shows plain white, with or without the matrix.
  const Case cases[] = {
      {false, false, 0xFFFF00FF, 0xFFFF0000, 0xFF7F7FFF},
      {true, false, 0xFFFFFFFF, 0xFFFF0000, 0xFF7F7FFF},
      {false, true, 0xFFFF7FFF, 0xFFFF7F7F, 0xFFBFBFFF},
      {true, true, 0xFFFFFFFF, 0xFFFF7F7F, 0xFFBFBFFF},
  };
  for (const Case& c : cases) {
    // The target has the source's size, so pixels map one to one and no interpolation mixes
    // neighbouring colours.
    Bitmap target(8, 6);
    Graphics g(&target);
    g.Clear(Color(255, 255, 255, 255));
    ImageAttributes attributes;
    if (c.keyed) attributes.SetRemapTable(1, &key);
    if (c.halved) attributes.SetColorMatrix(&half);
    // The plain case passes no attributes at all, so drawing without them is covered too.
    ASSERT_EQ(g.DrawImage(&source, Rect(0, 0, 8, 6), 0, 0, 8, 6, UnitPixel,
                          c.keyed || c.halved ? &attributes : nullptr),
              Ok);
    Color at;
    // Compares the four channels one by one and allows a difference of 2, since premultiplying and
    // blending round. Comparing the whole numbers would let a small change in alpha look huge.
    auto near = [](ARGB a, ARGB b) {
      for (int shift = 0; shift < 32; shift += 8)
        if (std::abs(static_cast<int>((a >> shift) & 255) - static_cast<int>((b >> shift) & 255)) > 2) return false;
      return true;
    };
    target.GetPixel(0, 0, &at);
    EXPECT_PRED2(near, at.GetValue(), c.magenta) << c.keyed << c.halved;
    target.GetPixel(7, 0, &at);
    EXPECT_PRED2(near, at.GetValue(), c.red) << c.keyed << c.halved;
    target.GetPixel(7, 5, &at);
    EXPECT_PRED2(near, at.GetValue(), c.blue) << c.keyed << c.halved;
  }

  // On a transparent bitmap the matrix halves the alpha itself.
  Bitmap clear(8, 6);
  Graphics g(&clear);
  ImageAttributes attributes;
  attributes.SetColorMatrix(&half);
  g.DrawImage(&source, Rect(0, 0, 8, 6), 0, 0, 8, 6, UnitPixel, &attributes);
  Color at;
  clear.GetPixel(7, 0, &at);
  // Red is opaque: 255 * 0.5 is about 128. The blue row already has alpha 0.5, so 255 * 0.25 is
  // about 64.
  EXPECT_NEAR(at.GetA(), 128, 1);
  clear.GetPixel(7, 5, &at);
  EXPECT_NEAR(at.GetA(), 64, 1);
}

// Takes an image through stream, thumbnail, encoder and a second stream, then decodes the result
// again.
TEST_F(ImageFiles, ThumbnailSavedAsPngDecodesAtItsSize) {
  const Bytes png = MakePng(512, 300);
  IStream* in = SHCreateMemStream(png.data(), static_cast<UINT>(png.size()));
  Image image(in);
  in->Release();
  ASSERT_EQ(image.GetLastStatus(), Ok);
  ASSERT_EQ(image.GetWidth(), 512u);

  // The first call tells the number of encoders and the bytes needed. The block is larger than the
  // array alone because the strings its entries point to live in it as well.
  UINT count = 0, size = 0;
  ASSERT_EQ(GetImageEncodersSize(&count, &size), Ok);
  std::vector<unsigned char> block(size);
  auto* encoders = reinterpret_cast<ImageCodecInfo*>(block.data());
  ASSERT_EQ(GetImageEncoders(count, size, encoders), Ok);
  // Points into the block, which therefore has to stay alive until Save has used the identifier.
  const CLSID* png_encoder = nullptr;
  for (UINT i = 0; i < count; ++i)
    if (std::u16string(encoders[i].MimeType) == u"image/png") png_encoder = &encoders[i].Clsid;
  ASSERT_NE(png_encoder, nullptr);

  // 436 x 256 keeps the proportions of 512 x 300: 256 * 512 / 300 = 436.9, cut to 436. The caller
  // owns the returned image and deletes it.
  Image* thumbnail = image.GetThumbnailImage(436, 256);
  ASSERT_NE(thumbnail, nullptr);
  IStream* out = nullptr;
  // A null handle lets the stream allocate its memory, and TRUE frees that memory with the last
  // Release.
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &out), S_OK);
  ASSERT_EQ(thumbnail->Save(out, png_encoder), Ok);
  delete thumbnail;

  LARGE_INTEGER start{};
  // Saving leaves the position at the end of the data; without the rewind the decoder would find
  // nothing to read.
  out->Seek(start, STREAM_SEEK_SET, nullptr);
  Image back(out);
  out->Release();
  ASSERT_EQ(back.GetLastStatus(), Ok);
  GUID format;
  back.GetRawFormat(&format);
  // Reading the format back shows that the encoder picked by MIME type really wrote PNG.
  EXPECT_EQ(std::memcmp(&format, &ImageFormatPNG, sizeof(GUID)), 0);
  EXPECT_EQ(back.GetWidth(), 436u);
  EXPECT_EQ(back.GetHeight(), 256u);
}

TEST_F(ImageFiles, HbitmapTakesTheBackgroundWhereTheImageIsClear) {
  Bitmap image(4, 4);
  image.SetPixel(1, 1, Color(255, 0, 0, 255));  // opaque blue
  HBITMAP bitmap = nullptr;
  ASSERT_EQ(image.GetHBITMAP(Color(255, 255, 255, 255), &bitmap), Ok);
  BITMAP info;
  // GetObjectW answers the number of bytes it filled in, so the full size means the whole
  // structure is valid.
  ASSERT_EQ(GetObjectW(bitmap, sizeof info, &info), static_cast<int>(sizeof info));
  EXPECT_EQ(info.bmWidth, 4);
  // The bits are directly readable as one DWORD per pixel, top row first. Pixel (1, 1) is at 1 * 4
  // + 1 = 5; with the bottom row first it would be at 9.
  const auto* pixels = static_cast<const DWORD*>(info.bmBits);
  ASSERT_NE(pixels, nullptr);
  // This pixel was never set, so it takes the opaque white background passed to GetHBITMAP.
  EXPECT_EQ(pixels[0], 0xFFFFFFFFu);
  EXPECT_EQ(pixels[5], 0xFF0000FFu);
  DeleteObject(bitmap);
}

TEST_F(ImageFiles, FromHbitmapCopiesTheColoursOpaque) {
  Bitmap image(3, 2);
  image.SetPixel(2, 1, Color(255, 0, 200, 0));  // opaque green; the rest clear
  HBITMAP bitmap = nullptr;
  ASSERT_EQ(image.GetHBITMAP(Color(0, 0, 0, 0), &bitmap), Ok);  // a clear background
  // Null stands for no palette. The returned bitmap belongs to the caller, who deletes it.
  Bitmap* copy = Bitmap::FromHBITMAP(bitmap, nullptr);
  DeleteObject(bitmap);  // the copy keeps its own pixels
  ASSERT_EQ(copy->GetLastStatus(), Ok);
  EXPECT_EQ(copy->GetWidth(), 3u);
  EXPECT_EQ(copy->GetHeight(), 2u);
  Color color;
  ASSERT_EQ(copy->GetPixel(2, 1, &color), Ok);
  // The green value 200 is 0xC8, so colour is kept exactly and alpha is full.
  EXPECT_EQ(color.GetValue(), 0xFF00C800u);
  ASSERT_EQ(copy->GetPixel(0, 0, &color), Ok);
  EXPECT_EQ(color.GetValue(), 0xFF000000u);  // clear became opaque black
  delete copy;

  // The cast picks the handle constructor. A null handle still gives a usable object, with the
  // failure in its status and no size.
  Bitmap none(static_cast<HBITMAP>(nullptr), nullptr);
  EXPECT_EQ(none.GetLastStatus(), InvalidParameter);
  EXPECT_EQ(none.GetWidth(), 0u);
}
