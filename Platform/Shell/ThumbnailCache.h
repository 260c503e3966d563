// The shell's thumbnail cache (CLSID_LocalThumbnailCache through
// CoCreateInstance) over the desktop's shared thumbnail cache: a request of
// more than 128 pixels is answered from "large" (256 pixels), a smaller one
// from "normal" (128), under $XDG_CACHE_HOME/thumbnails (~/.cache without
// it). A thumbnail is "<MD5 of the file's URI>.png" with the URI and the
// file's modification time; one that still matches the file is taken as
// cached, otherwise a new one is made of the image (gdk-pixbuf), no larger
// than the image itself. Only images have thumbnails; the flags other than
// WTS_EXTRACT are taken as it.
#pragma once

#include "Platform/Shell/ShellItem.h"
#include "Platform/Shell/Unknown.h"
#include "Platform/Win32/Types.h"

enum WTS_FLAGS : DWORD { WTS_EXTRACT = 0x0 };
enum WTS_CACHEFLAGS : DWORD { WTS_DEFAULT = 0x0, WTS_LOWQUALITY = 0x1, WTS_CACHED = 0x2 };
struct WTS_THUMBNAILID {
  BYTE rgbKey[16];
};
#define WTS_E_FAILEDEXTRACTION (static_cast<HRESULT>(0x8004B200L))

extern const CLSID CLSID_LocalThumbnailCache;
extern const IID IID_IThumbnailCache;
extern const IID IID_ISharedBitmap;

// The thumbnail made or found: its size in pixels.
class ISharedBitmap : public IUnknown {
 public:
  ISharedBitmap(LONG width, LONG height) : m_size{width, height} {}
  HRESULT QueryInterface(REFIID iid, void** object) override;
  HRESULT GetSize(SIZE* size);

 private:
  SIZE m_size;
};

class IThumbnailCache : public IUnknown {
 public:
  // S_OK with the bitmap (may be null), the cache flags and the id (the
  // URI's MD5) when wanted; WTS_E_FAILEDEXTRACTION for a file that is no
  // image or a thumbnail that cannot be written, E_INVALIDARG for no item.
  virtual HRESULT GetThumbnail(IShellItem* item, UINT size, WTS_FLAGS flags, ISharedBitmap** bitmap,
                               WTS_CACHEFLAGS* cacheFlags, WTS_THUMBNAILID* id) = 0;
};

namespace Platform {
// A new cache with one reference; CoCreateInstance's maker.
IThumbnailCache* NewThumbnailCache();
}  // namespace Platform
