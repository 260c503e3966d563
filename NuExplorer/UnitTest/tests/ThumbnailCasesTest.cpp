// The auto-upload thumbnail case over drive M: under a temporary HOME, its
// thumbnails written to the desktop's cache under a temporary
// XDG_CACHE_HOME: an empty folder, three images and a text, a second run.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include "NuExplorer/UnitTest/BuiltInCases.h"
#include "NuExplorer/UnitTest/tests/LogCapture.h"
#include "OrbLog/OrbLog.h"
#include "testsupport/Privileged.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempDir.h"

namespace {

using unittest_tests::LogCapture;

std::string Utf8(const std::u16string& text) { return ToUtf8Text(text); }

// The file's URI: every byte but the unreserved ones and "/" escaped.
std::string FileUri(const std::string& native) {
  std::string uri = "file://";
  // The bytes are taken as unsigned because std::isalnum is undefined for negative values, which
  // the bytes of Korean names would be with a signed char.
  for (unsigned char c : native) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      // Room for the percent sign, two hex digits and the terminating null.
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      uri += escaped;
    }
  }
  return uri;
}

class AutoUploadFolder : public ::testing::Test {
 protected:
  void SetUp() override { LogCapture::Get(); }
  std::string Folder() const { return m_home.Path() + "/KelmoDrive-M/개인/01. Test Set/test"; }
  // The cache names a thumbnail by the MD5 of its file's URI in hex, so FileUri must agree with
  // the case's own escaping byte for byte or the file is not found.
  std::string ThumbnailOf(const std::string& native) const {
    gchar* md5 = g_compute_checksum_for_string(G_CHECKSUM_MD5, FileUri(native).c_str(), -1);
    const std::string path = m_cache.Path() + "/thumbnails/large/" + md5 + ".png";
    g_free(md5);
    return path;
  }
  static void Image(const std::string& path, int width, int height) {
    GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    gdk_pixbuf_fill(image, 0x3366ccff);
    ASSERT_TRUE(gdk_pixbuf_save(image, path.c_str(), "png", nullptr, nullptr)) << path;
    g_object_unref(image);
  }
  // The Debug lines of one run of the case, and its result.
  std::vector<std::string> Run(std::string& result) {
    const std::size_t from = LogCapture::Get().Messages(u"Debug").size();
    result = Utf8(UnitTest::ThumbnailCacheCase());
    const auto messages = LogCapture::Get().Messages(u"Debug");
    std::vector<std::string> lines;
    for (std::size_t i = from; i < messages.size(); ++i) lines.push_back(Utf8(messages[i]));
    return lines;
  }
  // The pattern must match the whole line, not a part of it; each match adds one.
  static std::size_t Matching(const std::vector<std::string>& lines, const std::string& pattern) {
    std::size_t n = 0;
    for (const auto& line : lines) n += std::regex_match(line, std::regex(pattern));
    return n;
  }

  // The directories are declared before the variables that use their paths, and being destroyed in
  // reverse order they outlive them.
  testsupport::TempDir m_home;
  testsupport::TempDir m_cache;
  testsupport::ScopedEnv m_homeEnv{"HOME", m_home.Path().c_str()};
  testsupport::ScopedEnv m_cacheEnv{"XDG_CACHE_HOME", m_cache.Path().c_str()};
};

TEST_F(AutoUploadFolder, AMissingFolderIsAnInvalidPath) {
  EXPECT_EQ(Utf8(UnitTest::ThumbnailCacheCase()), "Invalid Path: M:\\개인\\01. Test Set\\test");
}

TEST_F(AutoUploadFolder, AFolderThatCannotBeReadRaisesTheFileSystemError) {
  std::filesystem::create_directories(Folder());
  const std::string parent = m_home.Path() + "/KelmoDrive-M/개인";
  // Root ignores permission bits, so without this the chmod calls below would stop nothing when
  // the tests run as root.
  testsupport::PermissionBitsApply asUser;
  ASSERT_TRUE(asUser.ok());
  // Without search permission on the parent the folder cannot even be looked up; that must raise
  // an error and not pass for the missing folder of the test above.
  ASSERT_EQ(::chmod(parent.c_str(), 0), 0);
  EXPECT_THROW(UnitTest::ThumbnailCacheCase(), std::filesystem::filesystem_error);
  // Listed but not readable: the walk fails.
  ASSERT_EQ(::chmod(parent.c_str(), 0700), 0);
  // Write and search without read: the folder is found, but its entries cannot be listed.
  ASSERT_EQ(::chmod(Folder().c_str(), 0300), 0);
  EXPECT_THROW(UnitTest::ThumbnailCacheCase(), std::filesystem::filesystem_error);
  ::chmod(Folder().c_str(), 0700);
}

