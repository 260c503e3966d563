// Test helper: PNG bytes made with Cairo, for the images and icons the
// tests load.
#pragma once

#include <cairo.h>

#include <string>

namespace Platform::Testing {

// What the surface holds, as a PNG file's bytes.
inline std::string PngBytes(cairo_surface_t* surface) {
  std::string out;
  cairo_surface_write_to_png_stream(
      surface,
      [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &out);
  return out;
}

// A width x height PNG of one colour (components 0 to 1).
inline std::string SolidPng(int width, int height, double r, double g, double b, double a = 1.0) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgba(cr, r, g, b, a);
  cairo_paint(cr);
  cairo_destroy(cr);
  std::string out = PngBytes(s);
  cairo_surface_destroy(s);
  return out;
}

}  // namespace Platform::Testing
