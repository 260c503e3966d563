// The label: the "<b>" and "<br>" markup, fitting its height, clicks beside
// the text handed to the parent, hover without hover colours, and the one
// line with an ellipsis.
#include <gtest/gtest.h>

#include "controls/OrbStatic.h"
#include "controls/UIFont.h"
#include "ControlHost.h"
#include "ImageFixtures.h"

namespace {

// The background every label here is drawn on. Any pixel that differs from it counts as ink, in
// InkRows as well as in the ellipsis test's own scan.
constexpr COLORREF kWhite = RGB(255, 255, 255);

// An opaque label over white with a 15-pixel font of its own.
class Label : public COrbStatic {
 public:
  Label(ctest::ControlHost& host, LPCTSTR text, DWORD style = 0, CRect rect = CRect(10, 10, 310, 110)) {
    m_bTransparent = 0;
    // The default rectangle, 10 to 310 by 10 to 110, gives a client area of 300 by 100. The loops
    // to 300 and the width check after fitting rest on it.
    Create(text, WS_CHILD | WS_VISIBLE | style, rect, &host, 1000);
    SetTextFont(15, FW_NORMAL, g_strUIFontFace);
  }
  int paints = 0;
  int mouseMoves = 0;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    // Counted in WindowProc before the base class acts, so sent and posted messages both show. The
    // comparison adds 1 on a match and 0 otherwise.
    paints += message == WM_PAINT;
    mouseMoves += message == WM_MOUSEMOVE;
    return COrbStatic::WindowProc(message, wParam, lParam);
  }
};

// Measures the text in a memory DC with the given font selected, so the expected widths do not
// come from the label itself.
int ExtentIn(CFont& font, LPCTSTR text) {
  CDC dc;
  dc.CreateCompatibleDC(nullptr);
  dc.SelectObject(&font);
  return dc.GetTextExtent(CString(text)).cx;
}

TEST(OrbStatic, BoldLineIsDrawnWithoutItsTags) {
  ctest::ControlHost host;
  CFont normal, bold;
  CreateUIFont(normal, 15, FW_NORMAL, g_strUIFontFace);
  CreateUIFont(bold, 15, FW_BOLD, g_strUIFontFace);
  // With markup on, the tags add no width. With it off, they are plain text and are measured too.
  // In the third case the last line is the second one, so its width is that of the normal font.
  struct Case {
    int markup;
    LPCTSTR text;
    int lastLineWidth;
  } cases[] = {{1, _T("<b>Kelmo Drive</b>"), ExtentIn(bold, _T("Kelmo Drive"))},
               {0, _T("<b>Kelmo Drive</b>"), ExtentIn(normal, _T("<b>Kelmo Drive</b>"))},
               {1, _T("<b>Kelmo Drive</b>\nsigned in"), ExtentIn(normal, _T("signed in"))}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.markup << " " << CStringA(c.text).GetString());
    Label label(host, c.text);
    // Set before the shot, so the width read afterwards belongs to a drawing made with this
    // setting.
    label.m_bMarkup = c.markup;
    const Platform::Pixels pixels = ctest::Shot(label);
    EXPECT_EQ(label.m_nLastLineWidth, c.lastLineWidth);
    const std::vector<int> rows = ctest::InkRows(pixels, kWhite);
    ASSERT_FALSE(rows.empty());
  }
  // The bold line's pixels are those of the same words in the bold font.
  Label marked(host, _T("<b>Kelmo Drive</b>\nsigned in"));
  marked.m_bMarkup = 1;
  Label reference(host, _T("Kelmo Drive"));
  // Replaces the normal font from the constructor. All three labels share one rectangle, so their
  // pixels compare at equal coordinates.
  reference.SetTextFont(15, FW_BOLD, g_strUIFontFace);
  Label second(host, _T("signed in"));
  const Platform::Pixels a = ctest::Shot(marked), b = ctest::Shot(reference), c = ctest::Shot(second);
  const int line = marked.m_nLineHeight;
  // The first line's band, rows 0 to line - 1: a tag that left a pixel or shifted the words would
  // show here.
  for (int y = 0; y < line; ++y)
    for (int x = 0; x < 300; ++x) ASSERT_EQ(a.At(x, y), b.At(x, y)) << x << "," << y;
  // The second line lies one line height lower than in the label that holds it alone. Bold running
  // on past its closing tag would fail here.
  for (int y = 0; y < line; ++y)
    for (int x = 0; x < 300; ++x) ASSERT_EQ(a.At(x, y + line), c.At(x, y)) << "second line in the normal weight";
}

TEST(OrbStatic, BreakLineGoesTenPixelsLower) {
  ctest::ControlHost host;
  Label plain(host, _T("first\nsecond"));
  Label broken(host, _T("first\n<br>second"));
  // Markup is on in both labels, so the break tag is their only difference.
  plain.m_bMarkup = broken.m_bMarkup = 1;
  const std::vector<int> a = ctest::InkRows(ctest::Shot(plain), kWhite);
  const std::vector<int> b = ctest::InkRows(ctest::Shot(broken), kWhite);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(a.front(), b.front()) << "the first line stays";
  // The last line is the same word in both labels, so its lowest ink row can differ only by the
  // extra ten pixels.
  EXPECT_EQ(b.back(), a.back() + 10);
  plain.FitHeightToText();
  broken.FitHeightToText();
  CRect pr, br;
  plain.GetClientRect(&pr);
  broken.GetClientRect(&br);
  EXPECT_EQ(br.Height(), pr.Height() + 10);
  EXPECT_EQ(plain.m_nLineCount, 2);
  EXPECT_EQ(pr.Width(), 300);
}

