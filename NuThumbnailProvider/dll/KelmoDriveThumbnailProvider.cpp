// KelmoDriveThumbnailProvider: the library a thumbnail host loads. At load
// it starts its pipe, log and cache; its exports make thumbnails of the
// items on the company drives.
#include "NuThumbnailProvider/CacheThumbnailProviderStrategy.h"
#include "NuThumbnailProvider/ThumbnailCache.h"
#include "NuThumbnailProvider/ThumbnailProviderApp.h"
#include "Platform/Com/Exports.h"
#include "Platform/Shell/VersionNote.h"

KD_VERSION_NOTE("ProductVersion=1.0.0\0FileVersion=1.0.0.0");

namespace {

struct Start {
  Start() {
    TheThumbnailCache();
    TheThumbnailProviderApp().InitInstance();
  }
} g_start;

}  // namespace

KD_DLL_EXPORT HRESULT GetThumbnail(UINT cx, HBITMAP* bitmap, WTS_ALPHATYPE* alpha) {
  return TheThumbnailStrategy().GetThumbnail(cx, bitmap, alpha);
}

KD_DLL_EXPORT HRESULT Initialize(LPCWSTR path, DWORD mode) { return TheThumbnailStrategy().Initialize(path, mode); }

KD_DLL_EXPORT UINT Sum(UINT a, UINT b) { return a + b; }
