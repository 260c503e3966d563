// KelmoDriveThumbnailProvider: the library a thumbnail host loads. Its
// cache is built at load; its pipe, log and HTTP engine start at the first
// call of an export, since the threads they wait for cannot start while the
// library is being loaded. The exports make thumbnails of the items on the
// company drives.
#include "NuThumbnailProvider/CacheThumbnailProviderStrategy.h"
#include "NuThumbnailProvider/ThumbnailCache.h"
#include "NuThumbnailProvider/ThumbnailProviderApp.h"
#include "Platform/Com/Exports.h"
#include "Platform/Shell/VersionNote.h"

KD_VERSION_NOTE("ProductVersion=1.0.0\0FileVersion=1.0.0.0");

namespace {

struct Load {
  Load() { TheThumbnailCache(); }
} g_load;

}  // namespace

KD_DLL_EXPORT HRESULT GetThumbnail(UINT cx, HBITMAP* bitmap, WTS_ALPHATYPE* alpha) {
  try {
    TheThumbnailProviderApp().InitInstance();
    return TheThumbnailStrategy().GetThumbnail(cx, bitmap, alpha);
  } catch (...) {
    return S_FALSE;
  }
}

KD_DLL_EXPORT HRESULT Initialize(LPCWSTR path, DWORD mode) {
  try {
    TheThumbnailProviderApp().InitInstance();
    return TheThumbnailStrategy().Initialize(path, mode);
  } catch (...) {
    return E_NOTIMPL;
  }
}

KD_DLL_EXPORT UINT Sum(UINT a, UINT b) { return a + b; }