TEST(OrbStatic, ClickBesideTheTextReachesTheParentAsIs) {
  ctest::ControlHost host;
  Label label(host, _T("Help"));
  // Drawn first because the points below are built from the measured width and line height. With a
  // width of 0 the point at 2, 3 would not lie on the text.
  ctest::Shot(label);
  ASSERT_GT(label.m_nLastLineWidth, 0);
  // One point right of the words, one below the only line, one on the text itself.
  struct Case {
    CPoint at;
    bool forwarded;
  } cases[] = {{{label.m_nLastLineWidth + 20, 5}, true},
               {{5, label.m_nLineHeight + 20}, true},
               {{2, 3}, false}};
  for (const Case& c : cases) {
    // Emptied for each point, so that seen[0] is this click's message.
    host.seen.clear();
    label.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(c.at.x, c.at.y));
    if (c.forwarded) {
      ASSERT_EQ(host.Count(WM_LBUTTONDOWN), 1u) << c.at.x << "," << c.at.y;
      EXPECT_EQ(host.seen[0].wParam, static_cast<WPARAM>(MK_LBUTTON));
      EXPECT_EQ(host.seen[0].lParam, MAKELPARAM(c.at.x, c.at.y)) << "the label's own coordinates, unchanged";
      EXPECT_EQ(label.m_bPressed, 0);
    } else {
      EXPECT_EQ(host.Count(WM_LBUTTONDOWN), 0u);
      EXPECT_EQ(label.m_bPressed, 1);
      // The label takes the capture on a press of its own, and the release has to give it back.
      EXPECT_EQ(GetCapture(), label.m_hWnd);
      label.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(c.at.x, c.at.y));
      EXPECT_EQ(label.m_bPressed, 0);
      EXPECT_EQ(GetCapture(), nullptr);
    }
  }
}

TEST(OrbStatic, HoverRepaintsOnlyWithHoverColours) {
  // The same number serves as the setting and as the expected count: 0 repaints without hover
  // colours, 1 with them.
  for (int hoverColour : {0, 1}) {
    ctest::ControlHost host;
    Label label(host, _T("Open the folder"));
    label.m_bHoverColor = hoverColour;
    label.m_crHover = RGB(64, 120, 255);
    // Gets the first paint out of the way, so the count taken next holds only what the hover adds.
    label.UpdateWindow();
    const int paints = label.paints;
    // Neither press nor release: only the cursor moves onto the label.
    ctest::ClickAt(label, CPoint(5, 5), false, false);
    // The move arrives through the message queue. Without this wait the repaint could be counted
    // before the label knew of the cursor.
    ASSERT_TRUE(WindowTest::PumpUntil([&] { return label.mouseMoves > 0; }));
    label.UpdateWindow();
    EXPECT_EQ(label.m_bHover, hoverColour);
    EXPECT_EQ(label.paints - paints, hoverColour) << "a repaint only with hover colours";
  }
}

TEST(OrbStatic, EndEllipsisDrawsOneRightAlignedLine) {
  ctest::ControlHost host;
  LPCTSTR text = _T("A very long folder name that cannot fit into the label at all");
  // 120 by 50 pixels, the same size as the canvas used for the reference below.
  Label label(host, text, SS_RIGHT | SS_ENDELLIPSIS, CRect(10, 10, 130, 60));
  const Platform::Pixels pixels = ctest::Shot(label);
  const std::vector<int> rows = ctest::InkRows(pixels, kWhite);
  ASSERT_FALSE(rows.empty());
  EXPECT_LT(rows.back(), label.m_nLineHeight) << "one line";
  // The ellipsis' last dot ends the line at the right edge.
  int rightmost = -1;
  for (int y : rows)
    for (int x = 0; x < pixels.width; ++x)
      if (pixels.At(x, y) != kWhite) rightmost = std::max(rightmost, x);
  EXPECT_GE(rightmost, pixels.width - 4);
  EXPECT_GT(label.m_nLastLineWidth, pixels.width) << "the whole text's extent";
  // The same pixels as the text drawn once with the end ellipsis.
  ctest::Canvas canvas(120, 50);
  // The label's own font and text colour, so a difference in the pixels can come only from how the
  // line is laid out and drawn.
  canvas.dc.SelectObject(&label.m_font);
  canvas.dc.SetTextColor(label.m_crText);
  CRect rect(0, 0, 120, 50);
  canvas.dc.DrawText(CString(text), &rect, DT_RIGHT | DT_NOPREFIX | DT_END_ELLIPSIS);
  const Platform::Pixels reference = canvas.Read();
  EXPECT_EQ(reference.argb.size(), pixels.argb.size());
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 120; ++x) ASSERT_EQ(pixels.At(x, y), reference.At(x, y)) << x << "," << y;
}

}  // namespace
