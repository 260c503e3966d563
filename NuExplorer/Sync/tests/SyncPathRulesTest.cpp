/*
 * Pins down the path predicates and the virtual folder name table that sync consults about a name.
 * Most tests set accepted spellings beside near misses, so a match that becomes looser or stricter
 * shows up at once. The known-folder test is the one that sets environment variables first,
 * because its answers depend on them.
 */
#include "NuExplorer/Sync/SyncPathRules.h"

#include <gtest/gtest.h>

#include "Platform/Win32/PathMap.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempDir.h"

TEST(SyncPathRules, ExcludedAndTildeNames) {
  EXPECT_TRUE(IsExcludedFileName(u"C:\\x\\Desktop.INI"));
  EXPECT_TRUE(IsExcludedFileName(u"C:\\x\\autorun.inf"));
  EXPECT_FALSE(IsExcludedFileName(u"C:\\x\\desktop.ini.bak"));
  // A trailing backslash turns the match off: the same name without it is excluded.
  EXPECT_FALSE(IsExcludedFileName(u"C:\\x\\desktop.ini\\"));
  EXPECT_TRUE(IsNameStartingWithTilde(u"C:\\x\\~$report.docx"));
  EXPECT_FALSE(IsNameStartingWithTilde(u"C:\\x\\a~b"));
  EXPECT_FALSE(IsNameStartingWithTilde(u"C:\\x\\~dir\\"));
}

TEST(SyncPathRules, DownloadTemporaryFilesByExactExtension) {
  for (const char16_t* yes : {u"C:\\a.txt.downloading", u"C:\\a.DOWNLOADING", u"C:\\a.mbdownload", u"C:\\a.mbdownload2",
                              u"C:\\a.txt.downloading12", u"C:\\d\\x.MbDownload7"})
    EXPECT_TRUE(IsDownloadTemporaryFile(yes)) << OrbFileSystem::WinPath(yes).filename().native().size();
  // Digits may follow the extension, but nothing else may: downloading12 matches, mbdownload2b
  // does not. A bare .downloading is refused too, having no stem before the dot.
  for (const char16_t* no : {u"C:\\notes.downloading-old", u"C:\\a.downloadingx", u"C:\\.downloading",
                             u"C:\\a.downloadin", u"C:\\a.mbdownload2b", u"C:\\a.txt", u"C:\\a.downloading\\"})
    EXPECT_FALSE(IsDownloadTemporaryFile(no));
}

TEST(SyncPathRules, FixedRootsOfTheEnglishNames) {
  for (const char16_t* yes : {u"W:\\My Drive", u"W:\\my drive", u"W:\\Share\\Shared", u"W:\\Recycle Bin",
                              u"W:\\Information", u"W:", u"\\Favorite"})
    EXPECT_TRUE(IsFixedRootPath(yes));
  // A root matches only as itself; a child or a trailing backslash is enough to refuse it.
  for (const char16_t* no : {u"W:\\My Drive\\Docs", u"W:\\Share\\Other", u"W:\\My Drive\\"})
    EXPECT_FALSE(IsFixedRootPath(no));
}

TEST(SyncPathRules, KnownFoldersAreTheUsersFoldersThemselves) {
  testsupport::TempDir dir("kd-known");
  ASSERT_FALSE(dir.Path().empty());
  const std::string home = dir.Path();
  testsupport::ScopedEnv homeEnv("HOME", home.c_str());
  // Moves the documents folder to Docs, which is why Documents is refused below while Downloads
  // and Pictures keep their default names under HOME.
  testsupport::ScopedEnv documents("XDG_DOCUMENTS_DIR", (home + "/Docs").c_str());
  const std::u16string winHome = Platform::FromNativePath(home);
  EXPECT_TRUE(IsKnownFolder(winHome));
  EXPECT_TRUE(IsKnownFolder(winHome + u"\\Docs"));
  EXPECT_TRUE(IsKnownFolder(winHome + u"\\Downloads"));
  EXPECT_TRUE(IsKnownFolder(winHome + u"\\Pictures"));
  EXPECT_FALSE(IsKnownFolder(winHome + u"\\Docs\\Sub"));
  EXPECT_FALSE(IsKnownFolder(winHome + u"\\docs"));  // letter case counts
  EXPECT_FALSE(IsKnownFolder(winHome + u"\\Documents"));
}

TEST(SyncPathRules, VirtualFolderNames) {
  const auto& table = GetVirtualFolderNameTable();
  EXPECT_EQ(&table, &GetVirtualFolderNameTable());
  // A language value without names gives an empty list, not an error.
  EXPECT_TRUE(GetVirtualFolderNames(table, static_cast<ExplorerLanguage::Language>(7)).empty());
  const auto korean = GetVirtualFolderNames(table, ExplorerLanguage::Korean);
  ASSERT_EQ(korean.size(), 7u);
  EXPECT_EQ(korean[3].first.native(), u"공유\\공유받은");
  EXPECT_EQ(korean[3].second, VirtualFolder::ShareShared);
  EXPECT_EQ(korean[4].second, VirtualFolder::Shared);
  EXPECT_EQ(GetVirtualFolderNames(table, ExplorerLanguage::Japanese)[5].first.native(), u"共有ドライブ");
  EXPECT_EQ(GetVirtualFolderNames(table, ExplorerLanguage::TraditionalChinese)[6].first.native(), u"聊天室");
}
