// The drawing utilities: text fitting with the label markup, eliding with a
// suffix, the image holder (program folder, missing and damaged files,
// opacity, colour key, frames, scaling) and the two buffering DCs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "controls/BufferDC.h"
#include "controls/OrbImage.h"
#include "controls/TextFit.h"
#include "controls/UIFont.h"
#include "controls/WindowPlacement.h"
#include "ImageFixtures.h"
#include "Platform/GdiPlus.h"
#include "Platform/MFC.h"
#include "Platform/Window/tests/PumpUntil.h"

namespace {

// DT_CALCRECT only measures: it widens the empty rectangle to fit the text and draws nothing. The
// width depends on the font selected in the DC, so select that first.
int LineWidth(CDC& dc, LPCTSTR text) {
  CRect rect;
  dc.DrawTextEx(CString(text), &rect, DT_CALCRECT | DT_SINGLELINE, nullptr);
  return rect.Width();
}

// Blending at half strength gives 127.5 between 0 and 255, which may come out as 127 or 128. The
// slack applies to each channel separately.
bool Near(COLORREF a, COLORREF b, int slack = 2) {
  return std::abs(GetRValue(a) - GetRValue(b)) <= slack && std::abs(GetGValue(a) - GetGValue(b)) <= slack &&
         std::abs(GetBValue(a) - GetBValue(b)) <= slack;
}

TEST(TextFit, PrefixKeepsALineFeedAndDoesNotChargeTheBoldTags) {
  CFont font;
  CreateUIFont(font, 15, FW_NORMAL, g_strUIFontFace);
  CDC dc;
  dc.CreateCompatibleDC(nullptr);
  dc.SelectObject(&font);
  // The prefix ends with the line feed, which is kept, although 1000 pixels would hold the rest as
  // well.
  EXPECT_EQ(FitTextPrefix(&dc, _T("ab\ncdef"), 1000), CString(_T("ab\n")));
  EXPECT_EQ(FitTextPrefix(&dc, _T("abc"), 0), CString());
  const CString bold = _T("<b>Kelmo</b>");
  // The tags are measured on their own and taken off, which leaves about the width of the name.
  // The 2 pixels added below absorb small differences from measuring the pieces separately.
  const int textOnly = LineWidth(dc, bold) - LineWidth(dc, _T("<b>")) - LineWidth(dc, _T("</b>"));
  EXPECT_EQ(FitTextPrefix(&dc, bold, textOnly + 2), bold) << "the tags take no room";
  // The whole string has 14 characters, so a shorter result means the unknown tags were charged
  // for and the text was cut.
  EXPECT_LT(FitTextPrefix(&dc, _T("<xb>Kelmo</xb>"), textOnly + 2).GetLength(), 14) << "other text does";
  // One spare pixel is too little for the space that follows, so the cut falls right after the
  // first word.
  const CString cut = FitTextPrefix(&dc, _T("Kelmo Drive"), LineWidth(dc, _T("Kelmo")) + 1);
  EXPECT_EQ(cut, CString(_T("Kelmo")));
}

TEST(TextFit, ElideWithSuffixAndDots) {
  CFont font;
  CreateUIFont(font, 15, FW_NORMAL, g_strUIFontFace);
  EXPECT_EQ(ElideTextWithSuffix(&font, _T("report"), _T(".txt"), 1000, 3), CString(_T("report.txt")));
  struct Case {
    int dots;
    LPCTSTR ellipsis;
  } cases[] = {{3, _T("...")}, {2, _T("..")}, {0, _T("")}};
  for (const Case& c : cases) {
    // The full name with its suffix has 27 characters, so a shorter result proves that 80 pixels
    // forced a cut. The suffix must survive whole, directly after the requested number of dots, or
    // after the cut text itself when that number is 0.
    const CString elided = ElideTextWithSuffix(&font, _T("a rather long file name"), _T(".txt"), 80, c.dots);
    const CString tail = CString(c.ellipsis) + _T(".txt");
    EXPECT_EQ(elided.Right(tail.GetLength()), tail) << c.dots;
    EXPECT_LT(elided.GetLength(), 27) << c.dots;
  }
  EXPECT_EQ(ElideTextWithSuffix(nullptr, _T("abc"), _T("!"), 0, 3), CString(_T("abc!"))) << "no font: no width";
}

TEST(OrbImage, RelativePathsResolveAgainstTheProgramFolder) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  testsupport::TempDir elsewhere;
  // From a foreign working folder the relative path can load only if it is resolved against the
  // program folder.
  ASSERT_EQ(chdir(elsewhere.Path().c_str()), 0);
  COrbImage image;
  EXPECT_TRUE(image.Load(_T("image/button_close_default.png")));
  // Asked while still in the other folder and checked later, so that the working folder is
  // restored before an expectation is evaluated. Later tests depend on it.
  const bool usable = image.IsUsable();
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_TRUE(usable);
  EXPECT_EQ(image.m_nWidth, 18);
  EXPECT_EQ(g_strModuleFolder.Right(1), CString(_T("\\")));
}

