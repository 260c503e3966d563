// The thumbnail cache over a temporary XDG_CACHE_HOME: the folder by
// request size, a thumbnail taken as cached while it matches its file and
// made again once the file changed, and files without one.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "Platform/Shell/Com.h"
#include "Platform/Shell/FileOperation.h"
#include "Platform/Shell/ThumbnailCache.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempDir.h"

namespace {

// Gives each test a cache object and a 400 by 200 picture, with pictures and cache in separate
// temporary folders so that counting thumbnails never counts sources.
class ThumbnailCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoCreateInstance(CLSID_LocalThumbnailCache, nullptr, CLSCTX_INPROC_SERVER, IID_IThumbnailCache,
                               reinterpret_cast<void**>(&m_cache)),
              S_OK);
    // The two to one shape makes the expected height half the width.
    GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 400, 200);
    gdk_pixbuf_fill(image, 0xff8800ff);
    ASSERT_TRUE(gdk_pixbuf_save(image, m_files.File("photo.png").c_str(), "png", nullptr, nullptr));
    g_object_unref(image);
  }
  void TearDown() override { m_cache->Release(); }

  // Asks for one thumbnail as a caller would and releases all it was given, so only the result
  // code, the flags and the size remain. Flags are passed through untouched, which lets a test
  // preset them to see whether the call writes them.
  HRESULT Ask(const std::string& native, UINT size, WTS_CACHEFLAGS& flags, SIZE& got) {
    IShellItem* item = nullptr;
    const std::u16string path = Platform::FromNativePath(native);
    EXPECT_EQ(SHCreateItemFromParsingName(path.c_str(), nullptr, IID_IShellItem, reinterpret_cast<void**>(&item)),
              S_OK);
    ISharedBitmap* bitmap = nullptr;
    WTS_THUMBNAILID id{};
    const HRESULT hr = m_cache->GetThumbnail(item, size, WTS_EXTRACT, &bitmap, &flags, &id);
    // Without a bitmap the size reads as zero and not as that of an earlier call.
    got = {0, 0};
    if (bitmap) {
      bitmap->GetSize(&got);
      bitmap->Release();
    }
    item->Release();
    return hr;
  }
  std::size_t Count(const std::string& kind) {
    const std::string folder = m_cacheHome.Path() + "/thumbnails/" + kind;
    // The folder may not have been made yet, and iterating over a missing one would throw.
    if (!std::filesystem::exists(folder)) return 0;
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
  }

  testsupport::TempDir m_files;
  testsupport::TempDir m_cacheHome;
  // Must stay below m_cacheHome: members are initialised in order of declaration, and this one
  // needs the path. The variable is then set before SetUp creates the cache.
  testsupport::ScopedEnv m_env{"XDG_CACHE_HOME", m_cacheHome.Path().c_str()};
  IThumbnailCache* m_cache = nullptr;
};

TEST_F(ThumbnailCacheTest, MakesEachSizeOnceAndAgainForAChangedFile) {
  // Preset to the opposite of what the first call should report.
  WTS_CACHEFLAGS flags = WTS_CACHED;
  SIZE size{};
  const std::string photo = m_files.File("photo.png");
  ASSERT_EQ(Ask(photo, 256, flags, size), S_OK);
  EXPECT_EQ(flags, WTS_DEFAULT);
  EXPECT_EQ(size.cx, 256);
  // 400 by 200 fitted into 256 gives 256 by 128.
  EXPECT_EQ(size.cy, 128);
  ASSERT_EQ(Ask(photo, 96, flags, size), S_OK);
  EXPECT_EQ(flags, WTS_DEFAULT);
  // A request for 96 is served from the 128 size, kept in the folder "normal".
  EXPECT_EQ(size.cx, 128);
  EXPECT_EQ(Count("large"), 1u);
  EXPECT_EQ(Count("normal"), 1u);
  struct stat folder{};
  ASSERT_EQ(::stat((m_cacheHome.Path() + "/thumbnails/large").c_str(), &folder), 0);
  // The cache folder is open to its owner only.
  EXPECT_EQ(folder.st_mode & 0777, 0700u);

  ASSERT_EQ(Ask(photo, 256, flags, size), S_OK);
  EXPECT_EQ(flags, WTS_CACHED);
  EXPECT_EQ(size.cx, 256);
  // The file's time moves: the thumbnail no longer matches it.
  struct utimbuf times{1000000000, 1000000000};
  // The picture was written moments ago, so this old time is sure to differ from the one the
  // thumbnail was made for.
  ASSERT_EQ(::utime(photo.c_str(), &times), 0);
  ASSERT_EQ(Ask(photo, 256, flags, size), S_OK);
  EXPECT_EQ(flags, WTS_DEFAULT);
  // The new thumbnail takes the place of the old one and adds no second file.
  EXPECT_EQ(Count("large"), 1u);
}

TEST_F(ThumbnailCacheTest, FilesThatAreNoImagesHaveNone) {
  ASSERT_TRUE(testsupport::WriteFile(m_files.File("note.txt"), "text"));
  WTS_CACHEFLAGS flags = WTS_CACHED;
  SIZE size{};
  EXPECT_EQ(Ask(m_files.File("note.txt"), 256, flags, size), WTS_E_FAILEDEXTRACTION);
  // A failed request reports no cached thumbnail, although the flags came in as WTS_CACHED.
  EXPECT_EQ(flags, WTS_DEFAULT);
  // A folder is a valid shell item but has no thumbnail either.
  EXPECT_EQ(Ask(m_files.Path(), 256, flags, size), WTS_E_FAILEDEXTRACTION);
  EXPECT_EQ(Count("large"), 0u);
  // A null item is refused as a bad argument, not as a failed extraction.
  EXPECT_EQ(m_cache->GetThumbnail(nullptr, 256, WTS_EXTRACT, nullptr, nullptr, nullptr), E_INVALIDARG);
}

}  // namespace
