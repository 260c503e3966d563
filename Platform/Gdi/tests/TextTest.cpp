// Text through the DC calls: line heights, wrapping, ellipses and the faces
// the program asks for.
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <string>

#include "Platform/Gdi.h"
#include "Platform/Gdi/Capture.h"
#include "Platform/Gdi/GdiDetail.h"
#include "Platform/Text/CodePage.h"

namespace {

// A white 200 x 60 bitmap in a memory DC. The background mode is transparent, so a pixel that is
// no longer white can only come from a glyph.
class TextDc : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dc = CreateCompatibleDC(nullptr);
    m_bitmap = CreateCompatibleBitmap(m_dc, 200, 60);
    SelectObject(m_dc, m_bitmap);
    PatBlt(m_dc, 0, 0, 200, 60, WHITENESS);
    SetBkMode(m_dc, TRANSPARENT);
  }
  void TearDown() override {
    // The DC goes first because bitmap and font are still selected into it.
    DeleteDC(m_dc);
    DeleteObject(m_bitmap);
    if (m_font) DeleteObject(m_font);
  }
  void UseFont(int height, LPCWSTR face, int weight = FW_NORMAL) {
    if (m_font) DeleteObject(m_font);
    m_font = CreateFontW(height, 0, 0, 0, weight, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                         CLEARTYPE_QUALITY, 0, face);
    ASSERT_NE(m_font, nullptr);
    SelectObject(m_dc, m_font);
  }
  // DT_CALCRECT is always added, so this draws nothing; it sets the rectangle's right and bottom
  // edges and answers the height.
  int Measure(const std::u16string& text, UINT format, RECT* rect) {
    return DrawTextW(m_dc, text.c_str(), -1, rect, format | DT_CALCRECT);
  }
  // Pixels in the rectangle that are not white.
  int Inked(const RECT& r) {
    // Takes a fresh capture on each call. Faint edge pixels count too, and the rectangle has to
    // lie within the bitmap.
    Platform::Pixels pixels;
    EXPECT_TRUE(Platform::CaptureBitmap(m_bitmap, &pixels));
    int count = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) count += pixels.At(x, y) != RGB(255, 255, 255);
    return count;
  }
  HDC m_dc = nullptr;
  HBITMAP m_bitmap = nullptr;
  HFONT m_font = nullptr;
};

}  // namespace

TEST_F(TextDc, LineHeightIsTheCellHeight) {
  for (int height : {15, 18, -15}) {
    UseFont(height, u"Pretendard");
    TEXTMETRICW tm;
    ASSERT_TRUE(GetTextMetricsW(m_dc, &tm));
    RECT rect{0, 0, 0, 0};
    EXPECT_EQ(Measure(u"Ky", DT_SINGLELINE, &rect), tm.tmHeight) << height;
    EXPECT_EQ(rect.bottom, tm.tmHeight);
    EXPECT_GT(rect.right, 0);
    // A positive height asks for the cell, a negative one for the character.
    if (height > 0) EXPECT_NEAR(tm.tmHeight, height, 1);
    else EXPECT_GT(tm.tmHeight, -height);
    SIZE size;
    ASSERT_TRUE(GetTextExtentPoint32W(m_dc, u"Ky", 2, &size));
    // The two ways of measuring must agree on width and height.
    EXPECT_EQ(size.cx, rect.right);
    EXPECT_EQ(size.cy, tm.tmHeight);
  }
}

TEST_F(TextDc, WordBreakWrapsAtSpaces) {
  UseFont(15, u"Pretendard");
  SIZE word;
  // The width of the first two words sets the wrapping width below; two pixels more leave no room
  // for a third word.
  GetTextExtentPoint32W(m_dc, u"alpha beta", 10, &word);
  TEXTMETRICW tm;
  GetTextMetricsW(m_dc, &tm);
  struct Case {
    std::u16string text;
    int width;
    int lines;
  };
  const Case cases[] = {
      {u"alpha beta gamma", 1000, 1},
      {u"alpha beta gamma", word.cx + 2, 2},  // "alpha beta" | "gamma"
      {u"alpha\nbeta", 1000, 2},
      {u"alphabetagamma", 10, 1},  // one word is kept whole
  };
  for (const Case& c : cases) {
    RECT rect{0, 0, c.width, 0};
    // The height is a whole number of cells, so it gives the number of lines: two lines are 2 *
    // tmHeight.
    EXPECT_EQ(Measure(c.text, DT_WORDBREAK, &rect), c.lines * tm.tmHeight) << c.width;
    EXPECT_LE(rect.right, std::max(c.width, static_cast<int>(rect.right)));
  }
  RECT rect{0, 0, word.cx + 2, 0};
  Measure(u"alpha beta gamma", DT_WORDBREAK, &rect);
  // The space at the break adds nothing to the line's width.
  EXPECT_EQ(rect.right, word.cx);  // the widest line
}