TEST(OrbImage, MissingOrDamagedFilesLoadAsNothing) {
  ctest::ImageFixtures files;
  for (const char* name : {"absent.png", "damaged.png"}) {
    SCOPED_TRACE(name);
    COrbImage image;
    // Load reports TRUE even for a missing or damaged file, so callers have to ask IsUsable or
    // look at the size, which stays 0 x 0.
    EXPECT_TRUE(image.Load(files.Path(name)));
    EXPECT_EQ(image.m_nWidth, 0);
    EXPECT_EQ(image.m_nHeight, 0);
    EXPECT_FALSE(image.IsUsable());
    ctest::Canvas canvas(12, 12);
    image.Draw(&canvas.dc, 0, 0);
    image.Draw(&canvas.dc, 0, 0, 12, 12);
    const Platform::Pixels pixels = canvas.Read();
    // The mask drops the alpha byte and compares only the colour with the canvas's white.
    for (DWORD argb : pixels.argb) ASSERT_EQ(argb & 0xFFFFFF, 0xFFFFFFu) << "nothing drawn";
  }
  COrbImage empty;
  EXPECT_TRUE(empty.Load(files.Path("red.png")));
  // An empty path after a good file succeeds too and releases the image that was held.
  EXPECT_TRUE(empty.Load(CString()));
  EXPECT_EQ(empty.m_pImage, nullptr);
}

TEST(OrbImage, DrawsAtItsSizeWithOpacityAndColourKey) {
  ctest::ImageFixtures files;
  // Expected colours are blends over the white canvas: red at half opacity gives (255, 128, 128),
  // and blue with an alpha of one half gives (128, 128, 255). In the keyed file x = 2 lies in the
  // magenta half and x = 7 in the red one.
  struct Case {
    const char* file;
    BOOL colorKey;
    float opacity;
    POINT at;
    COLORREF expected;
  } cases[] = {
      {"red.png", FALSE, 1.0f, {7, 5}, RGB(255, 0, 0)},
      {"red.png", FALSE, 1.0f, {8, 5}, RGB(255, 255, 255)},  // own size: 8 x 6
      {"red.png", FALSE, 0.5f, {3, 3}, RGB(255, 128, 128)},
      {"translucent.png", FALSE, 1.0f, {1, 1}, RGB(128, 128, 255)},
      {"keyed.png", TRUE, 1.0f, {2, 2}, RGB(255, 255, 255)},  // magenta is transparent
      {"keyed.png", TRUE, 1.0f, {7, 2}, RGB(255, 0, 0)},
      {"keyed.png", FALSE, 1.0f, {2, 2}, RGB(255, 0, 255)},
      {"keyed.png", TRUE, 0.5f, {7, 2}, RGB(255, 128, 128)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.file << " key " << c.colorKey << " opacity " << c.opacity);
    COrbImage image;
    ASSERT_TRUE(image.Load(files.Path(c.file)));
    image.m_bColorKey = c.colorKey;
    ctest::Canvas canvas(20, 20);
    // A width and height of -1 draw the image at its own size.
    image.Draw(&canvas.dc, 0, 0, -1, -1, c.opacity);
    const COLORREF seen = canvas.Read().At(c.at.x, c.at.y);
    EXPECT_TRUE(Near(seen, c.expected)) << std::hex << seen;
  }
}

TEST(OrbImage, FramesOfAnAnimatedImageAndAScaledBitmap) {
  ctest::ImageFixtures files;
  COrbImage gif;
  ASSERT_TRUE(gif.Load(files.Path("anim.gif")));
  gif.LoadFrameInfo();
  EXPECT_EQ(gif.m_nFrameCount, 2u);
  ASSERT_NE(gif.m_pFrameDelays, nullptr);
  // The buffer holds a GDI+ property item whose value is an array of 32-bit delays in hundredths
  // of a second. Two frames make 8 bytes, and 10 and 20 are the delays the fixture wrote.
  const auto* delays = reinterpret_cast<const Gdiplus::PropertyItem*>(gif.m_pFrameDelays.get());
  ASSERT_EQ(delays->length, 8u);
  UINT values[2];
  std::memcpy(values, delays->value, sizeof values);
  EXPECT_EQ(values[0], 10u);
  EXPECT_EQ(values[1], 20u);

  COrbImage blue;
  ASSERT_TRUE(blue.Load(files.Path("blue20.png")));
  // 20 pixels times 1.5 is 30, and the blue at (29, 29) shows that the scaling reaches the far
  // corner. The caller owns the bitmap and has to delete it.
  HBITMAP scaled = blue.CreateScaledBitmap(1.5f);
  ASSERT_NE(scaled, nullptr);
  Platform::Pixels pixels;
  ASSERT_TRUE(Platform::CaptureBitmap(scaled, &pixels));
  EXPECT_EQ(pixels.width, 30);
  EXPECT_EQ(pixels.height, 30);
  EXPECT_EQ(pixels.At(29, 29), RGB(0, 0, 255));
  DeleteObject(scaled);
  COrbImage none;
  EXPECT_EQ(none.CreateScaledBitmap(1.5f), nullptr);
}

