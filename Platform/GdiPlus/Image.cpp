/*
 * Keeps images as lists of cairo surfaces and moves them between files, streams, device bitmaps
 * and single pixels. The loading constructors read the whole source into memory and pass it to
 * Load, which has the decoder fill the ImageData. An image that failed to load still has an
 * ImageData, but one without frames, and the methods that need pixels or frames test for that and
 * record InvalidParameter. Most work goes to the active frame, which SelectActiveFrame changes.
 * Constructors can't return a status, so they leave it for GetLastStatus.
 */
#include <cairo.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "Platform/Gdi/GdiDetail.h"
#include "Platform/GdiPlus/GdiPlusDetail.h"
#include "Platform/GdiPlus/Image.h"
#include "Platform/Win32/PathMap.h"

namespace Gdiplus {

// The extern declarations in Image.h give these constants external linkage. Without them a const
// at namespace scope is local to this file, and other files would fail to link.
const GUID FrameDimensionTime = {0x6aedbd6d, 0x3fb5, 0x418a, {0x83, 0xa6, 0x7f, 0x45, 0x22, 0x9d, 0xc8, 0x72}};
const GUID FrameDimensionPage = {0x7462dc86, 0x6180, 0x4c7e, {0x8e, 0x3f, 0xee, 0x73, 0x33, 0xa7, 0xa4, 0x83}};
const GUID ImageFormatMemoryBMP = {0xb96b3caa, 0x0728, 0x11d3, {0x9d, 0x7b, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
const GUID ImageFormatBMP = {0xb96b3cab, 0x0728, 0x11d3, {0x9d, 0x7b, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
const GUID ImageFormatJPEG = {0xb96b3cae, 0x0728, 0x11d3, {0x9d, 0x7b, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
const GUID ImageFormatPNG = {0xb96b3caf, 0x0728, 0x11d3, {0x9d, 0x7b, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
const GUID ImageFormatGIF = {0xb96b3cb0, 0x0728, 0x11d3, {0x9d, 0x7b, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
const GUID ImageFormatTIFF = {0xb96b3cb1, 0x0728, 0x11d3, {0x9d, 0x7b, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
const GUID ImageFormatIcon = {0xb96b3cb5, 0x0728, 0x11d3, {0x9d, 0x7b, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};

namespace {

// GetImageEncoders hands this id out and both Save methods compare against it, so a caller can
// pass on what it was given.
const CLSID kPngEncoder = {0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};

// Comparing raw bytes works because a GUID has no padding: 4 + 2 + 2 + 8 bytes fill its 16.
bool Same(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// Cairo calls this repeatedly while it encodes, with the IStream as closure. A short write has to
// count as an error, because cairo does not offer the remaining bytes again.
cairo_status_t WriteToStream(void* closure, const unsigned char* data, unsigned int length) {
  ULONG written = 0;
  return static_cast<IStream*>(closure)->Write(data, length, &written) == S_OK && written == length
             ? CAIRO_STATUS_SUCCESS
             : CAIRO_STATUS_WRITE_ERROR;
}

// Reads from the stream's current position, without rewinding. The loop tests for >= 0 and not for
// S_OK, since S_FALSE is also a success and may come with a last partial chunk. A stream of 150000
// bytes that fills each request gives 65536, 65536 and 18928, then a read of 0 ends the loop.
std::vector<BYTE> ReadAll(IStream* stream) {
  std::vector<BYTE> bytes;
  BYTE chunk[65536];
  ULONG read = 0;
  while (stream->Read(chunk, sizeof chunk, &read) >= 0 && read > 0) bytes.insert(bytes.end(), chunk, chunk + read);
  return bytes;
}

}  // namespace

// The list owns one reference to each surface, so code that puts a surface into frames must not
// destroy it afterwards.
ImageData::~ImageData() {
  for (cairo_surface_t* frame : frames) cairo_surface_destroy(frame);
}

// The size covers a single record and no text, because the strings in it are literals that live
// outside the caller's buffer.
Status GetImageEncodersSize(UINT* count, UINT* size) {
  if (!count || !size) return InvalidParameter;
  *count = 1;
  *size = sizeof(ImageCodecInfo);
  return Ok;
}

// Larger counts and sizes are accepted, but only the first record is written. Its string pointers
// refer to literals, so the caller has nothing to free in it.
Status GetImageEncoders(UINT count, UINT size, ImageCodecInfo* encoders) {
  if (!encoders || count < 1 || size < sizeof(ImageCodecInfo)) return InvalidParameter;
  encoders[0] = {kPngEncoder, ImageFormatPNG, u"Built-in PNG Codec", nullptr, u"PNG", u"*.PNG", u"image/png",
                 0x00010007u /* encoder, supports bitmaps, built in */, 1, 0, 0, nullptr, nullptr};
  return Ok;
}

// The other constructors run this one first, directly or through a base, so m_data is set before
// they can fail. Once it has finished, the destructor also runs if a delegating constructor's body
// throws.
Image::Image() : m_data(new ImageData) {}

Image::Image(const WCHAR* fileName, BOOL) : Image() {
  std::string native;
  if (!fileName || Platform::ToNativePath(fileName, native) != 0) {
    SetStatus(InvalidParameter);
    return;
  }
  // Binary mode and the raw stream buffer iterators below hand the decoder the bytes unchanged,
  // white space included.
  std::ifstream in(native, std::ios::binary);
  if (!in) {
    SetStatus(FileNotFound);
    return;
  }
  const std::vector<BYTE> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  Load(bytes.data(), bytes.size());
}

// The stream is read to its end here and its pointer is not kept, so the image does not need it
// afterwards.
Image::Image(IStream* stream, BOOL) : Image() {
  if (!stream) {
    SetStatus(InvalidParameter);
    return;
  }
  const std::vector<BYTE> bytes = ReadAll(stream);
  Load(bytes.data(), bytes.size());
}

Image::~Image() { delete m_data; }

// A decoder that fails may have left some frames behind. Replacing the whole ImageData drops them,
// so a failed image has no frames, while m_data stays non-null for the methods that use it
// unchecked.
void Image::Load(const BYTE* bytes, std::size_t size) {
  if (const Status status = Platform::GdiPlusDetail::Decode(bytes, size, m_data); status != Ok) {
    delete m_data;
    m_data = new ImageData;
    SetStatus(status);
  }
}

// A load that fails still returns an object, which the caller must delete. Test GetLastStatus, not
// the pointer.
Image* Image::FromFile(const WCHAR* fileName, BOOL embedded) { return new Image(fileName, embedded); }
Image* Image::FromStream(IStream* stream, BOOL embedded) { return new Image(stream, embedded); }

// The comma expression records the status and then yields 0, so a caller who gets 0 can ask
// GetLastStatus for the reason.
UINT Image::GetWidth() const {
  cairo_surface_t* frame = m_data->Active();
  if (!frame) return SetStatus(InvalidParameter), 0;
  return static_cast<UINT>(cairo_image_surface_get_width(frame));
}

UINT Image::GetHeight() const {
  cairo_surface_t* frame = m_data->Active();
  if (!frame) return SetStatus(InvalidParameter), 0;
  return static_cast<UINT>(cairo_image_surface_get_height(frame));
}

// The same answer for every image, whatever the file held, and also for one that failed to load.
PixelFormat Image::GetPixelFormat() const { return PixelFormat32bppARGB; }

Status Image::GetRawFormat(GUID* format) const {
  if (!format || m_data->frames.empty()) return SetStatus(InvalidParameter);
  *format = m_data->format;
  return Ok;
}

UINT Image::GetFrameDimensionsCount() const {
  if (m_data->frames.empty()) return SetStatus(InvalidParameter), 0;
  return 1;
}

Status Image::GetFrameDimensionsList(GUID* dimensions, UINT count) const {
  if (!dimensions || count < 1 || m_data->frames.empty()) return SetStatus(InvalidParameter);
  dimensions[0] = m_data->animated ? FrameDimensionTime : FrameDimensionPage;
  return Ok;
}

// The dimension must be the image's own: asking an animated image for pages gives 0 and
// InvalidParameter, not 1.
UINT Image::GetFrameCount(const GUID* dimension) const {
  if (!dimension || m_data->frames.empty()) return SetStatus(InvalidParameter), 0;
  const GUID& own = m_data->animated ? FrameDimensionTime : FrameDimensionPage;
  if (!Same(*dimension, own)) return SetStatus(InvalidParameter), 0;
  return static_cast<UINT>(m_data->frames.size());
}

Status Image::SelectActiveFrame(const GUID* dimension, UINT index) {
  // A null or foreign dimension makes the count 0, so even index 0 is refused. With 3 frames the
  // indexes 0 to 2 pass. The active frame changes only after this test.
  if (GetFrameCount(dimension) <= index) return SetStatus(InvalidParameter);
  m_data->active = index;
  return Ok;
}

// The size of the header plus one LONG per delay, because GetPropertyItem puts the values directly
// behind the header in the same buffer.
UINT Image::GetPropertyItemSize(PROPID id) const {
  if (id != PropertyTagFrameDelay || !m_data->animated) return SetStatus(PropertyNotFound), 0;
  return static_cast<UINT>(sizeof(PropertyItem) + m_data->delays.size() * sizeof(LONG));
}

Status Image::GetPropertyItem(PROPID id, UINT size, PropertyItem* item) const {
  const UINT needed = GetPropertyItemSize(id);
  // GetPropertyItemSize has already recorded the status, so it is only returned here.
  if (needed == 0) return PropertyNotFound;
  if (!item || size < needed) return SetStatus(InvalidParameter);
  // The first byte after the header. item->value will point into the caller's own buffer, so the
  // values go when that buffer is freed, and a bytewise copy of the buffer would still point into
  // the old one.
  auto* values = reinterpret_cast<LONG*>(item + 1);
  std::copy(m_data->delays.begin(), m_data->delays.end(), values);
  item->id = id;
  item->length = static_cast<ULONG>(m_data->delays.size() * sizeof(LONG));
  item->type = PropertyTagTypeLong;
  item->value = values;
  return Ok;
}

// The abort callback and its data are ignored. The size is used as given: zero is refused, and the
// proportions of the frame are not worked out here.
Image* Image::GetThumbnailImage(UINT width, UINT height, GetThumbnailImageAbort, VOID*) {
  cairo_surface_t* frame = m_data->Active();
  if (!frame || width == 0 || height == 0) {
    SetStatus(InvalidParameter);
    return nullptr;
  }
  auto* thumbnail = new Bitmap(static_cast<INT>(width), static_cast<INT>(height));
  cairo_surface_t* target = thumbnail->Data()->Active();
  Platform::GdiPlusDetail::PaintScaled(target, frame);
  return thumbnail;
}

Status Image::Save(IStream* stream, const CLSID* encoder, const EncoderParameters*) {
  cairo_surface_t* frame = m_data->Active();
  if (!stream || !encoder || !frame) return SetStatus(InvalidParameter);
  // An encoder id other than PNG gives FileNotFound, not InvalidParameter, which is kept for
  // missing arguments or a missing frame.
  if (!Same(*encoder, kPngEncoder)) return SetStatus(FileNotFound);
  cairo_surface_flush(frame);
  return cairo_surface_write_to_png_stream(frame, &WriteToStream, stream) == CAIRO_STATUS_SUCCESS
             ? Ok
             : SetStatus(Win32Error);
}

// Cairo opens the file itself and takes a native path, so the Windows name is translated before
// anything is written.
Status Image::Save(const WCHAR* fileName, const CLSID* encoder, const EncoderParameters*) {
  cairo_surface_t* frame = m_data->Active();
  std::string native;
  if (!fileName || !encoder || !frame || Platform::ToNativePath(fileName, native) != 0)
    return SetStatus(InvalidParameter);
  if (!Same(*encoder, kPngEncoder)) return SetStatus(FileNotFound);
  cairo_surface_flush(frame);
  return cairo_surface_write_to_png(frame, native.c_str()) == CAIRO_STATUS_SUCCESS ? Ok : SetStatus(Win32Error);
}

// The three accepted formats all get the same premultiplied ARGB32 surface, and the requested one
// is not remembered. Cairo clears a new image surface, which makes the pixels transparent black.
Bitmap::Bitmap(INT width, INT height, PixelFormat format) {
  if (width <= 0 || height <= 0 ||
      (format != PixelFormat32bppARGB && format != PixelFormat32bppPARGB && format != PixelFormat32bppRGB)) {
    SetStatus(InvalidParameter);
    return;
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  // Cairo reports failure through an error surface and not a null pointer, so the status has to be
  // asked for.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    SetStatus(OutOfMemory);
    return;
  }
  m_data->frames.push_back(surface);
  m_data->format = ImageFormatMemoryBMP;
}

Bitmap::Bitmap(const WCHAR* fileName, BOOL embedded) : Image(fileName, embedded) {}
Bitmap::Bitmap(IStream* stream, BOOL embedded) : Image(stream, embedded) {}
// Copies in two passes: the device bitmap goes into an RGB24 surface, which has no alpha, and that
// is painted over solid black in the ARGB32 frame. The frame shares nothing with the handle
// afterwards.
Bitmap::Bitmap(HBITMAP handle, HPALETTE) {
  Platform::GdiDetail::Bitmap* source = Platform::GdiDetail::LookupBitmap(handle);
  if (!source || !source->surface) {
    SetStatus(InvalidParameter);
    return;
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, source->width, source->height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    SetStatus(OutOfMemory);
    return;
  }
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  // The colour channels only: an alpha the bitmap may hold is dropped.
  cairo_surface_flush(source->surface);
  cairo_surface_t* opaque = cairo_image_surface_create(CAIRO_FORMAT_RGB24, source->width, source->height);
  cairo_t* copy = cairo_create(opaque);
  cairo_set_source_surface(copy, source->surface, 0, 0);
  cairo_set_operator(copy, CAIRO_OPERATOR_SOURCE);
  cairo_paint(copy);
  cairo_destroy(copy);
  // An RGB24 source counts as fully opaque, so it covers the black and leaves the alpha at 255.
  cairo_set_source_surface(cr, opaque, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(opaque);
  m_data->frames.push_back(surface);
  m_data->format = ImageFormatMemoryBMP;
}

Bitmap* Bitmap::FromFile(const WCHAR* fileName, BOOL embedded) { return new Bitmap(fileName, embedded); }
Bitmap* Bitmap::FromStream(IStream* stream, BOOL embedded) { return new Bitmap(stream, embedded); }

// The result is cleared before the bitmap is made, so running out of memory leaves a null handle.
Status Bitmap::GetHBITMAP(const Color& background, HBITMAP* out) {
  cairo_surface_t* frame = m_data->Active();
  if (!out || !frame) return SetStatus(InvalidParameter);
  *out = nullptr;
  const int w = cairo_image_surface_get_width(frame), h = cairo_image_surface_get_height(frame);
  HBITMAP handle = nullptr;
  Platform::GdiDetail::Bitmap* bitmap = Platform::GdiDetail::NewBitmap(w, h, true, &handle);
  if (!bitmap) return SetStatus(OutOfMemory);
  cairo_t* cr = cairo_create(bitmap->surface);
  Platform::GdiPlusDetail::SetSource(cr, background.GetValue());
  // SOURCE replaces whatever the new bitmap holds with the background. The switch back to OVER
  // lets that background show through the transparent parts of the frame.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_set_source_surface(cr, frame, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  *out = handle;
  return Ok;
}

// Cairo stores colours multiplied by alpha, so they are divided back with rounding: a stored 64 at
// alpha 128 gives (64 * 255 + 64) / 128 = 128. Alpha 0 returns 0 and avoids a division by zero,
// and the cap at 255 covers a channel larger than its alpha.
Status Bitmap::GetPixel(INT x, INT y, Color* color) const {
  cairo_surface_t* frame = m_data->Active();
  if (!frame || !color || x < 0 || y < 0 || x >= cairo_image_surface_get_width(frame) ||
      y >= cairo_image_surface_get_height(frame))
    return SetStatus(InvalidParameter);
  cairo_surface_flush(frame);
  // Rows are stride bytes apart, which may be more than width * 4. The pixel is read as one native
  // 32-bit word, so the shifts hold in either byte order.
  const uint32_t p = *reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(frame) +
                                                        y * cairo_image_surface_get_stride(frame) + x * 4);
  const uint32_t a = p >> 24;
  auto un = [a](uint32_t c) { return a == 0 ? 0u : std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
  color->SetValue(Color::MakeARGB(static_cast<BYTE>(a), static_cast<BYTE>(un((p >> 16) & 255)),
                                  static_cast<BYTE>(un((p >> 8) & 255)), static_cast<BYTE>(un(p & 255))));
  return Ok;
}

// The reverse of GetPixel, and not exact at partial alpha: 200 at alpha 128 is stored as (200 *
// 128 + 127) / 255 = 100 and reads back as 199. At alpha 0 the colour is lost.
Status Bitmap::SetPixel(INT x, INT y, const Color& color) {
  cairo_surface_t* frame = m_data->Active();
  if (!frame || x < 0 || y < 0 || x >= cairo_image_surface_get_width(frame) ||
      y >= cairo_image_surface_get_height(frame))
    return SetStatus(InvalidParameter);
  cairo_surface_flush(frame);
  const uint32_t a = color.GetA();
  auto pre = [a](uint32_t c) { return (c * a + 127) / 255; };
  *reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(frame) + y * cairo_image_surface_get_stride(frame) +
                               x * 4) = (a << 24) | (pre(color.GetR()) << 16) | (pre(color.GetG()) << 8) |
                                        pre(color.GetB());
  // Tells cairo that the pixels changed behind its back; without this it may go on using what it
  // had cached.
  cairo_surface_mark_dirty(frame);
  return Ok;
}

}  // namespace Gdiplus
