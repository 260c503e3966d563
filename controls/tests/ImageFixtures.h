// Image files the tests load: PNGs drawn with Cairo, a two-frame GIF and a
// damaged file, in a folder of their own.
#pragma once

#include <cairo.h>

#include <string>
#include <vector>

#include "Platform/Gdi/tests/SolidPng.h"
#include "Platform/GdiPlus/tests/TwoFrameGif.h"
#include "Platform/Gdi/Capture.h"
#include "Platform/MFC/CString.h"
#include "Platform/MFC/Dc.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/TempDir.h"

namespace ctest {

class ImageFixtures {
 public:
  ImageFixtures() {
    Write("red.png", Platform::Testing::SolidPng(8, 6, 1, 0, 0));
    // One colour a button state.
    Write("state-default.png", Platform::Testing::SolidPng(20, 20, 1, 0, 0));
    Write("state-click.png", Platform::Testing::SolidPng(20, 20, 0, 1, 0));
    Write("state-hover.png", Platform::Testing::SolidPng(20, 20, 0, 0, 1));
    Write("state-disable.png", Platform::Testing::SolidPng(20, 20, 0.5, 0.5, 0.5));
    Write("checked-default.png", Platform::Testing::SolidPng(20, 20, 1, 1, 0));
    Write("checked-click.png", Platform::Testing::SolidPng(20, 20, 0, 1, 1));
    Write("blue20.png", Platform::Testing::SolidPng(20, 20, 0, 0, 1));
    Write("translucent.png", Platform::Testing::SolidPng(4, 4, 0, 0, 1, 0.5));
    Write("keyed.png", HalfMagenta());
    const std::vector<unsigned char> gif = Platform::Testing::TwoFrameGif(10, 20);
    Write("anim.gif", std::string(gif.begin(), gif.end()));
    Write("damaged.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDRgarbage", 24));
  }
  // The file's path in the program's form.
  CString Path(const std::string& name) const {
    return CString(Platform::FromNativePath(m_dir.File(name)).c_str());
  }
  const std::string& Folder() const { return m_dir.Path(); }

 private:
  void Write(const std::string& name, const std::string& bytes) { testsupport::WriteFile(m_dir.File(name), bytes); }
  // 10 x 4: opaque magenta on the left half, opaque red on the right.
  static std::string HalfMagenta() {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 10, 4);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 0, 1);
    cairo_rectangle(cr, 0, 0, 5, 4);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_rectangle(cr, 5, 0, 5, 4);
    cairo_fill(cr);
    cairo_destroy(cr);
    std::string out = Platform::Testing::PngBytes(s);
    cairo_surface_destroy(s);
    return out;
  }
  testsupport::TempDir m_dir{"kd-controls"};
};

// A memory DC over a white bitmap of the size, for what an image draws.
class Canvas {
 public:
  Canvas(int width, int height) {
    dc.CreateCompatibleDC(nullptr);
    bitmap.CreateCompatibleBitmap(&dc, width, height);
    old = dc.SelectObject(&bitmap);
    dc.FillSolidRect(0, 0, width, height, RGB(255, 255, 255));
  }
  ~Canvas() { dc.SelectObject(old); }
  Platform::Pixels Read() {
    Platform::Pixels pixels;
    dc.SelectObject(old);
    Platform::CaptureBitmap(bitmap, &pixels);
    dc.SelectObject(&bitmap);
    return pixels;
  }
  CDC dc;
  CBitmap bitmap;
  CBitmap* old = nullptr;
};

}  // namespace ctest
