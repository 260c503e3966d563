/*
 * Decodes a picture with GdkPixbuf, scales it in proportion until its shorter side is the
 * thumbnail side, and encodes it as PNG. An empty result means that one of these steps failed or
 * there was no input.
 */
#include "NuExplorer/DriveService/ProfilePicture.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

std::pair<std::uint32_t, std::uint32_t> ProfileThumbnailSize(std::uint32_t width, std::uint32_t height) {
  // Small pictures are not enlarged. Were the side 100, 400 by 200 would become 200 by 100.
  if (width <= kProfileThumbnailSide || height <= kProfileThumbnailSide) return {width, height};
  // In 64 bits the products below cannot overflow.
  const std::uint64_t w = width, h = height;
  if (h < w) return {static_cast<std::uint32_t>(w * kProfileThumbnailSide / h), kProfileThumbnailSide};
  return {kProfileThumbnailSide, static_cast<std::uint32_t>(h * kProfileThumbnailSide / w)};
}

std::vector<std::uint8_t> MakeProfileThumbnail(const std::vector<std::uint8_t>& picture) {
  std::vector<std::uint8_t> png;
  if (picture.empty()) return png;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  const bool written = gdk_pixbuf_loader_write(loader, picture.data(), picture.size(), nullptr);
  // Closed even after a failed write, since a loader must be closed before its last reference
  // goes.
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  // The loader owns this image, so it is not released here and the loader has to outlive the
  // scaling.
  GdkPixbuf* image = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (image) {
    const auto [w, h] = ProfileThumbnailSize(static_cast<std::uint32_t>(gdk_pixbuf_get_width(image)),
                                             static_cast<std::uint32_t>(gdk_pixbuf_get_height(image)));
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(image, static_cast<int>(w), static_cast<int>(h), GDK_INTERP_BILINEAR);
    gchar* buffer = nullptr;
    gsize size = 0;
    if (scaled && gdk_pixbuf_save_to_buffer(scaled, &buffer, &size, "png", nullptr, nullptr))
      png.assign(reinterpret_cast<std::uint8_t*>(buffer), reinterpret_cast<std::uint8_t*>(buffer) + size);
    g_free(buffer);
    if (scaled) g_object_unref(scaled);
  }
  g_object_unref(loader);
  return png;
}
