// Where the migration dialog writes its pairs, with widths given by the
// test: rows per path, separators, the frame, the buttons and the height.
#include <gtest/gtest.h>

#include "NuExplorer/Dialogs/Migration/MigrationListLayout.h"

namespace {

// 10 pixels a character.
float TenPerCharacter(const CString& text) { return 10.0f * static_cast<float>(text.GetLength()); }

CString Characters(int n) { return CString(std::u16string(static_cast<std::size_t>(n), u'a').c_str()); }

TEST(MigrationListLayout, PairsFrameButtonsAndHeight) {
  struct Case {
    const char* name;
    std::vector<std::pair<CString, CString>> folders;
    float scale;
    int language;
    int columnX, columnWidth;
    std::vector<MigrationListLayout::Pair> pairs;
    int frameHeight, buttonsY, dialogHeight;
  } cases[] = {
      // One pair: no separator; the frame ends 13 above the list's end, the
      // buttons are 30 below it and the dialog 90 more.
      {"one pair", {{u"C:\\Docs", u"\\My Drive\\Docs"}}, 1.0f, 0, 125, 352,
       {{280, 1, 297, 1, -1}}, 58, 368, 458},
      // 36 characters are 360 pixels: wider than the 352-pixel column, two rows;
      // 71 are 710 pixels: (int)(710 / 352) + 1 = 3 rows.
      {"long paths", {{Characters(36), Characters(71)}}, 1.0f, 0, 125, 352,
       {{280, 2, 314, 3, -1}}, 109, 419, 509},
      {"a path just narrower than the column: one row", {{Characters(35), CString(u"x")}}, 1.0f, 0, 125, 352,
       {{280, 1, 297, 1, -1}}, 58, 368, 458},
      {"two pairs: one separator", {{u"a", u"b"}, {u"c", u"d"}}, 1.0f, 0, 125, 352,
       {{280, 1, 297, 1, 325}, {338, 1, 355, 1, -1}}, 116, 426, 516},
      {"another language: the column moves right", {{u"a", u"b"}}, 1.0f, 1, 160, 317,
       {{280, 1, 297, 1, -1}}, 58, 368, 458},
      {"scale 1.5", {{u"a", u"b"}}, 1.5f, 0, 187, 528, {{420, 1, 445, 1, -1}}, 85, 550, 685},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MigrationListLayout layout = LayOutMigrationList(c.folders, c.scale, c.language, TenPerCharacter);
    EXPECT_EQ(layout.columnX, c.columnX);
    EXPECT_EQ(layout.columnWidth, c.columnWidth);
    ASSERT_EQ(layout.pairs.size(), c.pairs.size());
    for (std::size_t i = 0; i < c.pairs.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(layout.pairs[i].labelY, c.pairs[i].labelY);
      EXPECT_EQ(layout.pairs[i].localRows, c.pairs[i].localRows);
      EXPECT_EQ(layout.pairs[i].serverY, c.pairs[i].serverY);
      EXPECT_EQ(layout.pairs[i].serverRows, c.pairs[i].serverRows);
      EXPECT_EQ(layout.pairs[i].separatorY, c.pairs[i].separatorY);
    }
    EXPECT_EQ(layout.frameX, static_cast<int>(38 * c.scale));
    EXPECT_EQ(layout.frameY, static_cast<int>(267 * c.scale));
    EXPECT_EQ(layout.frameHeight, c.frameHeight);
    if (c.scale == 1.0f) {
      EXPECT_EQ(layout.frameY + layout.frameHeight, layout.buttonsY - 43);
    }
    EXPECT_EQ(layout.buttonsY, c.buttonsY);
    EXPECT_EQ(layout.dialogHeight, c.dialogHeight);
  }
}

TEST(MigrationListLayout, NothingToListPlacesNothing) {
  const MigrationListLayout layout = LayOutMigrationList({}, 1.0f, 0, TenPerCharacter);
  EXPECT_TRUE(layout.pairs.empty());
  EXPECT_EQ(layout.buttonsY, 0);
  EXPECT_EQ(layout.dialogHeight, 0);
}

}  // namespace
