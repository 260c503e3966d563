/*
 * Checks the case-blind comparison of names and the theme's language, colours, blending, DPI scale
 * and dialog register, mostly against tables of expected values. The tests that need a theme build
 * their own OrbTheme, so switching its palette leaves the one behind GetThemeInfo alone. The DPI
 * is shared by the process instead, so the test that changes it has to put it back.
 */
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "controls/NoCase.h"
#include "controls/OrbTheme.h"
#include "Platform/Window/Headless.h"

TEST(NoCase, FoldsOnlyAsciiLettersAndStopsAtNul) {
  EXPECT_TRUE(EqualsNoCase(u"Desktop.INI", u"desktop.ini"));
  EXPECT_FALSE(EqualsNoCase(u"abc", u"abcd"));
  EXPECT_FALSE(EqualsNoCase(u"Ä", u"ä"));
  // The explicit length 4 keeps the NUL inside the string. The texts differ only behind it, x
  // against y, and still count as equal.
  EXPECT_TRUE(EqualsNoCase(std::u16string(u"ab\0x", 4), std::u16string(u"AB\0y", 4)));
  EXPECT_FALSE(EqualsNoCase(std::u16string(u"ab\0x", 4), u"abx"));

  EXPECT_TRUE(LessNoCase(u"apple", u"Banana"));
  EXPECT_FALSE(LessNoCase(u"Banana", u"apple"));
  EXPECT_TRUE(LessNoCase(u"ab", u"ABC"));
  // Neither text is less than the other, so an ordered set takes them for the same key.
  EXPECT_FALSE(LessNoCase(u"ABC", u"abc"));
  EXPECT_FALSE(LessNoCase(u"abc", u"ABC"));
  // Letters outside ASCII are not folded and sort by code unit, behind Z.
  EXPECT_TRUE(LessNoCase(u"Z", u"ä"));
  std::set<std::u16string, NoCaseLess> names{u"desktop.ini", u"Autorun.inf", u"DESKTOP.INI"};
  EXPECT_EQ(names.size(), 2u);
}

// 1043 (Dutch) and 0 have no language of their own here and fall back to English.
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

// Indexes -1 and 17, on either side of the other cases, give white in both palettes.
TEST(Theme, ColourOfEachIndexInBothPalettes) {
  OrbTheme theme;
  struct Case {
    int index;
    COLORREF light;
    COLORREF dark;
  } cases[] = {{0, RGB(0, 0, 0), RGB(0, 0, 0)},          {1, RGB(255, 255, 255), RGB(255, 255, 255)},
               {2, RGB(255, 255, 255), RGB(49, 51, 53)}, {4, RGB(255, 255, 255), RGB(64, 65, 71)},
               {6, RGB(0, 0, 0), RGB(240, 240, 242)},    {9, RGB(64, 120, 255), RGB(105, 149, 255)},
               {13, RGB(0, 0, 0), RGB(0, 0, 0)},         {16, RGB(244, 244, 244), RGB(70, 71, 73)},
               {17, RGB(255, 255, 255), RGB(255, 255, 255)}, {-1, RGB(255, 255, 255), RGB(255, 255, 255)}};
  for (const Case& c : cases) {
    theme.m_bLightTheme = 1;
    EXPECT_EQ(theme.GetColor(c.index), c.light) << c.index;
    theme.m_bLightTheme = 0;
    EXPECT_EQ(theme.GetColor(c.index), c.dark) << c.index;
  }
  EXPECT_EQ(GetThemeInfo().m_bLightTheme, 1);
}

// Each channel is (A * alpha + B * (255 - alpha)) / 255, rounded down. Black over white with alpha
// 10 gives 255 * 245 / 255 = 245; in the second case red is (255 * 26 + 64 * 229) / 255 = 83.
TEST(Theme, BlendWeighsColourAOverColourB) {
  OrbTheme theme;
  struct Case {
    int light;
    int a;
    UINT alpha;
    int b;
    COLORREF blended;
  } cases[] = {{1, 0, 10, 4, RGB(245, 245, 245)},
               {0, 1, 26, 4, RGB(83, 84, 89)},
               {1, 9, 300, 3, RGB(64, 120, 255)},  // above 255 counts as 255: colour A
               {1, 9, 0, 3, RGB(246, 247, 250)}};
  for (const Case& c : cases) {
    theme.m_bLightTheme = c.light;
    EXPECT_EQ(BlendThemeColor(theme, c.a, c.alpha, c.b), c.blended) << c.a << " " << c.alpha << " " << c.b;
  }
}

TEST(Theme, DpiScaleOfTheSystemDpi) {
  struct Case {
    UINT dpi;
    int size;
    int scaled;
  } cases[] = {{144, 500, 750}, {120, 29, 36}, {96, 30, 30}};
  // The scale is the DPI over 96, and the cast drops the fraction: 120 gives 1.25, and 29 * 1.25 =
  // 36.25 becomes 36.
  for (const Case& c : cases) {
    Platform::Headless::SetDpi(c.dpi);
    OrbTheme theme;
    EXPECT_EQ(static_cast<int>(c.size * theme.m_fDpiScale), c.scaled) << c.dpi;
  }
  Platform::Headless::SetDpi(96);
}

TEST(Theme, RegisteredDialogsLeaveOneEntryAtATime) {
  OrbTheme theme;
  // Made-up addresses: they serve only as long as the register compares pointers and never reads
  // through them.
  auto* a = reinterpret_cast<COrbDialog*>(0x10);
  auto* b = reinterpret_cast<COrbDialog*>(0x20);
  theme.RegisterDialog(a);
  theme.RegisterDialog(b);
  theme.RegisterDialog(a);
  // Three entries, a twice and b once; one of a's goes and two stay.
  theme.UnregisterDialog(a);
  EXPECT_EQ(theme.RegisteredDialogCount(), 2u);
  theme.UnregisterDialog(reinterpret_cast<COrbDialog*>(0x30));
  EXPECT_EQ(theme.RegisteredDialogCount(), 2u);
  // Dialogs of several UI threads come and go at once.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&theme, t] {
      // Each thread adds and removes an address of its own, so its pairs cancel out and the count
      // must return to 2.
      auto* mine = reinterpret_cast<COrbDialog*>(static_cast<std::uintptr_t>(0x100 + t));
      for (int i = 0; i < 2000; ++i) {
        theme.RegisterDialog(mine);
        theme.UnregisterDialog(mine);
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(theme.RegisteredDialogCount(), 2u);
}
