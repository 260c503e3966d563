/*
 * Checks _wstat64 on a file, a link and a folder in a temporary root, and that a missing path and
 * a share path both fail with ENOENT.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "Platform/Win32/CrtStat.h"
#include "TempRoot.h"

namespace {

using CrtStatTest = TempRoot;

TEST_F(CrtStatTest, ReportsSizeAndKindFollowingLinks) {
  WriteNative("five", "12345");
  std::filesystem::create_symlink(N("five"), N("link"));
  std::filesystem::create_directory(N("folder"));
  struct _stat64 st {};
  ASSERT_EQ(_wstat64(W(u"five").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 5);
  EXPECT_EQ(st.st_mode & _S_IFMT, static_cast<unsigned>(_S_IFREG));
  // A link's own size is the length of its target path; 5 is the size of the file behind it.
  ASSERT_EQ(_wstat64(W(u"link").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 5);
  ASSERT_EQ(_wstat64(W(u"folder").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & _S_IFMT, static_cast<unsigned>(_S_IFDIR));

  errno = 0;
  EXPECT_EQ(_wstat64(W(u"missing").c_str(), &st), -1);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(_wstat64(u"\\\\server\\share\\x", &st), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
