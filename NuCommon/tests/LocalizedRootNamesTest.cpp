/*
 * Checks how the interface language is chosen and how the root folder names follow it. The
 * language id comes from the registry if stored there, otherwise from the locale, and it selects
 * the name set held in the global LocalizedRootNames. GetRootFolderKind then rewrites a path from
 * another language's root names to those of the current set. Tests that change the global put the
 * English set back.
 */
#include "NuCommon/LocalizedRootNames.h"

#include <stdlib.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "NuCommon/ProductRegistryKey.h"
#include "OrbCommon/Registry.h"
#include "testsupport/TempDir.h"

namespace {

// A private HKCU (temporary XDG_CONFIG_HOME) and a locale for each test.
class UILanguage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_folder.Path().empty());
    ::setenv("XDG_CONFIG_HOME", m_folder.Path().c_str(), 1);
    // These variables take precedence over LANG, so a value inherited from the host would hide the
    // locale that a test sets.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) ::unsetenv(name);
    ::setenv("LANG", "C", 1);
  }
  void TearDown() override {
    LocalizedRootNames = GetRootNameSet(kRootFolderLanguageEnglish);
  }
  static std::uint64_t StoredId() {
    // The fallback is no real language id, so a missing value can't be mistaken for a stored one.
    return OrbCommon::RegReadDword(HKEY_CURRENT_USER, kProductRegistryKey, u"lang_id", 0xFFFFFFFF);
  }
  static void StoreId(std::uint32_t id) {
    OrbCommon::RegWriteDword(HKEY_CURRENT_USER, kProductRegistryKey, u"lang_id", id, false);
  }

  testsupport::TempDir m_folder{"kd-lang"};
};

}  // namespace

TEST_F(UILanguage, TheSystemLanguageIsStoredOnceAndMapped) {
  ::setenv("LANG", "de_DE.UTF-8", 1);
  // German has no name set, so the answer is English (1033), yet the registry keeps the system's
  // own id, 1031.
  EXPECT_EQ(GetUILanguageId(), 1033);
  EXPECT_EQ(StoredId(), 1031u);
  ::setenv("LANG", "ko_KR.UTF-8", 1);  // the stored value wins from now on
  EXPECT_EQ(GetUILanguageId(), 1033);
}

TEST_F(UILanguage, AStoredIdWinsOverTheSystem) {
  ::setenv("LANG", "de_DE.UTF-8", 1);
  for (std::uint32_t id : {1042u, 1041u, 2052u, 1028u, 1033u}) {
    StoreId(id);
    EXPECT_EQ(GetUILanguageId(), id);
  }
  // An unsupported stored id also gives English, and the stored value is left as it was.
  StoreId(1043);
  EXPECT_EQ(GetUILanguageId(), 1033);
  EXPECT_EQ(StoredId(), 1043u);
}

TEST_F(UILanguage, SelectionFollowsTheLanguage) {
  struct Case {
    std::uint32_t id;
    const char16_t* myDrive;
    int language;
  } cases[] = {{1042, u"\\내 드라이브", 1}, {1033, u"\\My Drive", 2}, {1041, u"\\マイドライブ", 3},
               {2052, u"\\我的Drive", 4},  {1028, u"\\我的Drive", 5}, {1031, u"\\My Drive", 2}};
  // The last row, 1031, shows an unsupported language selecting the English names.
  for (const Case& c : cases) {
    StoreId(c.id);
    SelectLocalizedRootNames();
    EXPECT_EQ(std::u16string(LocalizedRootNames.MyDrivePath), c.myDrive);
    EXPECT_EQ(LocalizedRootNames.Language, c.language);
  }
}

TEST(RootFolderKind, RewritesAnotherLanguagesRootName) {
  struct Case {
    int current;
    const char16_t* path;
    const char16_t* result;
    int kind;
  } cases[] = {
      {1, u"\\My Drive\\a.txt", u"\\내 드라이브\\a.txt", 2},
      {2, u"\\공유\\공유받은\\x", u"\\Share\\Shared\\x", 1},
      {3, u"\\Recycle Bin", u"\\Recycle Bin", 3},
      {1, u"\\Recycle Bin", u"\\휴지통", 2},
      {1, u"\\Share", u"\\Share", 1},
      {2, u"\\NPKI\\cert", u"\\NPKI\\cert", 2},
      {2, u"abc", u"", 0},
      {2, u"", u"", 0},
      {1, u"/My Drive/a", u"", 0},
      {5, u"\\我的Drive\\a", u"\\我的Drive\\a", 5},
      {1, u"\\我的Drive\\a", u"\\내 드라이브\\a", 4},
      {1, u"\\my drive\\a", u"\\my drive\\a", 1},
      {1, u"\\Favorite\\My Drive", u"\\즐겨찾기\\My Drive", 2},
      {2, u"\\My Drive2\\a", u"\\My Drive2\\a", 2},
      {1, u"\\My Drive2\\a", u"\\내 드라이브2\\a", 2},
      {3, u"\\내 드라이브\\x", u"\\マイドライブ\\x", 1},
      {4, u"\\トークルーム", u"\\聊天室", 3},
  };
  // The path is changed in place, and the result is the language whose root name matched, or the
  // current one if none did. A path without a leading backslash is emptied and gives 0. Matching
  // is case-sensitive and works on the start of the path, so with language 1 "\My Drive2\a"
  // becomes "\내 드라이브2\a". The Chinese drive name is shared by sets 4 and 5: it gives 5 when 5 is
  // current, but 4 under language 1.
  for (const Case& c : cases) {
    LocalizedRootNames = GetRootNameSet(c.current);
    CString path(c.path);
    EXPECT_EQ(GetRootFolderKind(path), c.kind) << c.current << " " << CStringA(c.path).GetString();
    EXPECT_EQ(path.Str(), c.result) << c.current << " " << CStringA(c.path).GetString();
  }
  // This test has no fixture to restore the global for it.
  LocalizedRootNames = GetRootNameSet(kRootFolderLanguageEnglish);
}
