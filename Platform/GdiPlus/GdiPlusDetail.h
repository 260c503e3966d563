// The records behind the GDI+ objects. Internal to Platform/GdiPlus.
#pragma once

#include <cairo.h>

#include <string>
#include <vector>

#include "Platform/GdiPlus/Types.h"

namespace Gdiplus {

struct ImageData {
  ~ImageData();
  std::vector<cairo_surface_t*> frames;  // ARGB32, premultiplied
  std::vector<LONG> delays;              // hundredths of a second, GIFs only
  GUID format{};
  bool animated = false;  // frames along time
  UINT active = 0;
  cairo_surface_t* Active() const { return frames.empty() ? nullptr : frames[active]; }
};

}  // namespace Gdiplus

namespace Platform::GdiPlusDetail {

// The decoders of the six image formats; the bytes' signature picks one,
// and no other decoder ever sees them. Answers Ok, UnknownImageFormat or
// OutOfMemory (damaged data).
Gdiplus::Status Decode(const BYTE* bytes, std::size_t size, Gdiplus::ImageData* out);
// The frame delays of a GIF, one per image in the file.
std::vector<LONG> GifFrameDelays(const BYTE* bytes, std::size_t size);

// What target holds becomes frame, scaled to the target's size (a good
// filter, the edges padded).
void PaintScaled(cairo_surface_t* target, cairo_surface_t* frame);

// The cairo source colour of an ARGB value.
void SetSource(cairo_t* cr, Gdiplus::ARGB argb);

}  // namespace Platform::GdiPlusDetail
