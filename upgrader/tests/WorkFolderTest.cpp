/*
 * Exercises EnsureTempSubfolder, which makes one named folder inside a per-user folder below
 * TMPDIR and writes its path into the caller's buffer. The base fixture points TMPDIR at a new
 * folder for each test, so a test can plant links, files or another user's folders at the very
 * paths the function will use. Ensure makes the call and checks the buffer on failure, while
 * Private and Mode give the tests the expected place and its permission bits.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "TestRoot.h"
#include "testsupport/Privileged.h"
#include "upgrader/SystemUtil.h"

namespace fs = std::filesystem;

namespace {

class WorkFolderTest : public UpgraderTestRoot {
 protected:
  fs::path Private() const { return m_root / "tmp" / ("kelmodrive-" + std::to_string(geteuid())); }

  // The folder answered, or nullopt on failure (then the buffer is empty).
  std::optional<std::u16string> Ensure(std::u16string_view sub, DWORD capacity = 260) {
    // Filled with '#' so that a failed call which leaves the buffer untouched differs from one
    // that empties it.
    std::u16string buffer(capacity, u'#');
    const bool ok = EnsureTempSubfolder(sub, buffer.data(), capacity);
    std::u16string text(buffer.c_str());
    if (!ok) {
      EXPECT_EQ(text, u"");
      return std::nullopt;
    }
    return text;
  }

  static unsigned Mode(const fs::path& path) {
    struct stat st;
    // lstat reports a link itself, not its target; ~0u can never equal a mode masked with 0777.
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : ~0u;
  }
};

TEST_F(WorkFolderTest, LiesInAPrivateFolderOfTheUsersOwn) {
  auto folder = Ensure(u"$$brand$$");
  ASSERT_TRUE(folder);
  const fs::path work = Private() / "$$brand$$";
  EXPECT_EQ(*folder, Platform::FromNativePath(work.string()));
  EXPECT_EQ(folder->back(), u'$');
  EXPECT_TRUE(fs::is_directory(work));
  EXPECT_EQ(Mode(Private()), 0700u);
  EXPECT_EQ(Mode(work), 0700u);
  // Again: the same folder, with what it holds.
  std::ofstream(work / "kept") << "x";
  EXPECT_EQ(Ensure(u"$$brand$$"), folder);
  EXPECT_TRUE(fs::exists(work / "kept"));
  // Opened up by mistake: closed again.
  fs::permissions(work, fs::perms::all);
  EXPECT_TRUE(Ensure(u"$$brand$$"));
  EXPECT_EQ(Mode(work), 0700u);
}

TEST_F(WorkFolderTest, RefusesLinksAndFoldersOfOthersAndNeverAnswersTheTemporaryFolder) {
  // Makes the per-user folder first, so that the link below can be planted inside it.
  ASSERT_TRUE(Ensure(u"other"));
  fs::create_directory(m_root / "planted");
  fs::create_directory_symlink(m_root / "planted", Private() / "$$brand$$");
  EXPECT_FALSE(Ensure(u"$$brand$$"));

  std::ofstream(Private() / "file") << "x";
  EXPECT_FALSE(Ensure(u"file"));

  // Now the per-user folder itself is the link, and nothing may be created through it in
  // "planted".
  fs::remove_all(Private());
  fs::create_directory_symlink(m_root / "planted", Private());
  EXPECT_FALSE(Ensure(u"$$brand$$"));
  EXPECT_TRUE(fs::is_empty(m_root / "planted"));
  fs::remove(Private());

  if (geteuid() != 0) KD_SKIP_UNPRIVILEGED("only root can give a folder to another user");
  fs::create_directory(Private());
  ASSERT_EQ(chown(Private().c_str(), 65534, 65534), 0);
  EXPECT_FALSE(Ensure(u"$$brand$$"));
  fs::remove_all(Private());
  // Makes the per-user folder anew under the current user, so that only the inner folder belongs
  // to someone else.
  ASSERT_TRUE(Ensure(u"other"));
  fs::create_directory(Private() / "$$brand$$");
  ASSERT_EQ(chown((Private() / "$$brand$$").c_str(), 65534, 65534), 0);
  EXPECT_FALSE(Ensure(u"$$brand$$"));
}

TEST_F(WorkFolderTest, RefusesSubPathsThatAreNotOneName) {
  for (std::u16string_view sub : {u"", u".", u"..", u"a\\b", u"a/b", u"..\\x"}) {
    EXPECT_FALSE(Ensure(sub)) << Platform::Utf16ToUtf8(sub);
  }
  // The explicit length keeps the embedded NUL in the view; without it the view would end after
  // "a".
  EXPECT_FALSE(Ensure(std::u16string_view(u"a\0b", 3)));
  // The name's 9 characters and the terminator alone fill 10 units, which leaves no room for the
  // path before them.
  EXPECT_FALSE(Ensure(u"$$brand$$", 10));  // does not fit
}

TEST_F(WorkFolderTest, FailsWhenTheUsersFolderCannotBeMade) {
  if (geteuid() != 0) KD_SKIP_UNPRIVILEGED("needs root to start a child as another user");
  // The temporary folder is root's and closed to others: nobody cannot make
  // a folder of its own there, and is not given the shared folder instead.
  fs::permissions(m_root, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  // Mode 0711 on both folders lets the child pass through to "tmp" but not create anything there.
  fs::permissions(m_root / "tmp", fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  const int result = RunAsNobody([] {
    char16_t buffer[260] = u"#";
    const bool ok = EnsureTempSubfolder(u"$$brand$$", buffer, 260);
    // 0 is the wanted end, a failure with an emptied buffer; 1 means a folder was answered, 2 a
    // failure that left text behind. RunAsNobody adds 90 and -1 for its own failures.
    return ok ? 1 : buffer[0] == 0 ? 0 : 2;
  });
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(fs::is_empty(m_root / "tmp"));
}

}  // namespace