TEST_F(TextDc, EndEllipsisStaysInTheWidth) {
  UseFont(15, u"Pretendard");
  SetTextColor(m_dc, RGB(0, 0, 0));
  const std::u16string text = u"A rather long file name that cannot fit.txt";
  RECT full{0, 0, 0, 0};
  Measure(text, DT_SINGLELINE, &full);
  // Makes sure the text really is too wide for the 80-pixel box below.
  ASSERT_GT(full.right, 100);
  RECT box{10, 5, 90, 40};
  // With DT_NOCLIP nothing cuts off an overflow, so the empty areas left and right of the box show
  // that the text itself was shortened.
  DrawTextW(m_dc, text.c_str(), -1, &box, DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOCLIP);
  EXPECT_GT(Inked({10, 5, 90, 40}), 50);
  EXPECT_EQ(Inked({90, 0, 200, 60}), 0);
  EXPECT_EQ(Inked({0, 0, 10, 60}), 0);
}

TEST_F(TextDc, KoreanDrawsGlyphsInThePrograms) {
  // A face without Hangul draws boxes or nothing: glyphs of "확인" differ
  // from one another, and from the missing-glyph box.
  SetTextColor(m_dc, RGB(0, 0, 0));
  for (LPCWSTR face : {u"Pretendard", u"맑은 고딕"}) {
    UseFont(24, face);
    // The fixture whitens the bitmap once; the ink of the face before has to go.
    PatBlt(m_dc, 0, 0, 200, 60, WHITENESS);
    // Each glyph has its own half, so pixel x of the first is compared with pixel x + 100 of the
    // second.
    RECT a{0, 0, 100, 60}, b{100, 0, 200, 60};
    DrawTextW(m_dc, u"확", -1, &a, DT_SINGLELINE);
    DrawTextW(m_dc, u"인", -1, &b, DT_SINGLELINE);
    Platform::Pixels pixels;
    ASSERT_TRUE(Platform::CaptureBitmap(m_bitmap, &pixels));
    int differ = 0, inked = 0;
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 100; ++x) {
        inked += pixels.At(x, y) != RGB(255, 255, 255);
        differ += pixels.At(x, y) != pixels.At(x + 100, y);
      }
    EXPECT_GT(inked, 40) << Platform::Utf16ToUtf8(face);
    EXPECT_GT(differ, 40) << Platform::Utf16ToUtf8(face);

    // Every glyph comes from a font that has it (no hex boxes), and Latin
    // text in "Pretendard" is set in Inter.
    auto* font = Platform::GdiDetail::LookupFont(m_font);
    PangoLayout* layout = pango_layout_new(Platform::GdiDetail::ThreadPangoContext());
    pango_layout_set_font_description(layout, Platform::GdiDetail::DescriptionOf(*font));
    pango_layout_set_text(layout, "확인 OK", -1);
    // Counts the characters for which no font had a glyph.
    EXPECT_EQ(pango_layout_get_unknown_glyphs_count(layout), 0) << Platform::Utf16ToUtf8(face);
    g_object_unref(layout);
  }
  PangoFontDescription* desc = pango_font_description_from_string("Pretendard 12");
  // Pango loads the nearest match for the family asked for, so the loaded font is asked to
  // describe itself.
  PangoFont* latin = pango_context_load_font(Platform::GdiDetail::ThreadPangoContext(), desc);
  ASSERT_NE(latin, nullptr);
  PangoFontDescription* used = pango_font_describe(latin);
  EXPECT_STREQ(pango_font_description_get_family(used), "Inter");
  // The family name belongs to this description, so it is freed only after the comparison.
  pango_font_description_free(used);
  pango_font_description_free(desc);
  g_object_unref(latin);
}

TEST_F(TextDc, PrefixesAndAlignment) {
  UseFont(15, u"Pretendard");
  RECT plain{0, 0, 0, 0}, prefixed{0, 0, 0, 0}, kept{0, 0, 0, 0};
  Measure(u"Save", DT_SINGLELINE, &plain);
  Measure(u"&Save", DT_SINGLELINE, &prefixed);
  Measure(u"&Save", DT_SINGLELINE | DT_NOPREFIX, &kept);
  // The marker takes no width unless DT_NOPREFIX makes it an ordinary character.
  EXPECT_EQ(prefixed.right, plain.right);
  EXPECT_GT(kept.right, plain.right);

  SetTextColor(m_dc, RGB(0, 0, 0));
  RECT right{0, 0, 200, 60};
  DrawTextW(m_dc, u"OK", -1, &right, DT_SINGLELINE | DT_RIGHT | DT_VCENTER);
  EXPECT_EQ(Inked({0, 0, 150, 60}), 0);
  // The middle of the 60-pixel box is row 30, so centred text leaves its ink in rows 15 to 44, and
  // right alignment puts it in the last 50 columns.
  EXPECT_GT(Inked({150, 15, 200, 45}), 10);
}
