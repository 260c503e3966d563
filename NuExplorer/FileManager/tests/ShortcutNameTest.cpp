// Shortcut names of the personal-storage drive's views when many items share
// a name: the free-name search and the bulk build's suffixes, and what
// happens when they run out.
#include <gtest/gtest.h>

#include <set>

#include "DriveFixture.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/Node.h"
#include "OrbCommon/PathText.h"

namespace {

class ShortcutNames : public DriveTest {
 protected:
  void SetUp() override { MakeDrive(kDriveKindQuillet); }

  // n favourites named "same.txt" in folders f0, f1, ...
  void AddFavorites(int n) {
    for (int i = 0; i < n; ++i) {
      SharedItemRecord item;
      item.id.Format(u"F%d", i);
      item.name = u"same.txt";
      item.clientPath.Format(u"\\My Drive\\f%02d\\same.txt", i);
      item.kind = NT_FILE;
      m_drive->m_FavoriteMap.SetAt(item.clientPath, item);
    }
  }
  std::set<CString> ShortcutNamesOf(CLockedMap<CString, CNode*>& map) {
    std::set<CString> names;
    OrbCommon::CLockGuard guard(map.Lock());
    for (const auto& [target, node] : map.Map()) names.insert(OrbCommon::GetLastPathComponent(node->m_ClientPath));
    return names;
  }
};

TEST_F(ShortcutNames, TheBulkBuildGivesEachEqualNameItsOwnShortcutUntilTheSuffixesRunOut) {
  AddFavorites(55);
  EXPECT_EQ(m_drive->MakeFavoriteShortcuts(), 1);
  const std::set<CString> names = ShortcutNamesOf(m_drive->m_FavoriteShortcutMap);
  // " (a)" to " (z)" would be the nodes of " (A)" to " (Z)" in the index.
  EXPECT_EQ(names.size(), 27u) << "plain, then A to Z";
  EXPECT_EQ(m_drive->m_FavoriteShortcutMap.GetCount(), 27u) << "one shortcut a node";
  for (const char16_t* name : {u"same.txt.lnk", u"same.txt (A).lnk", u"same.txt (Z).lnk"}) EXPECT_EQ(names.count(name), 1u);
  EXPECT_EQ(names.count(u""), 0u) << "never an empty name";
  CNode* second = m_drive->m_NodeMap.Lookup(u"\\Favorite\\same.txt (A).lnk");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->m_ShortcutTarget, u"\\My Drive\\f01\\same.txt") << "not taken over by a later item";
}

TEST_F(ShortcutNames, AnItemNamedLikeAnotherOnesSuffixPushesItOn) {
  AddFavorites(2);
  SharedItemRecord item;
  item.id = u"X";
  item.name = u"same.txt (A)";
  item.clientPath = u"\\My Drive\\a\\same.txt (A)";
  m_drive->m_FavoriteMap.SetAt(item.clientPath, item);
  m_drive->MakeFavoriteShortcuts();
  EXPECT_EQ(ShortcutNamesOf(m_drive->m_FavoriteShortcutMap),
            (std::set<CString>{u"same.txt (A).lnk", u"same.txt.lnk", u"same.txt (B).lnk"}));
}

TEST_F(ShortcutNames, AFreeNameIsTheFirstOfTwentySixAndNoneWhenAllAreTaken) {
  AddFavorites(25);
  // The build names them plain and " (A)" to " (X)".
  m_drive->MakeFavoriteShortcuts();
  EXPECT_EQ(MakeUniqueShortcutName(m_drive->m_FavoriteShortcutMap, u"same.txt"), u"same.txt (Y).lnk");
  EXPECT_EQ(MakeUniqueShortcutName(m_drive->m_FavoriteShortcutMap, u"SAME.TXT"), u"SAME.TXT (Y).lnk")
      << "names that differ by case only would be one node";
  EXPECT_EQ(MakeUniqueShortcutName(m_drive->m_FavoriteShortcutMap, u"other.txt"), u"other.txt.lnk");
  AddFavorites(26);
  m_drive->MakeFavoriteShortcuts();
  EXPECT_EQ(MakeUniqueShortcutName(m_drive->m_FavoriteShortcutMap, u"same.txt"), u"") << "all 25 taken";
}

}  // namespace
