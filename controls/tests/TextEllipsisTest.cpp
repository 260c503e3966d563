// One line of text fitted with "..." and a kept suffix.
#include <gtest/gtest.h>

#include "controls/TextEllipsis.h"
#include "controls/UIFont.h"

namespace {

// The graphics draws on the bitmap, so the bitmap is declared first: members are built in this
// order and torn down in reverse.
struct Measure {
  Gdiplus::Bitmap bitmap{400, 40};
  Gdiplus::Graphics graphics{&bitmap};
  Gdiplus::Font font{g_strUIFontFace.GetString(), 14.0f, Gdiplus::FontStyleRegular, Gdiplus::UnitPixel};
  // Measures with the same graphics and font as Fit, so the tests' limits follow the font in use
  // instead of fixed pixel counts. The empty layout rectangle sets no limit on the width.
  Gdiplus::REAL Width(const std::u16string& text) {
    Gdiplus::StringFormat format(0, 0);
    format.SetTrimming(Gdiplus::StringTrimmingEllipsisCharacter);
    Gdiplus::RectF bounds;
    graphics.MeasureString(text.c_str(), static_cast<INT>(text.size()), &font, Gdiplus::RectF(), &format, &bounds);
    return bounds.Width;
  }
  std::optional<std::u16string> Fit(const std::u16string& text, Gdiplus::REAL width,
                                    const std::u16string* suffix = nullptr) {
    return EllipsisText(&graphics, &font, Gdiplus::RectF(0, 0, width, 30), text, suffix);
  }
};

TEST(TextEllipsis, ExactlyAsWideIsWholeAndEmptyIsDrawn) {
  Measure m;
  const std::u16string text = u"Quarterly report";
  EXPECT_EQ(m.Fit(text, m.Width(text)), text);
  // An empty optional would pass here too; this only rules out that the whole text comes back.
  EXPECT_NE(m.Fit(text, m.Width(text) - 1), text);
  // An empty text fits even width 0 and gives an engaged optional, unlike the empty optional for
  // "does not fit".
  EXPECT_EQ(m.Fit(u"", 0), std::u16string());
}

TEST(TextEllipsis, LongTextEndsInTheMarkAndNothingWhenNoPrefixFits) {
  Measure m;
  const std::u16string text = u"A rather long folder name for the row";
  const auto cut = m.Fit(text, 120);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->substr(cut->size() - 3), u"...");
  EXPECT_EQ(text.substr(0, cut->size() - 3), cut->substr(0, cut->size() - 3));
  // Half a pixel of tolerance, as measured widths are fractional.
  EXPECT_LE(m.Width(*cut), 120.0f + 0.5f);
  EXPECT_FALSE(m.Fit(text, m.Width(u"...") - 1)) << "not even the mark fits";
}

TEST(TextEllipsis, SuffixOnlyBehindTheMark) {
  Measure m;
  const std::u16string suffix = u" .xlsx";
  EXPECT_EQ(m.Fit(u"budget.xlsx", 200, &suffix), u"budget.xlsx") << "a short text drops the suffix";
  const auto cut = m.Fit(u"Budget for the second half of the year.xlsx", 150, &suffix);
  ASSERT_TRUE(cut);
  // Nine characters: three dots and the six of " .xlsx".
  EXPECT_EQ(cut->substr(cut->size() - 9), u"... .xlsx");
  EXPECT_EQ(cut->substr(0, 6), u"Budget");
}

TEST(TextEllipsis, DrawsTheFittedTextIntoTheRectangle) {
  Measure m;
  Gdiplus::SolidBrush brush(Gdiplus::Color(255, 0, 0, 0));
  m.graphics.Clear(Gdiplus::Color(255, 255, 255, 255));
  DrawStringWithEllipsis(&m.graphics, &m.font, &brush, Gdiplus::RectF(0, 0, 60, 30), u"Something far too long");
  // This rectangle starts at x 200 and the first ends at 60, so column 200 separates the ink of
  // the two calls.
  DrawStringWithEllipsisAndSuffix(&m.graphics, &m.font, &brush, Gdiplus::RectF(200, 0, 10, 30), u"long name",
                                  u" .txt");
  EXPECT_EQ(m.graphics.GetLastStatus(), Gdiplus::Ok);
  int inkLeft = 0, inkRight = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 400; ++x) {
      Gdiplus::Color c;
      m.bitmap.GetPixel(x, y, &c);
      // Black on white: red below 128 counts as ink and leaves out faint smoothed edges.
      if (c.GetR() < 128) (x < 200 ? inkLeft : inkRight)++;
    }
  EXPECT_GT(inkLeft, 0);
  EXPECT_EQ(inkRight, 0) << "no prefix fits 10 pixels with the suffix";
}

}  // namespace
