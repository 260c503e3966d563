/*
 * Checks the path text functions with tables of inputs and expected results: how two paths relate,
 * how a path is taken apart and joined, and how device paths turn into drive paths. These work on
 * text alone, so the paths need not exist. The last two tests are about finding a free file name
 * and use a fixture with a real temporary folder, because there the result depends on which files
 * are present.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "OrbCommon/PathText.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/TempDir.h"

using namespace OrbCommon;

namespace {
// In each row sameOrSub equals same or sub, and deep equals sub without directChild. Keep that
// true when adding rows.
struct RelationCase {
  const char16_t* path;
  const char16_t* parent;
  bool same, sub, directChild, sameOrSub, deep;
};
}  // namespace

TEST(PathText, Relations) {
  // A path is below its parent when the parent's text is followed by a backslash: "C:\ab" begins
  // with "C:\a" but is no child of it. "C:\A\\" loses one trailing backslash and becomes "C:\A\",
  // which still goes past "C:\A", so it counts as a direct child with an empty name.
  const RelationCase cases[] = {
      // path, parent: same, sub, direct child, same or sub, deep
      {u"C:\\A\\", u"c:\\a", true, false, false, true, false},
      {u"C:\\A\\\\", u"C:\\A", false, true, true, true, false},  // one trailing "\" only
      {u"C:/a", u"C:\\a", false, false, false, false, false},       // "/" is not a separator here
      {u"C:\\a\\b", u"C:\\a", false, true, true, true, false},
      {u"c:\\A\\B\\c", u"C:\\a\\", false, true, false, true, true},
      {u"C:\\ab", u"C:\\a", false, false, false, false, false},
      {u"C:\\a", u"C:\\a", true, false, false, true, false},
      {u"C:\\a\\b\\", u"C:\\a", false, true, true, true, false},
      {u"C:\\a\\b\\c", u"C:\\a", false, true, false, true, true},
      {u"\\x", u"", false, true, true, true, false},  // an empty parent is the root
      {u"\\x\\y", u"\\", false, true, false, true, true},
      {u"C:\\\u00C4\\b", u"C:\\\u00E4", false, false, false, false, false},  // non-ASCII letters exact
      {u"C:\\\uD55C\\b", u"C:\\\uD55C", false, true, true, true, false},
      {u"C:\\a", u"C:\\a\\b", false, false, false, false, false},  // the other direction
  };
  for (const auto& c : cases) {
    // The pointer difference is the row's index, so a failure names the row it came from.
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(IsSamePath(c.path, c.parent), c.same);
    EXPECT_EQ(IsSubPath(c.path, c.parent), c.sub);
    EXPECT_EQ(IsDirectChildPath(c.path, c.parent), c.directChild);
    EXPECT_EQ(IsSameOrSubPath(c.path, c.parent), c.sameOrSub);
    EXPECT_EQ(IsDeepSubPath(c.path, c.parent), c.deep);
  }
  EXPECT_TRUE(IsEqualNoCase(u"Report.TXT", u"report.txt"));
  // Only the first letter differs, and only in case. Case folding stops at ASCII, so the texts are
  // unequal.
  EXPECT_FALSE(IsEqualNoCase(u"\u00C9t\u00E9", u"\u00E9t\u00E9"));
  // A trailing backslash counts in this plain comparison, whereas IsSamePath ignores one.
  EXPECT_FALSE(IsEqualNoCase(u"a", u"a\\"));
}

TEST(PathText, PartsOfAPath) {
  struct Case {
    const char16_t* path;
    const char16_t* separator;
    const char16_t* parent;
    const char16_t* last;
    const char16_t* fileName;
  };
  // Only GetParentPath takes the separator, and it rewrites both kinds of slash to it:
  // "C:/a/b.txt" gives "C:\a". For "C:\a\b\" the parent is just the text before the last
  // separator, "C:\a\b", while the last component skips one trailing separator and is "b". The
  // file name is what follows the last separator, so it is empty there, and also for "a", which
  // has no separator at all.
  const Case cases[] = {
      {u"/a/b", u"/", u"/a", u"b", u"b"},
      {u"/a", u"/", u"/", u"a", u"a"},
      {u"/", u"/", u"/", u"", u""},
      {u"a", u"/", u"", u"a", u""},
      {u"b", u"\\", u"", u"b", u""},
      {u"C:\\a\\b\\", u"\\", u"C:\\a\\b", u"b", u""},
      {u"C:/a/b.txt", u"\\", u"C:\\a", u"b.txt", u"b.txt"},
      {u"C:\\a/b\\c", u"/", u"C:/a/b", u"c", u"c"},
      {u"C:\\a\\\\", u"\\", u"C:\\a\\", u"", u""},
      {u"", u"\\", u"", u"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(GetParentPath(c.path, c.separator), CString(c.parent));
    EXPECT_EQ(GetLastPathComponent(c.path), CString(c.last));
    EXPECT_EQ(GetFileName(c.path), CString(c.fileName));
  }
}

TEST(PathText, JoiningAndDriveRelativeForms) {
  struct Combine {
    const char16_t *base, *relative, *separator, *result;
  };
  // One separator goes from the end of the base and one from the start of the relative part, then
  // a single one joins them: "/root/" and "/x/y" give "/root/x/y". An empty base still yields a
  // leading separator, and an empty relative part adds nothing. The last row shows a trailing
  // separator dropped and both parts rewritten to "/".
  const Combine combines[] = {
      {u"/root/", u"/x/y", u"/", u"/root/x/y"},
      {u"C:\\a", u"", u"\\", u"C:\\a"},
      {u"\\", u"", u"\\", u"\\"},
      {u"C:\\", u"a/b", u"\\", u"C:\\a\\b"},
      {u"", u"x", u"\\", u"\\x"},
      {u"", u"x", u"/", u"/x"},
      {u"C:\\a", u"\\\\b", u"\\", u"C:\\a\\\\b"},  // only one leading "\" goes
      {u"C:\\a", u"b\\", u"/", u"C:/a/b"},
  };
  for (const auto& c : combines)
    EXPECT_EQ(CombinePath(c.base, c.relative, c.separator), CString(c.result)) << (&c - combines);

  struct Relative {
    const char16_t *path, *separator, *result;
  };
  // The drive goes and the slashes change to the requested kind. A bare "C:" becomes the root, but
  // "D:x" becomes "x", with no separator put in front.
  const Relative relatives[] = {
      {u"C:\\a\\b", u"/", u"/a/b"},
      {u"C:", u"\\", u"\\"},
      {u"C:", u"/", u"/"},
      {u"\\a\\b", u"/", u"/a/b"},
      {u"a/b\\c", u"/", u"a/b/c"},
      {u"D:x", u"\\", u"x"},
  };
  for (const auto& c : relatives)
    EXPECT_EQ(ToDriveRelativePath(c.path, c.separator), CString(c.result)) << (&c - relatives);
}

TEST(PathText, DevicePathsMapThroughTheVolumeMap) {
  // Keys have no trailing backslash and values do. "\Device\HarddiskVolume3\Users\x" is split at
  // its third backslash: the part before it is looked up, and "Users\x" is appended to "C:\"
  // without a doubled separator. A path with no match comes back unchanged.
  const VolumeMap map = {{u"\\Device\\HarddiskVolume3", u"C:\\"},
                         {u"\\Device\\HarddiskVolume7", u"C:\\mnt\\data\\"}};
  struct Case {
    const char16_t *path, *result;
  };
  const Case cases[] = {
      {u"\\Device\\HarddiskVolume3\\Users\\x", u"C:\\Users\\x"},
      {u"\\Device\\HarddiskVolume3\\", u"C:\\"},
      {u"\\Device\\HarddiskVolume3", u"\\Device\\HarddiskVolume3"},  // no third separator
      {u"\\Device\\HarddiskVolume7\\a\\b.txt", u"C:\\mnt\\data\\a\\b.txt"},
      {u"\\Device\\HarddiskVolume9\\a", u"\\Device\\HarddiskVolume9\\a"},
      {u"\\device\\harddiskvolume3\\a", u"\\device\\harddiskvolume3\\a"},  // exact case
      {u"\\Device\\", u"\\Device\\"},
      {u"", u""},
      {u"C:\\a\\b", u"C:\\a\\b"},
  };
  for (const auto& c : cases) EXPECT_EQ(Details::DevicePathToDosPath(c.path, map), CString(c.result)) << (&c - cases);
}

namespace {
// Holds one temporary folder under two spellings: native_ for creating files directly and folder_
// for the functions under test.
class UniqueNames : public ::testing::Test {
 protected:
  void SetUp() override {
    m_tempDir = std::make_unique<testsupport::TempDir>("kd-unique");
    ASSERT_FALSE(m_tempDir->Path().empty());
    native_ = m_tempDir->Path();
    folder_ = CString(Platform::FromNativePath(native_));
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload reports failure without throwing, so cleanup cannot end the test
    // run.
    std::filesystem::remove_all(native_, ec);
  }
  // The temporary stream closes at the end of the statement, so the file is complete when Touch
  // returns.
  void Touch(const std::string& name) const { std::ofstream(native_ + "/" + name) << "x"; }
  std::unique_ptr<testsupport::TempDir> m_tempDir;
  std::string native_;
  CString folder_;
};
}  // namespace

TEST_F(UniqueNames, NumberedUntilFree) {
  CString unique;
  // Starts at 99 so that the 0 expected below proves the call wrote it.
  std::uint32_t number = 99;
  EXPECT_EQ(MakeUniqueFileName(folder_ + u"\\\\", u"a.txt", unique, number), folder_ + u"\\a.txt");
  EXPECT_EQ(unique, CString(u"a.txt"));
  EXPECT_EQ(number, 0u);

  Touch("a.txt");
  Touch("a (2).txt");
  // Numbering starts at 2: "a.txt" and "a (2).txt" are taken, so the third candidate wins and
  // number reports 3.
  EXPECT_EQ(MakeUniqueFileName(folder_, u"a.txt", unique, number), folder_ + u"\\a (3).txt");
  EXPECT_EQ(unique, CString(u"a (3).txt"));
  EXPECT_EQ(number, 3u);

  Touch("notes");
  EXPECT_EQ(MakeUniqueFileName(folder_, u"notes", unique, number), folder_ + u"\\notes (2)");
  EXPECT_EQ(unique, CString(u"notes (2)"));
  EXPECT_EQ(number, 2u);

  Touch("archive.tar.gz");
  // The number goes before the last dot only, hence "archive.tar (2).gz".
  EXPECT_EQ(MakeUniqueFileName(folder_, u"archive.tar.gz", unique, number), folder_ + u"\\archive.tar (2).gz");
}

TEST_F(UniqueNames, GivesUpClearlyWhenNoCandidateCanBeTold) {
  // A network folder has no local mapping: every candidate looks taken.
  CString unique;
  std::uint32_t number = 0;
  // Cleared first, so the error code checked below must come from the call itself.
  SetLastError(0);
  EXPECT_EQ(MakeUniqueFileName(u"\\\\server\\share", u"a.txt", unique, number), CString());
  EXPECT_EQ(unique, CString());
  EXPECT_EQ(number, 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
}
