/*
 * Runs the temporary folder functions inside a fresh folder that the fixture names in TMPDIR; the
 * functions read the variable on each call, so they follow it. The second test puts different
 * things at the per-user path, one after another, and removes each before the next.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Platform/Env/TempFolder.h"
#include "Platform/Win32/Error.h"
#include "testsupport/Privileged.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;

namespace {

class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_tempDir = std::make_unique<testsupport::TempDir>("kd-tempfolder");
    ASSERT_FALSE(m_tempDir->Path().empty());
    m_root = m_tempDir->Path();
    // The added slash makes the tests cover the removal of trailing separators.
    setenv("TMPDIR", (m_root.string() + "/").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TMPDIR");
    fs::remove_all(m_root);
  }
  std::unique_ptr<testsupport::TempDir> m_tempDir;
  fs::path m_root;
};

TEST_F(TempFolderTest, TempPathIsTheWindowsFormWithASeparator) {
  const std::u16string expected = u"C:" + std::u16string(m_root.u16string()) + u"\\";
  std::u16string want = expected;
  // Only the separators differ between the two forms here, apart from the "C:" in front.
  for (char16_t& c : want) c = c == u'/' ? u'\\' : c;
  DWORD needed = GetTempPathW(0, nullptr);
  EXPECT_EQ(needed, want.size() + 1);
  std::u16string buffer(needed, u'#');
  EXPECT_EQ(GetTempPathW(needed, buffer.data()), want.size());
  EXPECT_EQ(buffer.substr(0, want.size()), want);
  EXPECT_EQ(buffer[want.size()], u'\0');
  // The "x" must survive: a buffer that is too small is left untouched, and the size with the
  // terminator comes back.
  char16_t small[4] = {u'x', 0, 0, 0};
  EXPECT_EQ(GetTempPathW(4, small), needed);
  EXPECT_EQ(small[0], u'x');
  EXPECT_EQ(Platform::GetTempFolderNative(), m_root.string());
}

TEST_F(TempFolderTest, UserFolderIsPrivateAndOurOwn) {
  const fs::path expected = m_root / ("kelmodrive-" + std::to_string(geteuid()));
  auto folder = Platform::GetUserTempFolder();
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, expected.string());
  struct stat st;
  ASSERT_EQ(lstat(folder->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Too open: access of others is taken away.
  ASSERT_EQ(chmod(folder->c_str(), 0755), 0);
  // The folder already exists now, so this call goes through the checks instead of creating it.
  ASSERT_TRUE(Platform::GetUserTempFolder());
  ASSERT_EQ(lstat(folder->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A link, or a file, in its place is refused.
  fs::remove(expected);
  fs::create_directory(m_root / "elsewhere");
  fs::create_directory_symlink(m_root / "elsewhere", expected);
  EXPECT_FALSE(Platform::GetUserTempFolder());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  fs::remove(expected);
  std::ofstream(expected).put('x');
  EXPECT_FALSE(Platform::GetUserTempFolder());
  fs::remove(expected);

  // Comes last, so that the checks above also run for ordinary users.
  if (geteuid() != 0) KD_SKIP_UNPRIVILEGED("only root can give a folder to another user");
  fs::create_directory(expected);
  // The path is a real folder this time, so only the owner check can refuse it. Root could still
  // open it, which shows that ownership is compared and not mere access.
  ASSERT_EQ(chown(expected.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(Platform::GetUserTempFolder());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

}  // namespace
