#include "NuExplorer/Sync/PathDecompositor.h"

#include <map>

#include <gtest/gtest.h>

#include "NuExplorer/Sync/PathComponentTree.h"
#include "SyncTestSupport.h"

using ExplorerLanguage::English;
using ExplorerLanguage::Korean;

TEST(PathDecompositor, SplitsUnderAnOrdinaryBase) {
  PathDecompositor d(u"\\My Drive\\Project", English);
  auto [base, vf, rel] = d.DecomposeInto3Parts(u"\\my drive\\project\\a\\b.txt");
  EXPECT_EQ(base.native(), u"\\My Drive\\Project");
  EXPECT_EQ(vf, VirtualFolder::Nothing);
  EXPECT_EQ(rel.native(), u"a\\b.txt");
  const SyncPathKey key = DecomposeSyncPath(d, u"\\my drive\\project\\a\\b.txt");
  EXPECT_EQ(key.pathComponent.native(), u"b.txt");
  EXPECT_EQ(key.parentRelativePath.native(), u"a");
  EXPECT_EQ(MakeUniformPathComponent(d, u"\\My Drive\\Project").Name().native(), u"Project");
}

TEST(PathDecompositor, TheLongestVirtualFolderNameWinsUnderARoot) {
  struct Case {
    ExplorerLanguage::Language language;
    const char16_t* path;
    VirtualFolder vf;
    const char16_t* rel;
  } cases[] = {
      {English, u"\\Share\\Shared\\a\\b", VirtualFolder::ShareShared, u"a\\b"},
      {English, u"\\share\\x", VirtualFolder::Share, u"x"},
      {English, u"\\Shared\\x", VirtualFolder::Shared, u"x"},
      {English, u"\\My Drive\\Docs", VirtualFolder::Personal, u"Docs"},
      {English, u"\\Other\\x", VirtualFolder::Nothing, u"Other\\x"},
      {Korean, u"\\공유\\공유받은\\x", VirtualFolder::ShareShared, u"x"},
      {Korean, u"\\My Drive\\x", VirtualFolder::Nothing, u"My Drive\\x"},
      {English, u"\\Share\\Shared", VirtualFolder::ShareShared, u""},
  };
  for (const Case& c : cases) {
    PathDecompositor d(u"\\", c.language);
    auto [base, vf, rel] = d.DecomposeInto3Parts(c.path);
    EXPECT_EQ(base.native(), u"\\");
    EXPECT_EQ(vf, c.vf) << U8(c.path);
    EXPECT_EQ(rel.native(), c.rel) << U8(c.path);
  }
  PathDecompositor root(u"\\", English);
  EXPECT_EQ(MakeUniformPathComponent(root, u"\\Share\\Shared").Folder(), VirtualFolder::Shared);
  EXPECT_EQ(MakeUniformPathComponent(root, u"\\My Drive").Folder(), VirtualFolder::Personal);
  EXPECT_EQ(MakeUniformPathComponent(root, u"\\Share\\Shared\\f.txt").Name().native(), u"f.txt");
}

TEST(PathDecompositor, APathOutsideTheBaseGivesEmptyParts) {
  LogCapture log;
  PathDecompositor d(u"C:\\Sync", English);
  auto [base, vf, rel] = d.DecomposeInto3Parts(u"C:\\Other\\a");
  EXPECT_TRUE(base.empty());
  EXPECT_EQ(vf, VirtualFolder::Nothing);
  EXPECT_TRUE(rel.empty());
  EXPECT_TRUE(log.Has(4, u"Sync", u"base_path is not a prefix of path(base_path: 'C:\\Sync', p: 'C:\\Other\\a')"));
}