TEST_F(AutoUploadFolder, AnEmptyFolderCachesNothing) {
  std::filesystem::create_directories(Folder());
  std::string result;
  const auto lines = Run(result);
  EXPECT_EQ(result, "캐싱 완료");
  // Start, end of collection and summary: with no files there are no lines between them.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "캐시될 데이터 목록 수집 시작");
  EXPECT_EQ(lines[1], "수집 끝");
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(0 개 파일 중0 캐싱 성공!\(\d+ms\))"))) << lines[2];
}

TEST_F(AutoUploadFolder, EachImageGetsOneLargeThumbnailAndTheTextFails) {
  // The subfolder shows that the walk goes below the top folder.
  std::filesystem::create_directories(Folder() + "/2020");
  Image(Folder() + "/wide.png", 600, 300);
  Image(Folder() + "/small.png", 64, 48);
  Image(Folder() + "/2020/20200925_215559.jpg.png", 300, 900);
  ASSERT_TRUE(testsupport::WriteFile(Folder() + "/note.txt", "not an image"));
  std::string result;
  const auto lines = Run(result);
  EXPECT_EQ(result, "캐싱 완료");
  // The four files may be listed in any order, so the lines are counted rather than compared by
  // position.
  EXPECT_EQ(Matching(lines, R"([1-4]: M:\\개인\\01\. Test Set\\test\\.+)"), 4u);
  // The counter before "/ 4" stays within 1 to 3, as the text file gives a failure line instead.
  EXPECT_EQ(Matching(lines, R"(\([1-3] / 4\): 'M:\\개인\\01\. Test Set\\test\\.+\.png' Cached! \(\d+ms\))"), 3u);
  EXPECT_EQ(Matching(lines, R"(Failed: 'M:\\개인\\01\. Test Set\\test\\note\.txt'!)"), 1u);
  EXPECT_EQ(Matching(lines, R"(4 개 파일 중3 캐싱 성공!\(\d+ms\))"), 1u);

  // The longer side is brought down to 256 and the other follows: 600x300 gives 300 * 256 / 600 =
  // 128, and 300x900 gives 300 * 256 / 900 = 85.3, cut to 85. The 64x48 image already fits and is
  // not enlarged.
  const struct {
    std::string file;
    int width;
    int height;
  } images[] = {{"/wide.png", 256, 128}, {"/small.png", 64, 48}, {"/2020/20200925_215559.jpg.png", 85, 256}};
  std::vector<ino_t> inodes;
  for (const auto& image : images) {
    const std::string native = Folder() + image.file;
    const std::string thumbnail = ThumbnailOf(native);
    GdkPixbuf* png = gdk_pixbuf_new_from_file(thumbnail.c_str(), nullptr);
    ASSERT_TRUE(png) << thumbnail;
    EXPECT_EQ(gdk_pixbuf_get_width(png), image.width) << image.file;
    EXPECT_EQ(gdk_pixbuf_get_height(png), image.height) << image.file;
    const char* uri = gdk_pixbuf_get_option(png, "tEXt::Thumb::URI");
    EXPECT_EQ(uri ? std::string(uri) : "", FileUri(native));
    struct stat file{};
    ASSERT_EQ(::stat(native.c_str(), &file), 0);
    const char* mtime = gdk_pixbuf_get_option(png, "tEXt::Thumb::MTime");
    // The thumbnail records its file's modification time in whole seconds; a differing time marks
    // it as stale.
    EXPECT_EQ(mtime ? std::string(mtime) : "", std::to_string(file.st_mtime));
    g_object_unref(png);
    struct stat thumb{};
    ASSERT_EQ(::stat(thumbnail.c_str(), &thumb), 0);
    // Only the owner may read or write a thumbnail.
    EXPECT_EQ(thumb.st_mode & 0777, 0600u);
    // Kept for the second run: a thumbnail replaced by a newly created file would normally show
    // another inode.
    inodes.push_back(thumb.st_ino);
  }
  // Three entries for four files: the failed text leaves nothing behind in this folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_cache.Path() + "/thumbnails/large"),
                          std::filesystem::directory_iterator()),
            3);

  // Again: the thumbnails still match their files and are kept as they are.
  const auto again = Run(result);
  // Thumbnails that are kept count as successes too, so the summary is the same as in the first
  // run.
  EXPECT_EQ(Matching(again, R"(4 개 파일 중3 캐싱 성공!\(\d+ms\))"), 1u);
  for (std::size_t i = 0; i < std::size(images); ++i) {
    struct stat thumb{};
    ASSERT_EQ(::stat(ThumbnailOf(Folder() + images[i].file).c_str(), &thumb), 0);
    EXPECT_EQ(thumb.st_ino, inodes[i]) << images[i].file;
  }
}

}  // namespace
