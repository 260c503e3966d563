/*
 * Checks the product's data folders, the log backup made at startup and the cached installed
 * version, working on real files below a temporary root. The log tests set file times by hand,
 * because the backup is named after the log's creation time and old files are dropped by age. The
 * fixture resets the folder and version caches around each test.
 */
#include "NuCommon/ProductFolders.h"

#include <stdlib.h>
#include <time.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "NuCommon/ProductRegistryKey.h"
#include "OrbCommon/FileUtil.h"
#include "OrbCommon/Registry.h"
#include "Platform/Win32/FileTime.h"
#include "ProductEnvironment.h"

using namespace NuUtility;
namespace fs = std::filesystem;

namespace {

class ProductFolders : public ProductEnvironment {
 protected:
  fs::path Logs() const { return ProductFolder() / "Logs"; }
  // File times may count from another epoch than time_t, so the wanted time is given as a distance
  // from now on the file clock.
  static void Touch(const fs::path& path, std::time_t modified) {
    std::ofstream(path) << "x";
    fs::last_write_time(path, fs::file_time_type::clock::now() +
                                  std::chrono::seconds(modified - std::time(nullptr)));
  }
  // Stamps the link itself. fs::last_write_time would follow the link and change the age of its
  // target instead.
  static void SetLinkTime(const fs::path& path, std::time_t modified) {
    struct timespec times[2] = {{modified, 0}, {modified, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
};

constexpr std::time_t kDay = 24 * 3600;

}  // namespace

TEST_F(ProductFolders, FoldersAreCreated) {
  // 18 is the length of the expected tail, backslash included.
  EXPECT_EQ(GetAppDataDir().Right(18), u"\\Tavvo Kelmo Drive");
  EXPECT_TRUE(fs::is_directory(ProductFolder()));
  EXPECT_EQ(CString(GetAppDataAccountsDir()), GetAppDataDir() + u"\\Accounts");
  EXPECT_TRUE(fs::is_directory(ProductFolder() / "Accounts"));
}

TEST(LogBackupName, LocalCreationTime) {
  // The value is copied into a string because the setenv below may invalidate the pointer. The
  // pointer is used later just to tell an unset zone from a set one.
  const char* zone = std::getenv("TZ");
  const std::string saved = zone ? zone : "";
  ::setenv("TZ", "Asia/Seoul", 1);
  ::tzset();
  // 2024-01-31 23:59:58 in Seoul is 14:59:58 UTC.
  const std::uint64_t created = Platform::FileTimeToUInt64(Platform::FileTimeFromUnix(1706713198));
  // The time goes before the last dot, so "a.b.txt" becomes "a.b_...txt", and a name without a dot
  // gets it at the end.
  EXPECT_EQ(Details::LogBackupName(u"Log.txt", created), u"Log_2024-01-31_235958.txt");
  EXPECT_EQ(Details::LogBackupName(u"Log", created), u"Log_2024-01-31_235958");
  EXPECT_EQ(Details::LogBackupName(u"a.b.txt", created), u"a.b_2024-01-31_235958.txt");
  if (zone) ::setenv("TZ", saved.c_str(), 1); else ::unsetenv("TZ");
  ::tzset();
}

TEST_F(ProductFolders, LogBackupCopiesTheLastLogAndDropsOldFiles) {
  fs::create_directories(Logs());
  std::ofstream(Logs() / "Log.txt") << "last run";
  // Worked out before the backup runs, from the creation time of the log just written, to know
  // which file name to look for.
  const CString created = Details::LogBackupName(
      u"Log.txt", ::GetFileTimeByKind(GetAppDataDir() + u"\\Logs\\Log.txt", 0));
  const std::time_t now = std::time(nullptr);
  // The age limit is seven days. A minute on either side leaves room for the time the test itself
  // takes.
  Touch(Logs() / "young.txt", now - 7 * kDay + 60);
  Touch(Logs() / "old.txt", now - 7 * kDay - 60);
  fs::create_directory(Logs() / "oldfolder");
  // Far past the limit, yet it must survive, as the cleanup removes files and links but not
  // folders.
  fs::last_write_time(Logs() / "oldfolder", fs::file_time_type::clock::now() - std::chrono::hours(24 * 30));
  // An old link to a young file outside: the link goes, the file stays.
  Touch(m_root / "outside.txt", now);
  fs::create_symlink(m_root / "outside.txt", Logs() / "link.txt");
  SetLinkTime(Logs() / "link.txt", now - 30 * kDay);

  EXPECT_EQ(LogBackup(u"Log.txt"), GetAppDataDir() + u"\\Logs\\Log.txt");
  EXPECT_TRUE(fs::exists(Logs() / CStringA(created).GetString()));
  // The backup is a copy, so the log itself stays in place.
  EXPECT_TRUE(fs::exists(Logs() / "Log.txt"));
  EXPECT_TRUE(fs::exists(Logs() / "young.txt"));
  EXPECT_FALSE(fs::exists(Logs() / "old.txt"));
  EXPECT_TRUE(fs::is_directory(Logs() / "oldfolder"));
  EXPECT_FALSE(fs::is_symlink(Logs() / "link.txt"));
  EXPECT_TRUE(fs::exists(m_root / "outside.txt"));
}

TEST_F(ProductFolders, LogBackupWithoutALogCreatesTheFolder) {
  EXPECT_EQ(LogBackup(u"Log.txt"), GetAppDataDir() + u"\\Logs\\Log.txt");
  EXPECT_TRUE(fs::is_directory(Logs()));
  // With no log to copy, the folder is created but stays empty, and the returned path names a file
  // that doesn't exist yet.
  EXPECT_EQ(std::distance(fs::directory_iterator(Logs()), fs::directory_iterator()), 0);
}

TEST_F(ProductFolders, InstalledVersion) {
  // This empty answer is not kept: the version written below is still found. Once a version has
  // been read, later registry changes have no effect.
  EXPECT_EQ(GetInstalledVersion(), u"");
  if (!OrbCommon::IsAdministrator()) GTEST_SKIP() << "the machine hive is writable only by root";
  ASSERT_TRUE(OrbCommon::RegWriteString(HKEY_LOCAL_MACHINE, kProductRegistryKey, u"version", u"3.2.1"));
  EXPECT_EQ(GetInstalledVersion(), u"3.2.1");
  ASSERT_TRUE(OrbCommon::RegWriteString(HKEY_LOCAL_MACHINE, kProductRegistryKey, u"version", u"9.9"));
  EXPECT_EQ(GetInstalledVersion(), u"3.2.1");  // kept for the process
}