TEST(PathDecompositor, BuildsPathsBack) {
  EXPECT_EQ(MakeVirtualFolderPath(English, u"C:\\Sync", VirtualFolder::Nothing, u"").native(), u"C:\\Sync");
  EXPECT_EQ(MakeVirtualFolderPath(Korean, u"\\", VirtualFolder::ShareShared, u"a\\b").native(), u"\\공유\\공유받은\\a\\b");
  EXPECT_EQ(MakeVirtualFolderPath(English, u"\\", VirtualFolder::Personal, u"", u"x.txt").native(), u"\\My Drive\\x.txt");
  EXPECT_EQ(MakeComponentPath(English, u"\\", VirtualFolder::Nothing, u"", UniformPathComponent(VirtualFolder::Shared))
                .native(),
            u"\\Shared");
  EXPECT_EQ(MakeComponentPath(English, u"C:\\S", VirtualFolder::Nothing, u"d", UniformPathComponent(WinPath(u"f")))
                .native(),
            u"C:\\S\\d\\f");
}

TEST(UniformPathComponent, OrdersFoldersFirstThenNamesWithoutCase) {
  std::map<UniformPathComponent, int> keys;
  keys[UniformPathComponent(WinPath(u"beta"))] = 1;
  keys[UniformPathComponent(WinPath(u"Alpha"))] = 2;
  keys[UniformPathComponent(VirtualFolder::Shared)] = 3;
  keys[UniformPathComponent(VirtualFolder::Personal)] = 4;
  keys[UniformPathComponent(WinPath(u"ALPHA"))] = 5;  // same key as Alpha
  keys[UniformPathComponent(WinPath(u"alp"))] = 6;
  std::vector<int> order;
  for (const auto& [key, value] : keys) order.push_back(value);
  EXPECT_EQ(order, (std::vector<int>{4, 3, 6, 5, 1}));
  EXPECT_THROW((void)(UniformPathComponent() < UniformPathComponent(WinPath(u"a"))), std::logic_error);
  EXPECT_TRUE(UniformPathComponent(VirtualFolder::Nothing).IsEmpty());
  EXPECT_TRUE(UniformPathComponent(WinPath()).IsEmpty());
}

TEST(PathComponentTree, AddsOnlyPathsThatNeitherNestNorRepeat) {
  PathComponentTree tree;
  EXPECT_TRUE(tree.Add(u"C:\\a"));
  EXPECT_FALSE(tree.Add(u"C:\\a"));
  EXPECT_FALSE(tree.Add(u"C:\\a\\b"));
  EXPECT_EQ(tree.GetLeafPathList(), (std::vector<WinPath>{u"C:\\a"}));
  EXPECT_TRUE(tree.Add(u"C:\\b"));
  EXPECT_TRUE(tree.Add(u"D:\\x"));  // another drive beside
  EXPECT_FALSE(tree.Add(u"C:\\"));
  EXPECT_EQ(tree.GetLeafPathList(), (std::vector<WinPath>{u"C:\\", u"D:\\x"}));
  EXPECT_TRUE(tree.Find(u"c:\\"));
  EXPECT_FALSE(tree.Find(u"C:\\a"));
}

TEST(PathComponentTree, RemovesAndCascades) {
  PathComponentTree single;
  single.Add(u"\\a\\b");
  EXPECT_TRUE(single.Remove(u"\\a\\b"));
  EXPECT_TRUE(single.GetLeafPathList().empty());
  EXPECT_FALSE(single.Remove(u"\\a\\b"));

  PathComponentTree tree;
  tree.Add(u"\\f\\<Files>");
  tree.Add(u"\\f\\sub");
  tree.Add(u"\\g");
  EXPECT_TRUE(tree.Remove(u"\\F\\SUB"));  // the folder goes with its files marker
  EXPECT_EQ(tree.GetLeafPathList(), (std::vector<WinPath>{u"\\g"}));
}

TEST(PathComponentTree, MovesChildren) {
  PathComponentTree tree;
  tree.Add(u"\\a\\x");
  tree.Add(u"\\a\\y");
  tree.Add(u"\\b\\y\\deep");
  EXPECT_TRUE(tree.Move(u"\\a", u"\\b"));
  EXPECT_EQ(tree.GetLeafPaths(), (std::set<WinPath>{u"\\a", u"\\b\\x", u"\\b\\y\\deep"}));
  EXPECT_FALSE(tree.Move(u"\\missing", u"\\b"));
}
