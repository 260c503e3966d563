/*
 * Answers a thumbnail request from PNG files in the user's cache folder, making the thumbnail
 * first when none there fits. The request goes from the item's path to its URI, from the URI's MD5
 * to the file name, and then either to a check of the stored URI and time or to a new image. The
 * check compares the same strings that are written into a new thumbnail, so both steps must keep
 * the same keys and formats. The bitmap handed back holds the thumbnail's size and no pixels.
 */
#include "Platform/Shell/ThumbnailCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

const CLSID CLSID_LocalThumbnailCache = {0x50ef4544, 0xac9f, 0x4a8e, {0xb2, 0x1b, 0x8a, 0x26, 0x18, 0x0d, 0xb1, 0x3f}};
const IID IID_IThumbnailCache = {0xf676c15d, 0x596a, 0x4ce2, {0x82, 0x34, 0x33, 0x99, 0x6f, 0x44, 0x5d, 0xb1}};
const IID IID_ISharedBitmap = {0x091162a4, 0xbc96, 0x411f, {0xaa, 0xe8, 0xc5, 0x12, 0x2c, 0xd0, 0x33, 0x63}};

HRESULT ISharedBitmap::QueryInterface(REFIID iid, void** object) {
  static const QITAB table[] = {QITABENT(ISharedBitmap, ISharedBitmap), {nullptr, nullptr}};
  return QISearch(this, table, iid, object);
}

HRESULT ISharedBitmap::GetSize(SIZE* size) {
  if (!size) return E_POINTER;
  *size = m_size;
  return S_OK;
}

namespace {

// An XDG_CACHE_HOME that is not absolute is passed over in favour of HOME; with neither usable the
// result is empty, which the caller takes as failure.
std::string CacheFolder(bool large) {
  std::string base;
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/')
    base = cache;
  else if (const char* home = std::getenv("HOME"); home && *home)
    base = std::string(home) + "/.cache";
  else
    return {};
  return base + "/thumbnails/" + (large ? "large" : "normal");
}

bool MakeFolders(const std::string& folder) {
  // Makes each parent in turn: "/a/b" gives "/a", then "/a/b". The search starts at 1 to skip the
  // root's slash, and a folder already there is no failure. At npos substr takes the whole path,
  // which is the last round.
  for (std::size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
    const std::string part = folder.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (at == std::string::npos) return true;
  }
}

template <typename T>
struct GFree {
  T* p = nullptr;
  ~GFree() { g_free(p); }
};

// g_object_unref does not take null, unlike g_free, hence the test.
struct PixbufRef {
  GdkPixbuf* p = nullptr;
  ~PixbufRef() {
    if (p) g_object_unref(p);
  }
};

// A thumbnail of this URI and time there already.
bool IsCurrent(const std::string& thumbnail, const std::string& uri, const std::string& mtime, int& w, int& h) {
  PixbufRef existing{gdk_pixbuf_new_from_file(thumbnail.c_str(), nullptr)};
  if (!existing.p) return false;
  const char* storedUri = gdk_pixbuf_get_option(existing.p, "tEXt::Thumb::URI");
  const char* storedTime = gdk_pixbuf_get_option(existing.p, "tEXt::Thumb::MTime");
  if (!storedUri || !storedTime || uri != storedUri || mtime != storedTime) return false;
  w = gdk_pixbuf_get_width(existing.p);
  h = gdk_pixbuf_get_height(existing.p);
  return true;
}

// Written beside its place and renamed there, so that no reader sees a part.
bool MakeThumbnail(const std::string& native, const std::string& thumbnail, const std::string& uri,
                   const std::string& mtime, int edge, int& w, int& h) {
  int width = 0;
  int height = 0;
  if (!gdk_pixbuf_get_file_info(native.c_str(), &width, &height) || width <= 0 || height <= 0) return false;
  // Scaling to the edge would enlarge a small image, so one that fits is loaded as it is. With
  // edge 128, 512x256 becomes 128x64.
  PixbufRef image{width <= edge && height <= edge
                      ? gdk_pixbuf_new_from_file(native.c_str(), nullptr)
                      : gdk_pixbuf_new_from_file_at_scale(native.c_str(), edge, edge, TRUE, nullptr)};
  if (!image.p) return false;
  // In the same folder, so the rename stays within one file system and replaces the old file in
  // one step.
  std::string temporary = thumbnail + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return false;
  ::close(fd);
  const bool saved = gdk_pixbuf_save(image.p, temporary.c_str(), "png", nullptr, "tEXt::Thumb::URI", uri.c_str(),
                                     "tEXt::Thumb::MTime", mtime.c_str(), nullptr) &&
                     ::chmod(temporary.c_str(), 0600) == 0 && ::rename(temporary.c_str(), thumbnail.c_str()) == 0;
  if (!saved) {
    ::unlink(temporary.c_str());
    return false;
  }
  w = gdk_pixbuf_get_width(image.p);
  h = gdk_pixbuf_get_height(image.p);
  return true;
}

class ThumbnailCache final : public IThumbnailCache {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    static const QITAB table[] = {QITABENT(ThumbnailCache, IThumbnailCache), {nullptr, nullptr}};
    return QISearch(this, table, iid, object);
  }

  HRESULT GetThumbnail(IShellItem* item, UINT size, WTS_FLAGS, ISharedBitmap** bitmap, WTS_CACHEFLAGS* cacheFlags,
                       WTS_THUMBNAILID* id) override {
    // Cleared before the first check, so that a failure leaves no old pointer with the caller.
    if (bitmap) *bitmap = nullptr;
    if (cacheFlags) *cacheFlags = WTS_DEFAULT;
    if (!item) return E_INVALIDARG;
    const std::string& native = item->NativePath();
    struct stat status{};
    if (::stat(native.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return WTS_E_FAILEDEXTRACTION;
    GFree<char> uri{g_filename_to_uri(native.c_str(), nullptr, nullptr)};
    if (!uri.p) return WTS_E_FAILEDEXTRACTION;
    GChecksum* digest = g_checksum_new(G_CHECKSUM_MD5);
    g_checksum_update(digest, reinterpret_cast<const guchar*>(uri.p), static_cast<gssize>(std::strlen(uri.p)));
    // Copied, because the digest owns the text and is freed below.
    const std::string hex = g_checksum_get_string(digest);
    if (id) {
      gsize length = sizeof id->rgbKey;
      g_checksum_get_digest(digest, id->rgbKey, &length);
    }
    g_checksum_free(digest);

    const bool large = size > 128;
    const std::string folder = CacheFolder(large);
    if (folder.empty() || !MakeFolders(folder)) return WTS_E_FAILEDEXTRACTION;
    const std::string thumbnail = folder + "/" + hex + ".png";
    const std::string mtime = std::to_string(static_cast<long long>(status.st_mtime));
    int w = 0;
    int h = 0;
    // A stale thumbnail fails this check and is replaced under the same name, since the name
    // depends on the URI and not on the time.
    if (IsCurrent(thumbnail, uri.p, mtime, w, h)) {
      if (cacheFlags) *cacheFlags = WTS_CACHED;
    } else if (!MakeThumbnail(native, thumbnail, uri.p, mtime, large ? 256 : 128, w, h)) {
      return WTS_E_FAILEDEXTRACTION;
    }
    // Created with one reference, which the caller must release.
    if (bitmap) *bitmap = new ISharedBitmap(w, h);
    return S_OK;
  }
};

}  // namespace

namespace Platform {
IThumbnailCache* NewThumbnailCache() { return new ThumbnailCache; }
}  // namespace Platform
