// The drawn progress bar: its messages, the colours by default, no paint
// without a range, the percentage changing colour at the bar's edge, and
// the marquee's sweep.
#include <gtest/gtest.h>

#include <vector>

#include "controls/OrbProgressCtrl.h"
#include "controls/UIFont.h"
#include "ControlHost.h"
#include "Platform/Gdi/Capture.h"

namespace {

// The host is declared before the bar, so it is created first and destroyed last, and the bar has
// its parent for its whole life. The font is a member because WM_SETFONT passes a bare handle,
// which must stay valid while the bar draws.
struct Bar {
  ctest::ControlHost host{400, 100};
  COrbProgressCtrl bar;
  CFont font;
  explicit Bar(DWORD style = 0, int width = 200) {
    bar.Create(WS_CHILD | WS_VISIBLE | style, CRect(10, 10, 10 + width, 40), &host, 1176);
    CreateUIFont(font, 18, FW_BOLD, g_strUIFontFace);
    bar.SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(font.GetSafeHandle()), FALSE);
  }
  LRESULT Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) { return bar.SendMessage(message, wParam, lParam); }
  // Invalidate and UpdateWindow make the bar paint before the capture without a message loop, so
  // the pixels show the state left by the last Send.
  Platform::Pixels Shot() {
    bar.Invalidate();
    bar.UpdateWindow();
    Platform::Pixels pixels;
    Platform::CaptureWindow(bar.m_hWnd, false, &pixels);
    return pixels;
  }
};

TEST(OrbProgressCtrl, MessagesKeepRangePositionStepAndColours) {
  Bar b;
  struct Step {
    const char* name;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result;
    int pos;  // afterwards; -1 unchecked
  };
  // The rows run in order on one bar; for range, position and step the result is the value before
  // the call. PBM_SETPOS clamps: -5 gives 0 and 150 gives 100. PBM_STEPIT wraps: 95 + 10 = 105
  // becomes 5, and 5 - 20 = -15 becomes 85. With the marquee on, the upper limit grows by the
  // block, 100 + 20 = 120. Turning it off leaves 110 in place until the next PBM_SETPOS cuts it to
  // 100.
  const Step steps[] = {
      {"range 0 to 100, the previous packed", PBM_SETRANGE, 0, 100 << 16, 100 << 16, -1},
      {"range 10 to 50", PBM_SETRANGE, 0, (50 << 16) | 10, 100 << 16, -1},
      {"back to 0 to 100", PBM_SETRANGE32, 0, 100, (50 << 16) | 10, -1},
      {"below the range", PBM_SETPOS, static_cast<WPARAM>(-5), 0, 0, 0},
      {"above the range", PBM_SETPOS, 150, 0, 0, 100},
      {"to 95", PBM_SETPOS, 95, 0, 100, 95},
      {"step 10 wraps to 5", PBM_STEPIT, 0, 0, 95, 5},
      {"step -20", PBM_SETSTEP, static_cast<WPARAM>(-20), 0, 10, 5},
      {"wraps below", PBM_STEPIT, 0, 0, 5, 85},
      {"delta 10", PBM_DELTAPOS, 10, 0, 85, 95},
      {"percent on", PBM_ORB_SETSHOWPERCENT, 1, 0, 0, -1},
      {"marquee turns the percent off", PBM_SETMARQUEE, 1, 0, 1, -1},
      {"block of 20", PBM_ORB_SETMARQUEESIZE, 20, 0, 20, -1},
      {"up to 120 with the marquee", PBM_SETPOS, 150, 0, 95, 120},
      {"110 stays", PBM_SETPOS, 110, 0, 120, 110},
      {"marquee off", PBM_SETMARQUEE, 0, 0, 0, -1},
      {"back under the maximum", PBM_SETPOS, 110, 0, 110, 100},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(b.Send(s.message, s.wParam, s.lParam), s.result);
    if (s.pos >= 0) {
      EXPECT_EQ(b.Send(PBM_GETPOS), s.pos);
    }
  }
  // A row above switched the percentage on and the marquee cleared it; switching the marquee off
  // did not bring it back.
  EXPECT_FALSE(b.bar.m_bShowPercent);
  PBRANGE range{};
  EXPECT_EQ(b.Send(PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range)), 0);
  EXPECT_EQ(range.iHigh, 100);
  EXPECT_EQ(b.Send(PBM_GETRANGE, FALSE, 0), 100);

  // Colours: the default of the bar is its own, 0xFF000000 a system colour.
  EXPECT_EQ(b.Send(PBM_GETBARCOLOR), 0xE1C02Fu);
  EXPECT_EQ(b.Send(PBM_GETBKCOLOR), 0xEFEFEFu);
  EXPECT_EQ(b.Send(PBM_ORB_GETTEXTCOLOR), GetSysColor(COLOR_WINDOWTEXT));
  EXPECT_EQ(b.Send(PBM_ORB_GETTEXTONBARCOLOR), GetSysColor(COLOR_WINDOW));
  EXPECT_EQ(b.Send(PBM_SETBARCOLOR, 0, 0xFF000000), 0xE1C02F);
  EXPECT_EQ(b.Send(PBM_GETBARCOLOR), GetSysColor(COLOR_HIGHLIGHT));
  EXPECT_EQ(b.Send(CCM_SETBKCOLOR, 0, 0xFF000000), 0xEFEFEF);
  EXPECT_EQ(b.Send(PBM_GETBKCOLOR), GetSysColor(COLOR_BTNFACE));
  // The setter returns the stored 0xFF000000, although the getter above had already resolved it to
  // COLOR_WINDOWTEXT.
  EXPECT_EQ(b.Send(PBM_ORB_SETTEXTCOLOR, 0, RGB(1, 2, 3)), 0xFF000000);
  EXPECT_EQ(b.Send(PBM_ORB_GETTEXTCOLOR), RGB(1, 2, 3));
}

