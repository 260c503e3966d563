/*
 * Copies drawn pixels out of cairo image surfaces and writes them to PNG. Windows, bitmaps and
 * icons each resolve to a surface and a rectangle, which Read converts to straight alpha; SavePng
 * converts back to the premultiplied form cairo stores. ViewWindowSurface makes no copy but
 * exposes the live surface memory. Surfaces are flushed before their bytes are read and marked
 * dirty after bytes are written directly.
 */
#include "Platform/Gdi/Capture.h"

#include <cairo.h>

#include "Platform/Gdi/GdiDetail.h"
#include "Platform/Window/DrawArea.h"

using namespace Platform::GdiDetail;

namespace Platform {

namespace {

bool Read(cairo_surface_t* surface, const RECT& area, Pixels* out) {
  if (!surface || !out) return false;
  cairo_surface_flush(surface);
  const int sw = cairo_image_surface_get_width(surface);
  const int sh = cairo_image_surface_get_height(surface);
  const bool alpha = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32;
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  out->width = std::max<int>(0, area.right - area.left);
  out->height = std::max<int>(0, area.bottom - area.top);
  // The zero fill is what remains for pixels of the area that lie outside the surface: they read
  // as fully transparent.
  out->argb.assign(static_cast<std::size_t>(out->width) * out->height, 0);
  for (int y = 0; y < out->height; ++y)
    for (int x = 0; x < out->width; ++x) {
      const int sx = area.left + x, sy = area.top + y;
      if (sx < 0 || sy < 0 || sx >= sw || sy >= sh) continue;
      DWORD p = *reinterpret_cast<const DWORD*>(data + sy * stride + sx * 4);
      // An RGB24 surface leaves the top byte undefined, so the pixel is made opaque here.
      if (!alpha) {
        p |= 0xFF000000u;
      } else if (const DWORD a = p >> 24; a != 0 && a != 255) {
        // Undoes premultiplication with rounding: alpha 128 and stored 64 give (64 * 255 + 64) /
        // 128 = 128. The cap guards against a channel larger than its alpha, and alpha 0 never
        // gets here to divide by.
        auto un = [a](DWORD c) { return std::min<DWORD>(255, (c * 255 + a / 2) / a); };
        p = (a << 24) | (un((p >> 16) & 255) << 16) | (un((p >> 8) & 255) << 8) | un(p & 255);
      }
      out->argb[static_cast<std::size_t>(y) * out->width + x] = p;
    }
  return true;
}

}  // namespace

COLORREF Pixels::At(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return CLR_INVALID;
  const DWORD p = argb[static_cast<std::size_t>(y) * width + x];
  // COLORREF keeps red in the low byte, so 0xFF102030 comes out as 0x00302010.
  return RGB((p >> 16) & 255, (p >> 8) & 255, p & 255);
}

BYTE Pixels::AlphaAt(int x, int y) const {
  // Outside the image the answer equals that of a fully transparent pixel.
  if (x < 0 || y < 0 || x >= width || y >= height) return 0;
  return static_cast<BYTE>(argb[static_cast<std::size_t>(y) * width + x] >> 24);
}

bool ViewWindowSurface(HWND root, WindowSurfaceView* out) {
  std::shared_ptr<WindowPixels> pixels = std::static_pointer_cast<WindowPixels>(GetWindowPixels(root));
  // Unlike CaptureWindow, this creates no surface, and a failure leaves the view untouched.
  if (!pixels || !pixels->surface || !out) return false;
  cairo_surface_flush(pixels->surface);
  out->data = cairo_image_surface_get_data(pixels->surface);
  out->stride = cairo_image_surface_get_stride(pixels->surface);
  out->width = cairo_image_surface_get_width(pixels->surface);
  out->height = cairo_image_surface_get_height(pixels->surface);
  // Moved last, since the lines above still read through the pointer. It keeps the WindowPixels
  // alive, but PixelsOf replaces the surface inside it on a resize, so take a new view after one.
  out->keep = std::move(pixels);
  return true;
}

bool CaptureIcon(HICON handle, Pixels* out) {
  Icon* icon = LookupIcon(handle);
  if (!icon || !icon->surface) return false;
  return Read(icon->surface, {0, 0, icon->width, icon->height}, out);
}

bool CaptureWindow(HWND window, bool wholeWindow, Pixels* out) {
  WindowDrawArea where;
  if (!GetWindowDrawArea(window, wholeWindow, &where)) return false;
  // This may create or resize the surface, so a window never drawn on still captures, as opaque
  // black.
  std::shared_ptr<WindowPixels> pixels = PixelsOf(where.root, where.rootSize);
  return Read(pixels->surface, where.area, out);
}

bool CaptureBitmap(HBITMAP handle, Pixels* out) {
  Bitmap* bitmap = LookupBitmap(handle);
  if (!bitmap) return false;
  return Read(bitmap->surface, {0, 0, bitmap->width, bitmap->height}, out);
}

bool SavePng(const Pixels& pixels, const std::string& nativePath) {
  // At least one pixel each way, so empty Pixels still produce a file, holding one transparent
  // pixel.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(pixels.width, 1),
                                                        std::max(pixels.height, 1));
  const int stride = cairo_image_surface_get_stride(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  for (int y = 0; y < pixels.height; ++y)
    for (int x = 0; x < pixels.width; ++x) {
      DWORD p = pixels.argb[static_cast<std::size_t>(y) * pixels.width + x];
      const DWORD a = p >> 24;
      // The inverse of the step in Read: alpha 128 and colour 128 give (16384 + 127) / 255 = 64,
      // which Read turns back into 128.
      auto pre = [a](DWORD c) { return (c * a + 127) / 255; };
      p = (a << 24) | (pre((p >> 16) & 255) << 16) | (pre((p >> 8) & 255) << 8) | pre(p & 255);
      *reinterpret_cast<DWORD*>(data + y * stride + x * 4) = p;
    }
  // The bytes were written behind cairo's back; it must be told before it uses the surface again.
  cairo_surface_mark_dirty(surface);
  const bool ok = cairo_surface_write_to_png(surface, nativePath.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

}  // namespace Platform
