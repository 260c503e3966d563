#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

#include "Platform/GdiPlus/GdiPlusDetail.h"
#include "Platform/GdiPlus/Image.h"

using namespace Gdiplus;

namespace Platform::GdiPlusDetail {

namespace {

struct Kind {
  const char* loader;
  const GUID* format;
};

bool Starts(const BYTE* bytes, std::size_t size, const char* magic, std::size_t n) {
  return size >= n && std::memcmp(bytes, magic, n) == 0;
}

// By signature, before any decoder is asked.
bool Sniff(const BYTE* b, std::size_t n, Kind* kind) {
  if (Starts(b, n, "\x89PNG\r\n\x1a\n", 8)) *kind = {"png", &ImageFormatPNG};
  else if (Starts(b, n, "\xFF\xD8\xFF", 3)) *kind = {"jpeg", &ImageFormatJPEG};
  else if (Starts(b, n, "GIF87a", 6) || Starts(b, n, "GIF89a", 6)) *kind = {"gif", &ImageFormatGIF};
  else if (Starts(b, n, "BM", 2) && n >= 26) *kind = {"bmp", &ImageFormatBMP};
  else if (Starts(b, n, "\0\0\1\0", 4) && n >= 6) *kind = {"ico", &ImageFormatIcon};
  else if (Starts(b, n, "II*\0", 4) || Starts(b, n, "MM\0*", 4)) *kind = {"tiff", &ImageFormatTIFF};
  else return false;
  return true;
}

cairo_surface_t* SurfaceOf(GdkPixbuf* pixbuf) {
  const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const int rowstride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* src = gdk_pixbuf_read_pixels(pixbuf);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  unsigned char* dst = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < h; ++y) {
    const guchar* s = src + y * rowstride;
    auto* d = reinterpret_cast<uint32_t*>(dst + y * stride);
    for (int x = 0; x < w; ++x, s += channels) {
      const uint32_t a = alpha ? s[3] : 255;
      auto pre = [a](uint32_t c) { return (c * a + 127) / 255; };
      d[x] = (a << 24) | (pre(s[0]) << 16) | (pre(s[1]) << 8) | pre(s[2]);
    }
  }
  cairo_surface_mark_dirty(surface);
  return surface;
}

}  // namespace

std::vector<LONG> GifFrameDelays(const BYTE* b, std::size_t n) {
  std::vector<LONG> delays;
  if (n < 13) return delays;
  std::size_t at = 13;
  if (b[10] & 0x80) at += 3u * (1u << ((b[10] & 7) + 1));  // global colour table
  LONG pending = 0;
  auto skipBlocks = [&] {
    while (at < n && b[at] != 0) at += b[at] + 1u;
    ++at;
  };
  while (at < n) {
    const BYTE tag = b[at++];
    if (tag == 0x3B) break;  // trailer
    if (tag == 0x21 && at < n) {
      const BYTE label = b[at++];
      if (label == 0xF9 && at + 5 < n && b[at] == 4) pending = b[at + 2] | (b[at + 3] << 8);
      skipBlocks();
    } else if (tag == 0x2C) {
      if (at + 9 > n) break;
      const BYTE flags = b[at + 8];
      at += 9;
      if (flags & 0x80) at += 3u * (1u << ((flags & 7) + 1));  // local colour table
      ++at;                                                    // code size
      skipBlocks();
      delays.push_back(pending);
      pending = 0;
    } else {
      break;
    }
  }
  return delays;
}

Status Decode(const BYTE* bytes, std::size_t size, ImageData* out) {
  Kind kind{};
  if (!bytes || !Sniff(bytes, size, &kind)) return UnknownImageFormat;
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(kind.loader, &error);
  if (!loader) {
    if (error) g_error_free(error);
    return OutOfMemory;
  }
  const bool written = gdk_pixbuf_loader_write(loader, bytes, size, &error);
  const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
  if (error) g_error_free(error);
  Status status = OutOfMemory;
  if (written && closed) {
    out->format = *kind.format;
    GdkPixbufAnimation* animation = gdk_pixbuf_loader_get_animation(loader);
    if (kind.format == &ImageFormatGIF && animation) {
      out->animated = true;
      out->delays = GifFrameDelays(bytes, size);
      if (out->delays.empty()) out->delays.push_back(0);
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      GTimeVal time{0, 0};
      GdkPixbufAnimationIter* iter = gdk_pixbuf_animation_get_iter(animation, &time);
      for (std::size_t i = 0; i < out->delays.size(); ++i) {
        if (cairo_surface_t* frame = SurfaceOf(gdk_pixbuf_animation_iter_get_pixbuf(iter)))
          out->frames.push_back(frame);
        const int delay = gdk_pixbuf_animation_iter_get_delay_time(iter);
        if (delay < 0) break;
        g_time_val_add(&time, static_cast<glong>(delay) * 1000);
        gdk_pixbuf_animation_iter_advance(iter, &time);
      }
      G_GNUC_END_IGNORE_DEPRECATIONS
      g_object_unref(iter);
      out->delays.resize(out->frames.size());
    } else if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
      if (cairo_surface_t* frame = SurfaceOf(pixbuf)) out->frames.push_back(frame);
    }
    status = out->frames.empty() ? OutOfMemory : Ok;
  }
  g_object_unref(loader);
  return status;
}

}  // namespace Platform::GdiPlusDetail