TEST(OrbProgressCtrl, EqualMinimumAndMaximumPaintNothing) {
  Bar b;
  // Bar and background get the same blue, so the sampled pixel is blue wherever the bar ends.
  b.Send(CCM_SETBKCOLOR, 0, RGB(0, 0, 255));
  b.Send(PBM_SETBARCOLOR, 0, RGB(0, 0, 255));
  b.Send(PBM_SETPOS, 100);
  const Platform::Pixels before = b.Shot();
  EXPECT_EQ(before.At(100, 15), RGB(0, 0, 255));
  b.Send(PBM_SETRANGE32, 10, 10);
  // Any painting with the range 10 to 10 would now leave red, and comparing the whole buffers
  // catches even one changed pixel.
  b.Send(PBM_SETBARCOLOR, 0, RGB(255, 0, 0));
  b.Send(CCM_SETBKCOLOR, 0, RGB(255, 0, 0));
  const Platform::Pixels after = b.Shot();
  EXPECT_EQ(after.argb, before.argb) << "left as it was";
}

TEST(OrbProgressCtrl, PercentTextChangesColourAtTheBarsEdge) {
  // On a bar 200 pixels wide the edges fall at 92, 100 and 106, close to the middle, where the
  // text has to straddle them for both flags below to become true.
  for (int percent : {46, 50, 53}) {
    SCOPED_TRACE(percent);
    Bar b;
    b.Send(PBM_SETBARCOLOR, 0, RGB(0, 0, 255));
    b.Send(CCM_SETBKCOLOR, 0, RGB(255, 255, 255));
    b.Send(PBM_ORB_SETTEXTCOLOR, 0, RGB(255, 0, 0));
    b.Send(PBM_ORB_SETTEXTONBARCOLOR, 0, RGB(0, 255, 0));
    b.Send(PBM_ORB_SETSHOWPERCENT, 1);
    b.Send(PBM_SETPOS, static_cast<WPARAM>(percent));
    const Platform::Pixels shot = b.Shot();
    const int edge = static_cast<int>(200 * (percent / 100.0));  // as the bar computes it
    bool greenLeft = false, redRight = false;
    for (int y = 0; y < shot.height; ++y)
      for (int x = 0; x < shot.width; ++x) {
        // Smoothed text blends with what lies under it. Green on blue adds no red, and red on
        // white keeps red full with green and blue equal, so a split even one pixel off fails
        // here.
        const COLORREF p = shot.At(x, y);
        if (x < edge) {
          // Over the bar: only bar blue and on-bar green.
          ASSERT_LT(GetRValue(p), 10) << x << "," << y;
          greenLeft |= GetGValue(p) > 150;
        } else {
          // Over the rest: only white and text red.
          ASSERT_GE(GetRValue(p), 245) << x << "," << y;
          ASSERT_EQ(GetGValue(p), GetBValue(p)) << x << "," << y;
          redRight |= GetGValue(p) < 150;
        }
      }
    EXPECT_TRUE(greenLeft);
    EXPECT_TRUE(redRight);
  }
}

TEST(OrbProgressCtrl, MarqueeSweepsOutWaitsReturnsAndWaits) {
  Bar b;
  b.bar.StartMarquee(20, 1, 20);
  ASSERT_TRUE(b.bar.m_bTimerRunning);
  std::vector<int> positions;
  for (int tick = 0; tick < 290; ++tick) {
    // The ticks are sent by hand and no messages are pumped, so the sweep advances one tick per
    // pass whatever the real timer does.
    b.Send(WM_TIMER, COrbProgressCtrl::kMarqueeTimer);
    positions.push_back(static_cast<int>(b.Send(PBM_GETPOS)));
  }
  EXPECT_EQ(positions[0], 1);
  EXPECT_EQ(positions[119], 120) << "out to 120";
  // That is 21 ticks at 120, one to turn and 20 to wait. A full cycle takes 120 + 21 + 120 + 21 =
  // 282 ticks, so index 282 repeats index 0.
  for (int i = 120; i <= 140; ++i) EXPECT_EQ(positions[i], 120) << "turns and waits 20 ticks, at " << i;
  EXPECT_EQ(positions[141], 119);
  EXPECT_EQ(positions[260], 0) << "back at the start";
  for (int i = 261; i <= 281; ++i) EXPECT_EQ(positions[i], 0) << "turns and waits 20 ticks, at " << i;
  EXPECT_EQ(positions[282], 1) << "and out again";

  // Without the marquee style the sweep ends at the far end.
  b.Send(PBM_SETMARQUEE, 0);
  // The fields put the bar at the far end, moving outwards with no wait left, so a single tick
  // decides whether the timer stops.
  b.bar.m_nMarqueeStep = 1;
  b.bar.m_nPos = 120;
  b.bar.m_nPause = 0;
  b.Send(WM_TIMER, COrbProgressCtrl::kMarqueeTimer);
  EXPECT_FALSE(b.bar.m_bTimerRunning);
}

}  // namespace
