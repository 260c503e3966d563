/*
 * Answers a thumbnail request in two calls on the same thread: Initialize stores the path and
 * tells whether a listed drive holds it, and GetThumbnail reads that path back. A picture fetched
 * ahead is taken from the cache; otherwise it is downloaded on the spot. Exceptions stop here and
 * become result codes.
 */
#include "NuThumbnailProvider/CacheThumbnailProviderStrategy.h"

#include <mutex>

#include "NuThumbnailProvider/ThumbnailCache.h"
#include "NuThumbnailProvider/ThumbnailDriveList.h"
#include "NuThumbnailProvider/ThumbnailLog.h"
#include "NuThumbnailProvider/ThumbnailProviderApp.h"

namespace {

thread_local CString t_itemPath;
std::once_flag g_drivesFetched;

}  // namespace

HRESULT CacheThumbnailProviderStrategy::Initialize(LPCWSTR path, DWORD) {
  try {
    // A fetch that returns false still counts as done and is not repeated; only one that throws
    // leaves the flag unset for the next call.
    std::call_once(g_drivesFetched, [] {
      if (TheThumbnailProviderApp().GetDrive_Paths())
        ThumbnailLog().Info("Drive paths information was updated");
      else
        ThumbnailLog().Warn("Could not bring Drive paths information");
    });
    t_itemPath = path ? CString(path) : CString();
    return TheThumbnailDriveList().CookieOf(t_itemPath) ? S_OK : E_NOTIMPL;
  } catch (...) {
    return E_NOTIMPL;
  }
}

HRESULT CacheThumbnailProviderStrategy::GetThumbnail(UINT cx, HBITMAP* bitmap, WTS_ALPHATYPE* alpha) {
  try {
    if (!bitmap) return S_FALSE;
    *bitmap = nullptr;
    const CString path = t_itemPath;
    ThumbnailCache& cache = TheThumbnailCache();
    // The window of pictures fetched ahead moves with every request.
    auto [found, made] = cache.Take(path);
    // Queued before the download below, so that the neighbours can be fetched while this thread
    // waits for its own picture.
    cache.QueuePrefetch(path, cx);
    if (!found) made = ThumbnailCache::Thumbnail(path, cx);
    if (!made) return S_FALSE;
    ThumbnailLog().Write(OrbLog::LogLevel::Trace, "Got the thumbnail in the Drive THUMBNAIL SERVER(cx: {})", cx);
    *bitmap = made;
    if (alpha) *alpha = WTSAT_UNKNOWN;
    return S_OK;
  } catch (...) {
    return S_FALSE;
  }
}

CacheThumbnailProviderStrategy& TheThumbnailStrategy() {
  static CacheThumbnailProviderStrategy strategy;
  return strategy;
}
