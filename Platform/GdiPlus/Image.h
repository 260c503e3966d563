// GDI+ images: decoded from files and streams (PNG, JPEG, GIF, BMP, ICO and
// TIFF only: bytes of any other kind are refused before a decoder sees
// them), their frames and frame delays, thumbnails, PNG encoding, and
// 32-bit bitmaps.
#pragma once

#include "Platform/GdiPlus/Types.h"
#include "Platform/Shell/Stream.h"

namespace Gdiplus {

extern const GUID FrameDimensionTime;
extern const GUID FrameDimensionPage;
extern const GUID ImageFormatPNG;
extern const GUID ImageFormatJPEG;
extern const GUID ImageFormatGIF;
extern const GUID ImageFormatBMP;
extern const GUID ImageFormatIcon;
extern const GUID ImageFormatTIFF;
extern const GUID ImageFormatMemoryBMP;

struct ImageCodecInfo {
  CLSID Clsid;
  GUID FormatID;
  const WCHAR* CodecName;
  const WCHAR* DllName;
  const WCHAR* FormatDescription;
  const WCHAR* FilenameExtension;
  const WCHAR* MimeType;
  DWORD Flags;
  DWORD Version;
  DWORD SigCount;
  DWORD SigSize;
  const BYTE* SigPattern;
  const BYTE* SigMask;
};
struct EncoderParameters;

// The encoders: PNG ("image/png") alone.
Status GetImageEncodersSize(UINT* count, UINT* size);
Status GetImageEncoders(UINT count, UINT size, ImageCodecInfo* encoders);

struct ImageData;
using GetThumbnailImageAbort = BOOL (*)(VOID*);

// The status of a failing call stays with the object until GetLastStatus
// reads it.
class GdiplusBase {
 public:
  Status GetLastStatus() const {
    const Status status = m_lastStatus;
    m_lastStatus = Ok;
    return status;
  }

 protected:
  Status SetStatus(Status status) const {
    if (status != Ok) m_lastStatus = status;
    return status;
  }

 private:
  mutable Status m_lastStatus = Ok;
};

class Image : public GdiplusBase {
 public:
  // A missing file is FileNotFound; bytes of another format
  // UnknownImageFormat; a damaged file OutOfMemory.
  explicit Image(const WCHAR* fileName, BOOL useEmbeddedColorManagement = FALSE);
  explicit Image(IStream* stream, BOOL useEmbeddedColorManagement = FALSE);
  virtual ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  static Image* FromFile(const WCHAR* fileName, BOOL useEmbeddedColorManagement = FALSE);
  static Image* FromStream(IStream* stream, BOOL useEmbeddedColorManagement = FALSE);

  UINT GetWidth() const;
  UINT GetHeight() const;
  PixelFormat GetPixelFormat() const;
  Status GetRawFormat(GUID* format) const;

  // GIFs have the time dimension, every other image one page.
  UINT GetFrameDimensionsCount() const;
  Status GetFrameDimensionsList(GUID* dimensions, UINT count) const;
  UINT GetFrameCount(const GUID* dimension) const;
  Status SelectActiveFrame(const GUID* dimension, UINT index);

  // PropertyTagFrameDelay of a GIF only.
  UINT GetPropertyItemSize(PROPID id) const;
  Status GetPropertyItem(PROPID id, UINT size, PropertyItem* item) const;

  // A new image of the size, owned by the caller; null on failure.
  Image* GetThumbnailImage(UINT width, UINT height, GetThumbnailImageAbort callback = nullptr,
                           VOID* callbackData = nullptr);
  // The PNG encoder only.
  Status Save(IStream* stream, const CLSID* encoder, const EncoderParameters* parameters = nullptr);
  Status Save(const WCHAR* fileName, const CLSID* encoder, const EncoderParameters* parameters = nullptr);

  ImageData* Data() const { return m_data; }

 protected:
  Image();
  ImageData* m_data = nullptr;
  void Load(const BYTE* bytes, std::size_t size);
};

class Bitmap : public Image {
 public:
  // 32-bit formats; the pixels start transparent black.
  Bitmap(INT width, INT height, PixelFormat format = PixelFormat32bppARGB);
  explicit Bitmap(const WCHAR* fileName, BOOL useEmbeddedColorManagement = FALSE);
  explicit Bitmap(IStream* stream, BOOL useEmbeddedColorManagement = FALSE);
  // A copy of a device bitmap's colours, made opaque; the palette is not
  // used.
  Bitmap(HBITMAP bitmap, HPALETTE palette);

  static Bitmap* FromHBITMAP(HBITMAP bitmap, HPALETTE palette) { return new Bitmap(bitmap, palette); }
  static Bitmap* FromFile(const WCHAR* fileName, BOOL useEmbeddedColorManagement = FALSE);
  static Bitmap* FromStream(IStream* stream, BOOL useEmbeddedColorManagement = FALSE);

  // A device bitmap of the image laid over the background colour; the
  // caller deletes it (DeleteObject).
  Status GetHBITMAP(const Color& background, HBITMAP* bitmap);
  Status GetPixel(INT x, INT y, Color* color) const;
  Status SetPixel(INT x, INT y, const Color& color);
};

}  // namespace Gdiplus
