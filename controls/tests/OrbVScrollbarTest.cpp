// The skinned scrollbar of a row list: its range and thumb, paging with
// auto-repeat on the fake clock, the wheel, and a release that leaves no
// timer behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <vector>

#include "ControlHost.h"
#include "controls/OrbVScrollbar.h"
#include "Platform/Controls/ScrollInfo.h"
#include "Platform/Thread/FakeClock.h"
#include "testsupport/TempDir.h"

namespace {

// A 300-pixel-high list of 50-pixel rows (a page of 6) that records the
// scrollbar's position at each WM_VSCROLL.
class ListHost : public CWnd {
 public:
  ListHost() { CreateEx(0, nullptr, u"list", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr); }
  // Runs before the members are destroyed, so the bar object still exists while its window goes
  // down with the list.
  ~ListHost() override { DestroyWindow(); }
  COrbVScrollbar bar;
  std::vector<int> positions;
  std::vector<WPARAM> codes;
  // The row count comes last, as range and thumb follow from the row height and the bar's height.
  // 300 / 50 makes a page of 6, so 40 rows give the range 0 to 34.
  void MakeBar(int rows) {
    bar.Create(u"", 0x50020100, CRect(), this, 13100);
    bar.SetScrollbarWidth(6);
    bar.MoveWindow(394, 0, 6, 300);
    bar.m_nRowHeight = 50;
    bar.SetRowCount(rows);
  }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_VSCROLL) {
      codes.push_back(wParam);
      // Read while the message is handled, so it shows that the bar has its new position before it
      // tells the list.
      positions.push_back(bar.GetScrollPosition());
    }
    return CWnd::WindowProc(message, wParam, lParam);
  }
};

// Presses and holds in the middle of the 6-pixel bar. Release must follow to end the hold.
void Press(ListHost& list, int y) {
  ctest::ClickAt(list.bar, CPoint(3, y), true, false);
  ctest::Drain();
}

void Release(ListHost& list, int y) {
  ctest::ClickAt(list.bar, CPoint(3, y), false, true);
  ctest::Drain();
}

TEST(OrbVScrollbar, FewerRowsThanFitLeaveItInactiveAndDrawingOnlyItsBackground) {
  ListHost list;
  list.MakeBar(6);
  int low = -1, high = -1;
  // Six rows fill the page of 6 exactly, which leaves nothing to scroll and a range of 0 to 0.
  GetScrollRange(list.bar.m_hWnd, SB_VERT, &low, &high);
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, 0);
  EXPECT_FALSE(list.bar.m_bActive);
  Press(list, 200);
  Release(list, 200);
  EXPECT_TRUE(list.positions.empty());
  const Platform::Pixels shot = ctest::Shot(list.bar);
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x) ASSERT_EQ(shot.At(x, y), COLORREF(0xEEEEEE)) << x << "," << y;
}

TEST(OrbVScrollbar, ThumbIsNeverShorterThanTheGripNorLongerThanTheTrackLessTwo) {
  ListHost list;
  // The pieces come from the program folder when the current one lacks them.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  testsupport::TempDir elsewhere;
  ASSERT_EQ(chdir(elsewhere.Path().c_str()), 0);
  list.MakeBar(1000);
  // Set back before the checks, so a failing one cannot leave the later tests in the temporary
  // folder.
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_TRUE(list.bar.m_bActive);
  const int grip = list.bar.m_thumbPartSizes[0][0].cy;
  ASSERT_GT(grip, 0) << "the skin loaded from the program folder";
  // By proportion the thumb would be 300 * 6 / 1000, or 1 pixel, so the grip's height takes over.
  EXPECT_EQ(list.bar.m_nThumbLength, grip);
  list.bar.SetRowCount(7);
  // 1800 / 7 gives 257 pixels, cut down to a whole number.
  EXPECT_EQ(list.bar.m_nThumbLength, 300 * 6 / 7);
  list.bar.m_nExtraThumbLength[0] = 200;
  // The same count again, to have the thumb computed with the extra length: 257 + 200 is over the
  // limit, so it stops at 300 - 2.
  list.bar.SetRowCount(7);
  EXPECT_EQ(list.bar.m_nThumbLength, 298);
  EXPECT_EQ(list.bar.m_nThumbTop, 0);
}

