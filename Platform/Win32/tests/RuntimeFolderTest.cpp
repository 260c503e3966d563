/*
 * Checks where per-user runtime files go and how object names become file names. The fixture
 * unsets XDG_RUNTIME_DIR and points TMPDIR at a new folder, so the fallback location can be
 * predicted and prepared by a test. The file name test needs no folder and runs without the
 * fixture.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Platform/Win32/Error.h"
#include "Platform/Win32/RuntimeFolder.h"

namespace {

class RuntimeFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/kd-rt-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_tmp = tmpl;
    m_savedXdg = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", m_tmp.c_str(), 1);
  }
  void TearDown() override {
    if (!m_savedXdg.empty()) setenv("XDG_RUNTIME_DIR", m_savedXdg.c_str(), 1);
    unsetenv("TMPDIR");
    std::string cmd = "rm -rf '" + m_tmp + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string m_tmp;
  std::string m_savedXdg;
};

TEST_F(RuntimeFolderTest, FallsBackToAPrivateFolderUnderTemp) {
  // The effective user id in the name keeps the users of one temp folder apart.
  const std::string expected = m_tmp + "/kelmodrive-" + std::to_string(geteuid());
  EXPECT_EQ(Platform::UserRuntimeFolder(), expected);
  struct stat st {};
  ASSERT_EQ(stat(expected.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(Platform::UserRuntimeSubfolder("pipes"), expected + "/pipes");
}

TEST_F(RuntimeFolderTest, RefusesAFolderOpenToOthers) {
  const std::string planted = m_tmp + "/kelmodrive-" + std::to_string(geteuid());
  ASSERT_EQ(mkdir(planted.c_str(), 0777), 0);
  // The umask cuts the mode given to mkdir, for instance 0777 to 0755 under 022, so chmod sets it
  // again.
  ASSERT_EQ(chmod(planted.c_str(), 0777), 0);
  EXPECT_EQ(Platform::UserRuntimeFolder(), "");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  // An XDG runtime folder open to others is not used either.
  setenv("XDG_RUNTIME_DIR", planted.c_str(), 1);
  // TMPDIR still leads to the same open folder, so the fallback is refused too and the answer is
  // empty.
  EXPECT_EQ(Platform::UserRuntimeFolder(), "");
}

TEST(RuntimeFileName, EscapesEverythingButPlainCharacters) {
  EXPECT_EQ(Platform::RuntimeFileNameFor(u"TAVVOKELMO_Drive_MAIN"), "TAVVOKELMO_Drive_MAIN");
  EXPECT_EQ(Platform::RuntimeFileNameFor(u"Global\\a/b"), "Global%5Ca%2Fb");
  // Only the leading dot is escaped.
  EXPECT_EQ(Platform::RuntimeFileNameFor(u"..x"), "%2E.x");
  // Escapes work on UTF-8 bytes: U+00E9 becomes C3 A9.
  EXPECT_EQ(Platform::RuntimeFileNameFor(u"é"), "%C3%A9");
}

}  // namespace
