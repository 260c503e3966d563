/*
 * Checks the small yes-or-no tests on drive paths and the table of suffixes for duplicate names.
 * The path tests share one signature, so a single table pairs each function with a path and its
 * expected answer.
 */
#include "NuCommon/RootPathTests.h"

#include <gtest/gtest.h>

#include "NuCommon/DuplicateNameCounter.h"

using namespace NuUtility;

TEST(RootPathTests, PathTests) {
  struct Case {
    int (*test)(CString);
    const char16_t* path;
    int expected;
  } cases[] = {
      {IsLocalizedRootFolder, u"\\my drive\\", 1},
      {IsLocalizedRootFolder, u"\\My Drive\\a", 0},
      {IsLocalizedRootFolder, u"\\공유\\공유한", 1},
      {IsLocalizedRootFolder, u"\\トークルーム", 1},
      {IsLocalizedRootFolder, u"\\聊天室", 1},
      {IsLocalizedRootFolder, u"\\Information", 1},
      {IsLocalizedRootFolder, u"\\My Drive\\NPKI", 0},
      {IsAutoUploadFolder, u"\\My Drive\\자동 올리기\\", 1},
      {IsAutoUploadFolder, u"\\내 드라이브\\자동 올리기", 1},
      {IsAutoUploadFolder, u"\\マイドライブ\\자동 올리기", 0},
      {IsInSharedWithMeRoot, u"\\Share\\Shared\\Team", 1},
      {IsInSharedWithMeRoot, u"\\share\\shared\\Team\\", 1},
      {IsInSharedWithMeRoot, u"\\공유\\공유받은\\팀", 1},
      {IsInSharedWithMeRoot, u"\\Share\\Shared\\Team\\a", 0},
      {IsInSharedWithMeRoot, u"\\Share\\Shared", 0},
      {IsLockFile, u"\\My Drive\\a.ORBLOCK", 1},
      {IsLockFile, u"\\My Drive\\a.orblock.txt", 0},
      {IsLockFile, u"\\My Drive\\orblock", 0},
      {IsRootAutorunInf, u"\\AUTORUN.INF", 1},
      {IsRootAutorunInf, u"/autorun.inf", 1},
      {IsRootAutorunInf, u"\\My Drive\\autorun.inf", 0},
      {IsDesktopIni, u"\\My Drive\\a\\Desktop.ini", 1},
      {IsDesktopIni, u"desktop.ini", 1},
      {IsDesktopIni, u"\\My Drive\\desktop.ini.txt", 0},
  };
  // Root folders match as a whole, with or without a closing backslash, but not by their contents.
  // A shared item counts exactly one level below the shared folder: "Team" does, "Team\a" does
  // not. The auto-upload folder is known below the English and Korean drive names but not the
  // Japanese one. Lock files go by the final extension, so "a.orblock.txt" is none.
  for (const Case& c : cases) EXPECT_EQ(c.test(c.path), c.expected) << CStringA(c.path).GetString();
}

TEST(DuplicateNameCounter, SuffixTable) {
  DuplicateNameCounter counter;
  EXPECT_EQ(counter.foldCase, 0);
  EXPECT_TRUE(counter.counts.empty());
  // Index 0 is the name without a suffix, 1 to 26 are the capital letters and 27 to 52 the small
  // ones.
  EXPECT_EQ(DuplicateNameSuffixes[0], u"");
  EXPECT_EQ(DuplicateNameSuffixes[1], u" (A)");
  EXPECT_EQ(DuplicateNameSuffixes[26], u" (Z)");
  EXPECT_EQ(DuplicateNameSuffixes[27], u" (a)");
  EXPECT_EQ(DuplicateNameSuffixes[52], u" (z)");
}
