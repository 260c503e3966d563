/*
 * Checks that private files end up with mode 0600 and their folder with 0700, whether they are
 * created, replaced or only narrowed. Each test builds its starting state with native calls in the
 * temporary root, passes the Windows form of the path to the function, and reads the result back
 * through stat and the file's contents. Failures are checked for what they leave behind as well as
 * for their error.
 */
#include <sys/stat.h>

#include <filesystem>

#include "Platform/Win32/Error.h"
#include "Platform/Win32/PrivateFile.h"
#include "Platform/Win32/tests/TempRoot.h"

namespace {

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky, so a
// stray special bit also fails a comparison. If stat fails, the test is marked failed and the
// zeroed struct gives 0.
unsigned ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class PrivateFileTest : public TempRoot {};

TEST_F(PrivateFileTest, NewFileAndFoldersAreTheOwnersOnly) {
  // With no umask, the modes seen below come from the function alone; a umask of 077 would hide a
  // file created with 0666. The umask belongs to the whole process, so it is put back right after
  // the call.
  const mode_t old = ::umask(0);
  EXPECT_EQ(Platform::WritePrivateFile(W(u"a\\b\\s.ini"), "abc"), ERROR_SUCCESS);
  ::umask(old);
  EXPECT_EQ(ReadNative("a/b/s.ini"), "abc");
  EXPECT_EQ(ModeOf(N("a/b/s.ini")), 0600u);
  EXPECT_EQ(ModeOf(N("a/b")), 0700u);
  EXPECT_EQ(ModeOf(N("a")), 0700u);
}

TEST_F(PrivateFileTest, ReplacesAnOpenFileAndNarrowsItsModeAndFolder) {
  std::filesystem::create_directories(N("acc"));
  ::chmod(N("acc").c_str(), 0755);
  WriteNative("acc/s.ini", "old content");
  ::chmod(N("acc/s.ini").c_str(), 0644);
  // Writing nothing must still replace the old 11 bytes, leaving an empty file.
  EXPECT_EQ(Platform::WritePrivateFile(W(u"acc\\s.ini"), ""), ERROR_SUCCESS);
  EXPECT_EQ(std::filesystem::file_size(N("acc/s.ini")), 0u);
  EXPECT_EQ(ModeOf(N("acc/s.ini")), 0600u);
  EXPECT_EQ(ModeOf(N("acc")), 0700u);
  // Nothing but the file itself is left in the folder.
  int entries = 0;
  // A leftover temporary file would raise the count to 2.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(N("acc"))) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(PrivateFileTest, FailuresAnswerAnErrorAndKeepTheOldFile) {
  WriteNative("plain", "x");
  EXPECT_NE(Platform::WritePrivateFile(W(u"plain\\s.ini"), "abc"), ERROR_SUCCESS);  // a file where a folder must be
  std::filesystem::create_directories(N("target/sub"));
  // The folder has a subfolder, so the check after this shows that its contents survive the
  // refused write.
  EXPECT_NE(Platform::WritePrivateFile(W(u"target"), "abc"), ERROR_SUCCESS);  // a folder in the file's place
  EXPECT_TRUE(std::filesystem::is_directory(N("target/sub")));
  // A network path has no native form, so there is nowhere to write.
  EXPECT_NE(Platform::WritePrivateFile(u"\\\\server\\share\\s.ini", "abc"), ERROR_SUCCESS);
}

// A file that another library opens by name: made private before it opens.
TEST_F(PrivateFileTest, PrepareCreatesOrNarrowsWithoutTouchingContents) {
  const mode_t old = ::umask(0);
  EXPECT_EQ(Platform::PreparePrivateFile(W(u"db\\new.db")), ERROR_SUCCESS);
  ::umask(old);
  EXPECT_EQ(std::filesystem::file_size(N("db/new.db")), 0u);
  EXPECT_EQ(ModeOf(N("db/new.db")), 0600u);
  EXPECT_EQ(ModeOf(N("db")), 0700u);

  ::chmod(N("db").c_str(), 0777);
  WriteNative("db/old.db", "kept bytes");
  ::chmod(N("db/old.db").c_str(), 0666);
  EXPECT_EQ(Platform::PreparePrivateFile(W(u"db\\old.db")), ERROR_SUCCESS);
  EXPECT_EQ(ReadNative("db/old.db"), "kept bytes");
  EXPECT_EQ(ModeOf(N("db/old.db")), 0600u);
  EXPECT_EQ(ModeOf(N("db")), 0700u);

  // A link in the file's place is refused, and its target keeps its mode.
  WriteNative("elsewhere", "x");
  ::chmod(N("elsewhere").c_str(), 0644);
  std::filesystem::create_symlink(N("elsewhere"), N("db/link.db"));
  // A chmod through the link would have turned the target's 0644 into 0600.
  EXPECT_EQ(Platform::PreparePrivateFile(W(u"db\\link.db")), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(ModeOf(N("elsewhere")), 0644u);
}

TEST_F(PrivateFileTest, RestrictExistingFileNarrowsOnlyWhatIsThere) {
  // A missing file counts as success, and the call must not create it.
  EXPECT_EQ(Platform::RestrictExistingFile(W(u"missing-journal")), ERROR_SUCCESS);
  EXPECT_FALSE(std::filesystem::exists(N("missing-journal")));
  WriteNative("journal", "j");
  ::chmod(N("journal").c_str(), 0664);
  EXPECT_EQ(Platform::RestrictExistingFile(W(u"journal")), ERROR_SUCCESS);
  EXPECT_EQ(ModeOf(N("journal")), 0600u);
  EXPECT_EQ(ReadNative("journal"), "j");
}

}  // namespace
