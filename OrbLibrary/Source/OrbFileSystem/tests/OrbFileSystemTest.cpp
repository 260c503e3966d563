/*
 * Checks the text rules of paths and the queries that reach the file system. The WinPathForm and
 * PathRelations tests run literal tables and need no files. Each FileSystemEntry test gets a fresh
 * folder, known as native_ for creating files and as root_, its Windows form, for the code under
 * test. Log records gather in one capture shared by the whole process, so a test that counts them
 * starts from a cleared list.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "OrbFileSystem/OrbFileSystem.h"
#include "OrbLibrary/Source/OrbLog/tests/Capture.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/TempDir.h"

using namespace OrbFileSystem;

namespace {

// The records of the program's sinks since they were last cleared.
std::vector<CapturedRecord>& Logged() {
  // Built on the first call and kept until exit, so Logged() must have been called before the code
  // whose records are to be checked.
  static ProgramLogCapture capture;
  return capture.records;
}

class FileSystemEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    Logged().clear();
    m_tempDir = std::make_unique<testsupport::TempDir>("kd-orbfs");
    // Stops before native_ is set; with an empty folder name, Touch would write directly under
    // "/".
    ASSERT_FALSE(m_tempDir->Path().empty());
    native_ = m_tempDir->Path();
    ::setenv("HOME", (native_ + "/home").c_str(), 1);
    root_ = Platform::FromNativePath(native_);
  }
  void TearDown() override {
    // With an error code, a failed removal does not throw out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(native_, ec);
  }
  void Touch(const std::string& rel, const std::string& content = "") const {
    // The temporary stream closes at the end of the statement, so the content is written before a
    // test queries the file. The folder of rel must already exist.
    std::ofstream(native_ + "/" + rel, std::ios::binary) << content;
  }
  WinPath W(const std::u16string& rel) const { return WinPath(root_ + u"\\" + rel); }

  std::unique_ptr<testsupport::TempDir> m_tempDir;
  std::string native_;
  std::u16string root_;
};

}  // namespace

// Paths compare as their root names, then whether they have a root
// directory, then their relative parts element by element.
TEST(WinPathForm, ComparisonFollowsTheElements) {
  // Picked to meet every branch of compare: separator runs, trailing separators, names that begin
  // alike, drives with and without a root directory, and names that look like drives.
  const std::u16string paths[] = {u"",          u"a",        u"a\\",       u"a\\b",     u"a/b",      u"a\\\\b",
                                  u"a\\b\\",    u"ab",       u"A",         u"C:",       u"C:\\",     u"C:\\a",
                                  u"C:a",       u"C:\\a\\b",  u"C:\\ab",     u"D:\\a",    u"\\a",      u"\\\\srv\\x",
                                  u"C:\\D:x",   u"C:\\D:\\x", u"\\\\?\\C:\\a", u"a\\b\\c",  u"a\\bc",    u"C:\\a\\"};
  // States the order through the public parts and whole element lists, apart from the in-place
  // walk it is checked against. Vector comparison puts a list before any longer list that begins
  // with it.
  auto reference = [](const WinPath& x, const WinPath& y) {
    if (int r = x.root_name().native().compare(y.root_name().native())) return r < 0 ? -1 : 1;
    if (x.has_root_directory() != y.has_root_directory()) return x.has_root_directory() ? 1 : -1;
    const auto ex = x.relative_path().elements(), ey = y.relative_path().elements();
    if (ex < ey) return -1;
    return ex == ey ? 0 : 1;
  };
  // All 24 by 24 pairs run, so each pair is tried in both orders and each path against itself.
  for (const auto& a : paths)
    for (const auto& b : paths) {
      const int got = WinPath(a).compare(WinPath(b));
      EXPECT_EQ(got, reference(WinPath(a), WinPath(b))) << Platform::Utf16ToUtf8(a) << " vs " << Platform::Utf16ToUtf8(b);
    }
}

TEST(WinPathForm, DecompositionAndJoin) {
  struct Case {
    const char16_t *path, *rootName, *rootDir, *relative, *parent, *fileName;
  };
  // The parts keep the separators as given, so "C:/a//b" has the root directory "/" and the parent
  // "C:/a". "C:x" has no root directory, and its parent is the bare "C:".
  const Case cases[] = {
      {u"C:\\a\\b", u"C:", u"\\", u"a\\b", u"C:\\a", u"b"},
      {u"C:\\a\\b\\", u"C:", u"\\", u"a\\b\\", u"C:\\a\\b", u""},
      {u"C:\\", u"C:", u"\\", u"", u"C:\\", u""},
      {u"C:", u"C:", u"", u"", u"C:", u""},
      {u"C:x", u"C:", u"", u"x", u"C:", u"x"},
      {u"\\", u"", u"\\", u"", u"\\", u""},
      {u"\\\\srv\\share\\x", u"\\\\srv", u"\\", u"share\\x", u"\\\\srv\\share", u"x"},
      {u"C:/a//b", u"C:", u"/", u"a//b", u"C:/a", u"b"},
      {u"a", u"", u"", u"a", u"", u"a"},
      {u"\\\\?\\C:\\a", u"\\\\?\\C:", u"\\", u"a", u"\\\\?\\C:\\", u"a"},
  };
  // c must be a reference into the array, as its address minus the array start gives the case
  // number.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    WinPath p(c.path);
    EXPECT_EQ(p.root_name().native(), c.rootName);
    EXPECT_EQ(p.root_directory().native(), c.rootDir);
    EXPECT_EQ(p.relative_path().native(), c.relative);
    EXPECT_EQ(p.parent_path().native(), c.parent);
    EXPECT_EQ(p.filename().native(), c.fileName);
  }
  EXPECT_EQ(WinPath(u"C:\\a\\b\\").elements(), (std::vector<std::u16string>{u"C:", u"\\", u"a", u"b", u""}));
  // elements() reports the root directory as "\" even where root_directory() would return "/".
  EXPECT_EQ(WinPath(u"C:/a").elements(), (std::vector<std::u16string>{u"C:", u"\\", u"a"}));

  struct Join {
    const char16_t *left, *right, *result;
  };
  // The right side replaces the left for another drive, keeps only the left drive for "\x", and is
  // appended in the other cases, losing a drive equal to the left one.
  const Join joins[] = {
      {u"C:\\a", u"b", u"C:\\a\\b"},     {u"C:\\a\\", u"b", u"C:\\a\\b"}, {u"C:\\a", u"D:\\x", u"D:\\x"},
      {u"C:\\a", u"\\x", u"C:\\x"},      {u"C:\\a", u"D:x", u"D:x"},      {u"C:", u"x", u"C:x"},
      {u"", u"x", u"x"},                 {u"C:\\a", u"C:x", u"C:\\a\\x"}, {u"C:\\a", u"", u"C:\\a\\"},
  };
  for (const auto& j : joins)
    EXPECT_EQ((WinPath(j.left) / WinPath(j.right)).native(), j.result) << (&j - joins);
  // Equality goes through compare, so separators are interchangeable but case counts.
  // IsSameOrNested and ComparePaths ignore ASCII case instead.
  EXPECT_EQ(WinPath(u"C:\\a"), WinPath(u"C:/a"));
  EXPECT_NE(WinPath(u"C:\\a"), WinPath(u"C:\\A"));
}

TEST(PathRelations, LongPathsAndLexicalRelations) {
  EXPECT_EQ(ToLongPath(u"C:\\a"), u"\\\\?\\C:\\a");
  EXPECT_EQ(ToLongPath(u"\\\\srv\\share\\x"), u"\\\\?\\UNC\\srv\\share\\x");
  EXPECT_EQ(ToLongPath(u"\\\\?\\C:\\a"), u"\\\\?\\C:\\a");
  EXPECT_EQ(ToLongPath(u"\\\\?\\UNC\\srv\\s"), u"\\\\?\\UNC\\srv\\s");
  // Only the prefix is added; slashes and ".." stay as they are.
  EXPECT_EQ(ToLongPath(u"C:/a/../b"), u"\\\\?\\C:/a/../b");
  // The length 6 carries the NUL and the "b" into the path; a plain literal would end at the NUL
  // and never reach the cut in ToLongPath.
  EXPECT_EQ(ToLongPath(WinPath(std::u16string(u"C:\\a\0b", 6))), u"\\\\?\\C:\\a");

  struct Parent {
    const char16_t *path, *parent;
  };
  for (const Parent& c : {Parent{u"C:\\a\\b\\", u"C:\\a"}, Parent{u"C:\\a\\b", u"C:\\a"}, Parent{u"C:\\", u"C:\\"}})
    EXPECT_EQ(ParentDirectory(c.path).native(), c.parent);

  // A drive without a separator counts as a root too, whereas "C:x" does not, because its root
  // path is only "C:".
  for (const char16_t* root : {u"C:\\", u"C:", u"\\", u"d:/"}) EXPECT_TRUE(IsRootPath(root));
  for (const char16_t* other : {u"C:\\a", u"", u"a", u"C:x"}) EXPECT_FALSE(IsRootPath(other));

  EXPECT_EQ(JoinRelative(u"", u"C:\\base").native(), u"C:\\base");
  EXPECT_EQ(JoinRelative(u".", u"C:\\base").native(), u"C:\\base");
  EXPECT_EQ(JoinRelative(u"a\\b", u"C:\\base").native(), u"C:\\base\\a\\b");
  EXPECT_EQ(JoinRelative(u"D:\\x", u"C:\\base").native(), u"D:\\x");

  struct Relation {
    const char16_t *a, *b;
    bool nested;
    int relation;
  };
  // The last column holds PathRelation values: 0 for a inside b, 1 for b inside a, 2 for the same
  // path, 3 for unrelated. "C:\A" and "C:\AB" share their opening text but not their third
  // element, so they are unrelated.
  const Relation relations[] = {
      {u"C:\\A", u"c:\\a\\b", true, 1},   {u"C:\\A", u"C:\\AB", false, 3}, {u"C:\\a", u"C:\\a\\b", true, 1},
      {u"C:\\a\\b", u"C:\\a", true, 0},   {u"C:\\a", u"C:\\A", true, 2},   {u"C:\\a\\", u"C:\\a", true, 0},
      {u"", u"C:\\a", false, 3},          {u"C:\\a", u"", false, 3},       {u"C:\\a", u"D:\\a", false, 3},
      {u"C:\\\u00C4", u"C:\\\u00E4", false, 3},
  };
  for (const auto& r : relations) {
    EXPECT_EQ(IsSameOrNested(r.a, r.b), r.nested) << (&r - relations);
    EXPECT_EQ(ComparePaths(r.a, r.b), r.relation) << (&r - relations);
  }
}

TEST(PathRelations, RelativeUnderABase) {
  Logged().clear();
  struct Case {
    const char16_t *target, *base, *result;
  };
  // The base matches without regard to ASCII case, but the result keeps the target's own spelling.
  const Case cases[] = {
      {u"C:\\Sync\\A\\b.txt", u"c:\\sync", u"A\\b.txt"},
      {u"C:\\Sync\\A\\b.txt", u"C:\\", u"Sync\\A\\b.txt"},
      {u"D:\\Sync\\A", u"C:\\", u"Sync\\A"},  // a root base drops any root
      {u"C:\\Sync\\A\\b.txt", u"", u"C:\\Sync\\A\\b.txt"},
      {u"C:\\Sync", u"C:\\Sync", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(RelativeUri(c.target, c.base).native(), c.result) << (&c - cases);
  EXPECT_TRUE(Logged().empty());

  // "D:\x" differs in the first element. "C:\Sync\" ends in an empty element, which is compared
  // with "A" and fails, so a base other than a root must come without a trailing separator.
  for (const char16_t* base : {u"D:\\x", u"C:\\Sync\\"}) {
    // Each base must add exactly one record, so the one from the round before has to go first.
    Logged().clear();
    EXPECT_EQ(RelativeUri(u"C:\\Sync\\A\\b.txt", base).native(), u"<Invalid Path>");
    ASSERT_EQ(Logged().size(), 1u);
    EXPECT_EQ(Logged()[0].level, 4);
    EXPECT_EQ(Logged()[0].tag, u"OrbLibrary");
    EXPECT_EQ(Logged()[0].message,
              u"\uC0C1\uB300 \uACBD\uB85C \uAD6C\uD558\uAE30 \uC2E4\uD328 (C:\\Sync\\A\\b.txt, " + std::u16string(base) + u")");
  }
}

TEST_F(FileSystemEntry, SnapshotsAndTheirFailures) {
  Touch("a.txt", "hello");
  std::filesystem::create_directories(native_ + "/dir");

  // The qualified name is needed: under the using directive, OrbFileSystem alone could mean the
  // namespace or the class.
  OrbFileSystem::OrbFileSystem file(W(u"a.txt"));
  EXPECT_TRUE(file.valid);
  EXPECT_TRUE(file.exists);
  EXPECT_EQ(file.path.native(), root_ + u"\\a.txt");  // not the long form
  // The size comes in two 32-bit halves; the cast must precede the shift, as shifting a 32-bit
  // value by 32 is undefined.
  EXPECT_EQ((static_cast<std::uint64_t>(file.attributes.nFileSizeHigh) << 32) | file.attributes.nFileSizeLow, 5u);
  EXPECT_EQ(file.attributes.dwFileAttributes & 0x10u, 0u);

  OrbFileSystem::OrbFileSystem dir(W(u"dir"));
  EXPECT_TRUE(dir.exists);
  EXPECT_EQ(dir.attributes.dwFileAttributes & 0x10u, 0x10u);

  // A missing file and a missing folder above it give different errors, yet both are definite
  // absence and write no record.
  for (const char16_t* missing : {u"missing.txt", u"nofolder\\x.txt"}) {
    OrbFileSystem::OrbFileSystem entry(W(missing));
    EXPECT_TRUE(entry.valid);
    EXPECT_FALSE(entry.exists);
  }
  EXPECT_TRUE(Logged().empty());

  // A name the system rejects: definite absence and one warning.
  OrbFileSystem::OrbFileSystem invalid(WinPath(u"1:\\x"));
  EXPECT_TRUE(invalid.valid);
  EXPECT_FALSE(invalid.exists);
  ASSERT_EQ(Logged().size(), 1u);
  EXPECT_EQ(Logged()[0].level, 3);
  // The record shows the long form that was queried, while the path member keeps the text passed
  // in.
  EXPECT_EQ(Logged()[0].message, u"GetFileAttributesExW Warning: Invalid Path Name, Path: \\\\?\\1:\\x");

  // Any other failure: no answer, and one error naming the system error.
  Logged().clear();
  // Here valid is false as well, which sets this failure apart from the absent entries above.
  OrbFileSystem::OrbFileSystem unc(WinPath(u"\\\\srv\\share\\x"));
  EXPECT_FALSE(unc.valid);
  EXPECT_FALSE(unc.exists);
  ASSERT_EQ(Logged().size(), 1u);
  EXPECT_EQ(Logged()[0].level, 4);
  EXPECT_EQ(Logged()[0].tag, u"OrbLibrary");
  EXPECT_EQ(Logged()[0].message,
            u"GetFileAttributesExW Error: The network path was not found.(53), Path: \\\\?\\UNC\\srv\\share\\x");
}

TEST_F(FileSystemEntry, SuffixedNamesAndFreeSpace) {
  Touch("x.tmp");
  Touch("x.tmp1");
  // "x.tmp" and "x.tmp1" are taken, so the third candidate wins. The second call finds its first
  // candidate free and adds no number.
  EXPECT_EQ(MakeUniqueSuffixedPath(W(u"x"), u"tmp").native(), root_ + u"\\x.tmp2");
  EXPECT_EQ(MakeUniqueSuffixedPath(W(u"a.txt"), u"downloading").native(), root_ + u"\\a.txt.downloading");
  EXPECT_THROW(MakeUniqueSuffixedPath(WinPath(u"\\\\srv\\share\\x"), u"tmp"), std::filesystem::filesystem_error);

  // Starts out as a failure, so the check below proves that success clears it.
  std::error_code error = std::make_error_code(std::errc::io_error);
  auto space = SpaceOfNearestExisting(W(u"missing\\deeper\\file"), error);
  EXPECT_FALSE(error);
  auto direct = std::filesystem::space(native_);
  // Only the capacity is compared, since free space can change between the two calls.
  EXPECT_EQ(space.capacity, direct.capacity);

  // The climb fails at "\\srv\share\x", "\\srv\share" and the root "\\srv\", then gives up with
  // the largest values.
  auto none = SpaceOfNearestExisting(WinPath(u"\\\\srv\\share\\x"), error);
  EXPECT_TRUE(error);
  EXPECT_EQ(none.capacity, std::numeric_limits<std::uintmax_t>::max());
  EXPECT_EQ(none.free, std::numeric_limits<std::uintmax_t>::max());
  EXPECT_EQ(none.available, std::numeric_limits<std::uintmax_t>::max());
}
