/*
 * Runs the file helpers against a real temporary folder and checks their effect on disk. A test
 * sets up its files with native calls, passes the Windows spelling of the same place to a helper
 * through P, and then mostly looks at the result with native calls again, so a mistake in one
 * helper is not hidden by a matching mistake in another. The delete helpers share one rule that
 * the tests pin: a missing target is success, while a missing parent folder is failure. The two
 * read helpers hand back raw buffers, which the tests own through Buffer.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <cstring>
#include <memory>

#include "OrbCommon/FileUtil.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/tests/TempRoot.h"
#include "testsupport/Privileged.h"

namespace {

// Releases the storage with ::operator delete and runs no destructor, which suits plain BYTE and
// WCHAR buffers. A type with a destructor of its own would have it skipped.
struct BufferDeleter {
  void operator()(void* p) const { ::operator delete(p); }
};
// Takes over the pointer that ReadWholeFile or ReadTextFileToWide hands back, so the memory is
// released even when an ASSERT leaves the test early.
template <class T>
using Buffer = std::unique_ptr<T, BufferDeleter>;

class FilePrimitives : public TempRoot {
 protected:
  // Tests that want "/" throughout call Replace on the result rather than only writing rel that
  // way, since the part in front of rel has separators of its own.
  CString P(std::u16string_view rel) const { return CString(W(rel).c_str()); }
};

}  // namespace

TEST_F(FilePrimitives, PathExistsCountsOnlyNotFoundAsAbsent) {
  std::filesystem::create_directories(N("Windows/System"));
  WriteNative("Windows/a.txt", "x");
  CString slashForm = P(u"Windows/");  // "/" separators and a trailing one
  slashForm.Replace(u'\\', u'/');
  EXPECT_TRUE(PathExists(slashForm));
  EXPECT_TRUE(PathExists(P(u"Windows\\")));
  EXPECT_TRUE(PathExists(P(u"Windows\\a.txt")));
  // The pattern is in upper case and the file name in lower case, so the match has to ignore case.
  EXPECT_TRUE(PathExists(P(u"Windows\\*.TXT")));  // a wildcard that matches
  EXPECT_FALSE(PathExists(P(u"Windows\\*.doc")));
  EXPECT_FALSE(PathExists(P(u"Windows\\missing")));
  // The parent is missing as well here, so an unknown folder must count as absent just as an
  // unknown file does.
  EXPECT_FALSE(PathExists(P(u"missing\\deeper")));
  // Other failures say nothing about absence and count as present.
  EXPECT_TRUE(PathExists(P(std::u16string(300, u'n'))));  // name too long
  EXPECT_TRUE(PathExists(u"\\\\server\\share\\x"));       // no network path here
  {
    testsupport::PermissionBitsApply bits;  // root too is refused
    ASSERT_TRUE(bits.ok());
    // Without search permission on Windows, the lookup below fails before it can tell whether x
    // exists. It does not exist, so a true result can only come from the access error.
    std::filesystem::permissions(N("Windows"), std::filesystem::perms::none);
    EXPECT_TRUE(PathExists(P(u"Windows\\System\\x")));  // access denied
    // Gives the rights back so that the folder can be entered and removed later. The check above
    // is an EXPECT and not an ASSERT, so this line is reached even when it fails.
    std::filesystem::permissions(N("Windows"), std::filesystem::perms::owner_all);
  }
}

TEST_F(FilePrimitives, CreateDirectoriesMakesEveryMissingFolder) {
  // The call starts below a folder that exists and has to make both b and c.
  std::filesystem::create_directory(N("a"));
  EXPECT_TRUE(CreateDirectories(P(u"a\\b\\c")));
  EXPECT_TRUE(std::filesystem::is_directory(N("a/b/c")));
  EXPECT_TRUE(CreateDirectories(P(u"a\\b\\c")));  // already there
  EXPECT_TRUE(CreateDirectories(P(u"x\\y\\")));    // a trailing separator
  EXPECT_TRUE(std::filesystem::is_directory(N("x/y")));

  CString slashed = P(u"s/t");
  slashed.Replace(u'\\', u'/');
  EXPECT_FALSE(CreateDirectories(slashed));  // "/" separates nothing here
  EXPECT_FALSE(std::filesystem::exists(N("s")));

  // A plain file in the middle of the path cannot become a folder, so the call has to report
  // failure.
  WriteNative("file", "x");
  EXPECT_FALSE(CreateDirectories(P(u"file\\sub")));
}

TEST_F(FilePrimitives, DeleteDirectoryTreeRemovesEverythingInside) {
  // The names with a leading dot are hidden by Unix custom. A walk that skipped them would leave
  // sub non-empty, and removing it would then fail.
  std::filesystem::create_directories(N("tree/sub/.hidden-dir/deep"));
  WriteNative("tree/a.txt", "a");
  WriteNative("tree/sub/.hidden", "h");
  WriteNative("tree/sub/.hidden-dir/deep/ro.txt", "r");
  ::chmod(N("tree/sub/.hidden-dir/deep/ro.txt").c_str(), 0444);
  EXPECT_TRUE(DeleteDirectoryTree(P(u"tree")));
  EXPECT_FALSE(std::filesystem::exists(N("tree")));

  std::filesystem::create_directory(N("empty"));
  EXPECT_TRUE(DeleteDirectoryTree(P(u"empty\\")));
  EXPECT_FALSE(std::filesystem::exists(N("empty")));

  // A tree that is already gone counts as deleted, but only if its parent exists. A plain file is
  // refused and left in place.
  EXPECT_TRUE(DeleteDirectoryTree(P(u"never-there")));
  EXPECT_FALSE(DeleteDirectoryTree(P(u"no-parent\\child")));
  WriteNative("plain", "x");
  EXPECT_FALSE(DeleteDirectoryTree(P(u"plain")));
  EXPECT_TRUE(std::filesystem::exists(N("plain")));
}

TEST_F(FilePrimitives, DeleteDirectoryTreeNeverFollowsALinkOutOfTheTree) {
  std::filesystem::create_directories(N("outside/inner"));
  WriteNative("outside/precious.txt", "keep");
  WriteNative("outside/inner/also.txt", "keep");
  WriteNative("lone.txt", "keep");
  std::filesystem::create_directories(N("tree/sub"));
  // The tree gets three kinds of link: to a folder, to a file and to nothing. Deleting must remove
  // the link entries themselves and must not walk into outside.
  std::filesystem::create_directory_symlink(N("outside"), N("tree/sub/to-outside"));
  std::filesystem::create_symlink(N("lone.txt"), N("tree/to-file"));
  // A check that follows links would report this one as absent. If the walk passed over it for
  // that reason, tree would not be empty and could not be removed.
  std::filesystem::create_symlink(N("gone"), N("tree/dangling"));

  EXPECT_TRUE(DeleteDirectoryTree(P(u"tree")));
  // symlink_status looks at the name itself. A plain exists follows links and would also answer
  // false for a dangling link that is still there.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(N("tree"))));
  EXPECT_EQ(ReadNative("outside/precious.txt"), "keep");
  EXPECT_EQ(ReadNative("outside/inner/also.txt"), "keep");
  EXPECT_EQ(ReadNative("lone.txt"), "keep");

  // A link given as the tree itself goes, and what it points to stays.
  std::filesystem::create_directory_symlink(N("outside"), N("link-tree"));
  EXPECT_TRUE(DeleteDirectoryTree(P(u"link-tree")));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(N("link-tree"))));
  EXPECT_EQ(ReadNative("outside/precious.txt"), "keep");
}

TEST_F(FilePrimitives, SizesAndTimes) {
  {
    // The inner block closes the stream, so the size is flushed to disk before it is asked for
    // below.
    std::ofstream big(N("big.bin"), std::ios::binary);
    // Seeking to the last byte and writing one gives 5368709120 bytes. That is above 4294967296,
    // so a size held in 32 bits would come out as 1073741824.
    big.seekp(5LL * 1024 * 1024 * 1024 - 1);
    big.put('x');  // 5 GiB, sparse
  }
  EXPECT_EQ(GetFileSizeByPath(P(u"big.bin")), 5LL * 1024 * 1024 * 1024);
  // A missing file gives -1 and a folder gives 0, so 0 alone does not tell an empty file from a
  // folder.
  EXPECT_EQ(GetFileSizeByPath(P(u"missing.bin")), -1);
  std::filesystem::create_directory(N("dir"));
  EXPECT_EQ(GetFileSizeByPath(P(u"dir")), 0);

  WriteNative("t.txt", "x");
  const FILETIME written = Platform::FileTimeFromUnix(1704067200);
  HANDLE h = CreateFileW(P(u"t.txt"), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Only the last-write time is passed; the null arguments leave creation and access times alone.
  // So kind 2 must return exactly this value, while kinds 0 and 1 only have to be non-zero.
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &written));
  CloseHandle(h);
  EXPECT_EQ(GetFileTimeByKind(P(u"t.txt"), 2), Platform::FileTimeToUInt64(written));
  EXPECT_NE(GetFileTimeByKind(P(u"t.txt"), 0), 0u);
  EXPECT_NE(GetFileTimeByKind(P(u"t.txt"), 1), 0u);
  // A kind outside 0 to 2 gives 0, the same answer as for a missing file.
  EXPECT_EQ(GetFileTimeByKind(P(u"t.txt"), 3), 0u);
  EXPECT_EQ(GetFileTimeByKind(P(u"t.txt"), -1), 0u);
  EXPECT_EQ(GetFileTimeByKind(P(u"missing"), 2), 0u);
}

TEST_F(FilePrimitives, ReadWholeFile) {
  WriteNative("empty", "");
  WriteNative("data", std::string("a\0b\xff", 4));
  // Starts at a value that no call should produce, which shows that size is written even when no
  // buffer comes back. An empty and a missing file both give null, and only size tells them apart:
  // 0 against -1.
  std::int64_t size = 99;
  EXPECT_EQ(ReadWholeFile(P(u"empty"), size), nullptr);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(ReadWholeFile(P(u"missing"), size), nullptr);
  EXPECT_EQ(size, -1);
  Buffer<BYTE> data(ReadWholeFile(P(u"data"), size));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(size, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data.get()), 4), std::string("a\0b\xff", 4));
}

TEST_F(FilePrimitives, ReadTextFileDetectsTheThreeEncodings) {
  // Fixes the ANSI code page so that files without a mark decode the same on any machine: the
  // bytes C3 BC become the two characters U+00C3 and U+00BC.
  Platform::SetThreadAnsiCodePage(1252);
  struct Case {
    const char* name;
    std::string bytes;
    std::u16string text;
  };
  // Rows with NUL bytes give their length, because a plain literal would end at the first one. The
  // utf16-odd row has 7 bytes: 2 for the mark, 2 each for G and r, and one left over. In the utf8
  // row the last "e" is a separate literal, since \x9F would otherwise take it as a further hex
  // digit.
  const Case cases[] = {
      {"utf8-mark-only", "\xEF\xBB\xBF", u""},
      {"utf16-mark-only", "\xFF\xFE", u""},
      {"utf8", "\xEF\xBB\xBFGr\xC3\xBC\xC3\x9F" "e", u"Grüße"},
      {"utf16", std::string("\xFF\xFEG\0r\0\xFC\0", 8), u"Grü"},
      {"utf16-odd", std::string("\xFF\xFEG\0r\0x", 7), u"Gr"},       // the odd byte is dropped
      {"utf8-no-mark", "Gr\xC3\xBC", u"Gr\u00C3\u00BC"},             // read as ANSI
      {"utf16-be", std::string("\xFE\xFF\0G", 4), u"\u00FE\u00FF"},  // not recognised: ANSI up to the NUL
      {"one-byte", "A", u"A"},
      {"empty", "", u""},
  };
  for (const Case& c : cases) {
    WriteNative(c.name, c.bytes);
    const CString path = P(std::u16string(c.name, c.name + std::strlen(c.name)));
    Buffer<WCHAR> wide(ReadTextFileToWide(path));
    // An empty file, or one with nothing but a mark, gives an empty string and not null. Null is
    // kept for files that cannot be read, unlike in ReadWholeFile.
    ASSERT_NE(wide, nullptr) << c.name;
    EXPECT_EQ(std::u16string(wide.get()), c.text) << c.name;
    EXPECT_EQ(std::u16string(ReadTextFile(path).GetString()), c.text) << c.name;
  }
  Platform::SetThreadAnsiCodePage(0);

  EXPECT_EQ(ReadTextFileToWide(P(u"missing")), nullptr);
  int error = 0;
  // The returned text is empty for an empty file and for a failed read alike, so the error code is
  // what separates the cases.
  EXPECT_TRUE(ReadTextFile(P(u"missing"), &error).IsEmpty());
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(ReadTextFile(P(u"no-folder\\x"), &error).IsEmpty());
  EXPECT_EQ(error, ERROR_PATH_NOT_FOUND);
}

TEST_F(FilePrimitives, WriteFileDataAndUtf16Text) {
  const BYTE bytes[] = {1, 2, 0, 255};
  EXPECT_TRUE(WriteFileData(P(u"data"), bytes, 4));
  EXPECT_EQ(ReadNative("data"), std::string("\x01\x02\x00\xff", 4));
  EXPECT_TRUE(WriteFileData(P(u"data"), bytes, 0));  // truncates to empty
  EXPECT_EQ(ReadNative("data"), "");
  EXPECT_FALSE(WriteFileData(P(u"no-folder\\data"), bytes, 4));

  EXPECT_TRUE(WriteTextFileUtf16(P(u"empty.txt"), CString()));
  EXPECT_EQ(ReadNative("empty.txt"), "\xFF\xFE");
  EXPECT_TRUE(WriteTextFileUtf16(P(u"text.txt"), CString(u"A\u00FC\U0001F600")));
  // The 10 bytes are 2 for the mark, 2 for A, 2 for U+00FC and 4 for the emoji, whose surrogates
  // D83D and DE00 are stored low byte first.
  EXPECT_EQ(ReadNative("text.txt"), std::string("\xFF\xFE" "A\0\xFC\0\x3D\xD8\x00\xDE", 10));
  EXPECT_EQ(std::u16string(ReadTextFile(P(u"text.txt")).GetString()), u"A\u00FC\U0001F600");
}

TEST_F(FilePrimitives, CopyFilePartCopiesUpToTheLimit) {
  std::string content(200000, '\0');
  // Because 7 is odd, the pattern runs through all 256 byte values, NUL included, so a copy that
  // treated the data as text would be noticed.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  WriteNative("src", content);
  struct Case {
    std::int64_t limit;
    std::size_t expected;
  };
  // A negative limit means the whole file, and one beyond the end stops at the end. A limit of 0
  // still succeeds and leaves an empty target.
  const Case cases[] = {{-1, 200000}, {500000, 200000}, {200000, 200000}, {0, 0}, {70000, 70000}, {65536, 65536}};
  for (const Case& c : cases) {
    // The target starts with other content each time, so the row with limit 0 passes only if the
    // old bytes are cut off.
    WriteNative("dst", "old content");
    EXPECT_TRUE(CopyFilePart(P(u"src"), P(u"dst"), c.limit)) << c.limit;
    EXPECT_EQ(ReadNative("dst"), content.substr(0, c.expected)) << c.limit;
  }
  EXPECT_FALSE(CopyFilePart(P(u"missing"), P(u"dst"), -1));
  EXPECT_FALSE(CopyFilePart(P(u"src"), P(u"no-folder\\dst"), -1));
}

TEST_F(FilePrimitives, DeleteFileForceRemovesReadOnlyFiles) {
  WriteNative("ro.txt", "x");
  ::chmod(N("ro.txt").c_str(), 0444);
  EXPECT_TRUE(DeleteFileForce(P(u"ro.txt")));
  EXPECT_FALSE(std::filesystem::exists(N("ro.txt")));

  WriteNative("plain.txt", "x");
  CString slashed = P(u"plain.txt\\");
  slashed.Replace(u'\\', u'/');
  EXPECT_TRUE(DeleteFileForce(slashed));  // "/" separators and a trailing one
  EXPECT_FALSE(std::filesystem::exists(N("plain.txt")));

  EXPECT_TRUE(DeleteFileForce(P(u"never-there.txt")));
  EXPECT_FALSE(DeleteFileForce(P(u"no-folder\\x.txt")));
}