TEST(OrbVScrollbar, HoldingOnTheTrackPagesAtThePressThenEvery50msFrom300ms) {
  Platform::FakeClock& clock = Platform::FakeClock::Install();
  {
    // The inner block destroys the list and its timers while the fake clock is still installed.
    ListHost list;
    list.MakeBar(40);  // range 0..34, thumb 45 pixels
    // Below the thumb, which covers 0 to 45, so the press pages down by 6 at once.
    Press(list, 150);
    EXPECT_EQ(list.positions, (std::vector<int>{6}));
    EXPECT_EQ(list.codes.front(), WPARAM(SB_PAGEDOWN));
    clock.Advance(249);
    ctest::Drain();
    EXPECT_EQ(list.positions.size(), 1u);
    clock.Advance(1);  // 250: the repeat starts
    ctest::Drain();
    EXPECT_EQ(list.positions.size(), 1u);
    clock.Advance(50);  // 300
    ctest::Drain();
    EXPECT_EQ(list.positions, (std::vector<int>{6, 12}));
    clock.Advance(50);
    ctest::Drain();
    EXPECT_EQ(list.positions, (std::vector<int>{6, 12, 18}));
    // Time enough for four more repeats. At position 18 the thumb starts at 18 * 255 / 34 = 135
    // and ends at 180, so it covers the cursor at 150 and paging stops.
    clock.Advance(200);  // the thumb is under the cursor now
    ctest::Drain();
    EXPECT_EQ(list.positions.size(), 3u);
    Release(list, 150);
  }
  Platform::FakeClock::Uninstall();
}

TEST(OrbVScrollbar, ReleasingWithin250msLeavesNoTimerRunning) {
  Platform::FakeClock& clock = Platform::FakeClock::Install();
  {
    ListHost list;
    list.MakeBar(40);
    Press(list, 250);
    clock.Advance(100);
    ctest::Drain();
    Release(list, 250);
    // After one page the thumb covers 45 to 90, far from the cursor at 250. A timer still running
    // would therefore page on.
    clock.Advance(2000);
    ctest::Drain();
    EXPECT_EQ(list.positions, (std::vector<int>{6}));
  }
  Platform::FakeClock::Uninstall();
}

TEST(OrbVScrollbar, WheelStepsRowsAndNeverPassesTheLastPage) {
  ListHost list;
  list.MakeBar(9);  // range 0..3
  // The steps build on each other, 120 to a row: -240 goes from 1 to 3, and 480 would go four rows
  // up from 2 but stops at 0.
  struct Step {
    short delta;
    int position;
  } steps[] = {{-120, 1}, {-240, 3}, {-120, 3}, {120, 2}, {480, 0}};
  for (const Step& step : steps) {
    list.bar.HandleMouseWheel(step.delta, CPoint());
    EXPECT_EQ(list.bar.GetScrollPosition(), step.position) << step.delta;
  }
  // Four entries for five steps: the turn at the last page moves nothing and so tells the list
  // nothing.
  EXPECT_EQ(list.positions, (std::vector<int>{1, 3, 2, 0}));
  EXPECT_EQ(list.codes.front(), WPARAM(0x00250003));
}

TEST(OrbVScrollbar, TheParentsScrollCodesMoveWithinTheRange) {
  ListHost list;
  list.MakeBar(20);  // range 0..14
  // Each step starts where the last one ended. From 13 a page would reach 19 and stops at 14, and
  // so does a track position of 99. The position counts only for the two thumb codes.
  struct Step {
    UINT code;
    UINT position;
    int expected;
  } steps[] = {{SB_LINEUP, 0, 0}, {SB_LINEDOWN, 0, 1}, {SB_PAGEDOWN, 0, 7}, {SB_PAGEDOWN, 0, 13},
               {SB_PAGEDOWN, 0, 14}, {SB_PAGEUP, 0, 8}, {SB_THUMBTRACK, 99, 14}, {SB_THUMBPOSITION, 3, 3}};
  for (const Step& step : steps) {
    list.bar.SendMessage(WM_VSCROLL, MAKEWPARAM(step.code, step.position), 0);
    EXPECT_EQ(list.bar.GetScrollPosition(), step.expected) << step.code;
  }
}

TEST(OrbVScrollbar, DraggingTheThumbFollowsTheCursor) {
  ListHost list;
  list.MakeBar(40);  // thumb 45 of 300: 255 pixels for 34 rows
  // Within the thumb, 10 pixels below its top, so this takes hold of it instead of paging.
  Press(list, 10);
  // Moves by the whole free way of 255 pixels. The thumb keeps its 10 pixels to the cursor, so at
  // 265 its top is at 255 and the last position, 34, is reached.
  ctest::ClickAt(list.bar, CPoint(3, 10 + 255), false, false);
  ctest::Drain();
  EXPECT_EQ(list.bar.GetScrollPosition(), 34);
  EXPECT_EQ(list.bar.m_nThumbTop, 255);
  Release(list, 265);
}

}  // namespace