// A pattern of rectangles drawn through the DC's logical coordinates.
void DrawPattern(CDC& dc) {
  // The red and green rectangles overlap from (15, 12) to (24, 14), so the order of drawing shows.
  // The single yellow pixel in the last corner catches a copy that is one row or column short.
  dc.FillSolidRect(0, 0, 40, 30, RGB(10, 20, 30));
  dc.FillSolidRect(5, 5, 20, 10, RGB(200, 0, 0));
  dc.FillSolidRect(15, 12, 20, 15, RGB(0, 180, 40));
  dc.FillSolidRect(39, 29, 1, 1, RGB(255, 255, 0));
}

TEST(BufferDC, MemoryDCCopiesItsClipBoxBack) {
  for (bool clipped : {false, true}) {
    SCOPED_TRACE(clipped ? "clipped" : "whole");
    ctest::Canvas direct(40, 30), buffered(40, 30);
    if (clipped) {
      // Both canvases get the same clip, which leaves the yellow corner outside, so there both
      // must stay white.
      direct.dc.IntersectClipRect(8, 6, 36, 28);
      buffered.dc.IntersectClipRect(8, 6, 36, 28);
    }
    DrawPattern(direct.dc);
    {
      // The copy back happens when the memory DC is destroyed, so this scope has to end before the
      // canvas is read.
      CMemoryDC memory(&buffered.dc);
      DrawPattern(memory);
    }
    direct.dc.SelectClipRgn(nullptr);
    buffered.dc.SelectClipRgn(nullptr);
    const Platform::Pixels a = direct.Read(), b = buffered.Read();
    ASSERT_EQ(a.argb.size(), b.argb.size());
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) ASSERT_EQ(a.At(x, y), b.At(x, y)) << x << "," << y;
  }
}

// Paints the same pattern directly or through the buffer, as the flag says, so the two results can
// be compared. Erasing is reported as done without drawing, which leaves the pixels to the paint
// handler alone.
class PatternWindow : public CWnd {
 public:
  bool buffered = false;
  int paints = 0;

 protected:
  void OnPaint() {
    ++paints;
    if (buffered) {
      CBufferDC dc(this);
      DrawPattern(dc);
    } else {
      CPaintDC dc(this);
      DrawPattern(dc);
    }
  }
  BOOL OnEraseBkgnd(CDC*) { return TRUE; }
  DECLARE_MESSAGE_MAP()
};

// In MFC these handlers aren't virtual; without their entries here the window would never call
// them.
BEGIN_MESSAGE_MAP(PatternWindow, CWnd)
  ON_WM_PAINT()
  ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

TEST(BufferDC, BufferedPaintMatchesADirectOne) {
  Platform::Pixels shots[2];
  for (int i = 0; i < 2; ++i) {
    PatternWindow window;
    window.buffered = i == 1;
    ASSERT_TRUE(window.CreateEx(0, nullptr, u"pattern", WS_POPUP | WS_VISIBLE, 10, 10, 40, 30, nullptr, nullptr));
    window.UpdateWindow();
    // A single paint ensures that the capture shows one pass, not a second one covering up the
    // first.
    ASSERT_EQ(window.paints, 1);
    ASSERT_TRUE(Platform::CaptureWindow(window.m_hWnd, false, &shots[i]));
    window.DestroyWindow();
  }
  ASSERT_EQ(shots[1].width, 40);
  EXPECT_EQ(shots[0].argb, shots[1].argb);
  EXPECT_EQ(shots[1].At(39, 29), RGB(255, 255, 0));
}

TEST(WindowPlacement, TaskbarEdgeWithoutATaskbarAndPositionsInTheParent) {
  RECT taskbar{1, 2, 3, 4};
  EXPECT_EQ(GetTaskbarEdge(&taskbar), 2);
  CWnd parent, child;
  ASSERT_TRUE(parent.CreateEx(0, nullptr, u"parent", WS_POPUP, 100, 50, 300, 200, nullptr, nullptr));
  ASSERT_TRUE(child.Create(nullptr, u"child", WS_CHILD, CRect(30, 40, 60, 70), &parent, 5));
  // The child's screen position is (130, 90), so 30 and 40 can only come from measuring against
  // the parent's corner at (100, 50).
  const POINT at = GetPositionInParent(&child);
  EXPECT_EQ(at.x, 30);
  EXPECT_EQ(at.y, 40);
  EXPECT_EQ(GetPositionInParent(&parent).x, 0) << "no parent";
  CenterWindowOnScreen(&parent);
  CRect rect;
  parent.GetWindowRect(&rect);
  // On a screen 800 wide, for example, the left edge would be (800 - 300) / 2 = 250.
  EXPECT_EQ(rect.left, (GetSystemMetrics(SM_CXSCREEN) - 300) / 2);
  EXPECT_EQ(rect.top, (GetSystemMetrics(SM_CYSCREEN) - 200) / 2);
  child.DestroyWindow();
  parent.DestroyWindow();
}

}  // namespace
