#include <set>
#include <string>

#include <gtest/gtest.h>

#include "controls/NoCase.h"
#include "controls/OrbTheme.h"

TEST(NoCase, FoldsOnlyAsciiLettersAndStopsAtNul) {
  EXPECT_TRUE(EqualsNoCase(u"Desktop.INI", u"desktop.ini"));
  EXPECT_FALSE(EqualsNoCase(u"abc", u"abcd"));
  EXPECT_FALSE(EqualsNoCase(u"Ä", u"ä"));
  EXPECT_TRUE(EqualsNoCase(std::u16string(u"ab\0x", 4), std::u16string(u"AB\0y", 4)));
  EXPECT_FALSE(EqualsNoCase(std::u16string(u"ab\0x", 4), u"abx"));

  EXPECT_TRUE(LessNoCase(u"apple", u"Banana"));
  EXPECT_FALSE(LessNoCase(u"Banana", u"apple"));
  EXPECT_TRUE(LessNoCase(u"ab", u"ABC"));
  EXPECT_FALSE(LessNoCase(u"ABC", u"abc"));
  EXPECT_FALSE(LessNoCase(u"abc", u"ABC"));
  EXPECT_TRUE(LessNoCase(u"Z", u"ä"));
  std::set<std::u16string, NoCaseLess> names{u"desktop.ini", u"Autorun.inf", u"DESKTOP.INI"};
  EXPECT_EQ(names.size(), 2u);
}

TEST(Theme, LanguageOfTheUILanguageId) {
  struct Case {
    LANGID id;
    ExplorerLanguage::Language language;
  } cases[] = {{1042, ExplorerLanguage::Korean},           {1033, ExplorerLanguage::English},
               {1041, ExplorerLanguage::Japanese},         {2052, ExplorerLanguage::SimplifiedChinese},
               {1028, ExplorerLanguage::TraditionalChinese}, {1043, ExplorerLanguage::English},
               {0, ExplorerLanguage::English}};
  for (const Case& c : cases) EXPECT_EQ(LanguageOfUILanguageId(c.id), c.language) << c.id;
}
