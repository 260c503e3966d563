// Image files and pixels for the drawing tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Gdi.h"
#include "Platform/Gdi/Capture.h"
#include "Platform/GdiPlus.h"

namespace sdktest {

// A PNG of width x height in one ARGB colour at a program path.
inline bool WritePng(const std::u16string& path, int width, int height, Gdiplus::ARGB argb) {
  Gdiplus::Bitmap image(width, height);
  {
    Gdiplus::Graphics graphics(&image);
    graphics.Clear(Gdiplus::Color(argb));
  }
  UINT count = 0, size = 0;
  if (Gdiplus::GetImageEncodersSize(&count, &size) != Gdiplus::Ok) return false;
  std::vector<unsigned char> block(size);
  auto* encoders = reinterpret_cast<Gdiplus::ImageCodecInfo*>(block.data());
  if (Gdiplus::GetImageEncoders(count, size, encoders) != Gdiplus::Ok) return false;
  for (UINT i = 0; i < count; ++i) {
    if (std::u16string(encoders[i].MimeType) == u"image/png")
      return image.Save(path.c_str(), &encoders[i].Clsid) == Gdiplus::Ok;
  }
  return false;
}

// A memory DC over a width x height bitmap filled with one colour.
class Canvas {
 public:
  Canvas(int width, int height, COLORREF background) {
    m_dc = CreateCompatibleDC(nullptr);
    m_bitmap = CreateCompatibleBitmap(m_dc, width, height);
    m_old = SelectObject(m_dc, m_bitmap);
    HBRUSH brush = CreateSolidBrush(background);
    RECT all{0, 0, width, height};
    FillRect(m_dc, &all, brush);
    DeleteObject(brush);
  }
  ~Canvas() {
    SelectObject(m_dc, m_old);
    DeleteDC(m_dc);
    DeleteObject(m_bitmap);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  HDC Dc() const { return m_dc; }
  Platform::Pixels Pixels() const {
    Platform::Pixels pixels;
    EXPECT_TRUE(Platform::CaptureBitmap(m_bitmap, &pixels));
    return pixels;
  }

 private:
  HDC m_dc = nullptr;
  HBITMAP m_bitmap = nullptr;
  HGDIOBJ m_old = nullptr;
};

}  // namespace sdktest
