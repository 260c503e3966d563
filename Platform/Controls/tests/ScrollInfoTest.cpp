// Scroll bar values of a window.
#include <gtest/gtest.h>

#include <limits>

#include "ControlTestSupport.h"
#include "Platform/Controls.h"
#include "Platform/Win32/Error.h"

using namespace ControlTest;

namespace {

// Writes scroll values to a window's bars and reads them back, checking how positions and pages
// are limited. The highest position allowed is max - page + 1, or max when the page is 0, so that
// the last page ends exactly at max. A page larger than the range is first cut to the number of
// positions, max - min + 1.
class ScrollInfoTest : public ::testing::Test {
 protected:
  void SetUp() override { window = MakeParent(parent); }
  void TearDown() override {
    DestroyWindow(window);
    CurrentParent() = nullptr;
  }
  Parent parent;
  HWND window = nullptr;
};

TEST_F(ScrollInfoTest, PositionsStayWhereAWholePageFits) {
  struct Case {
    int min, max;
    UINT page;
    int pos, expected;
  };
  // With 0 to 100 and a page of 10 the limit is 100 - 10 + 1 = 91, so 95 becomes 91. For 0 to 9
  // the page of 20 is cut to 10, which leaves 0 as the only position.
  const Case cases[] = {
      {0, 100, 10, 50, 50}, {0, 100, 10, 95, 91}, {0, 100, 0, 150, 100},
      {0, 100, 10, -5, 0},  {0, 9, 20, 5, 0},  // a page larger than the range
      {10, 20, 1, 15, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << " page " << c.page << " at " << c.pos);
    SCROLLINFO info{sizeof info, SIF_RANGE | SIF_PAGE | SIF_POS, c.min, c.max, c.page, c.pos, 0};
    EXPECT_EQ(SetScrollInfo(window, SB_VERT, &info, TRUE), c.expected);
    SCROLLINFO back{sizeof back, SIF_ALL, 0, 0, 0, 0, 0};
    ASSERT_TRUE(GetScrollInfo(window, SB_VERT, &back));
    EXPECT_EQ(back.nPos, c.expected);
    // With no thumb being dragged, the tracking position equals the position.
    EXPECT_EQ(back.nTrackPos, c.expected);
    EXPECT_EQ(back.nMin, c.min);
  }
  // The two bars are apart.
  EXPECT_EQ(GetScrollPos(window, SB_HORZ), 0);
  // Answers the previous position, still 0 although the vertical bar has been moved many times.
  EXPECT_EQ(SetScrollPos(window, SB_HORZ, 7, FALSE), 0);
  EXPECT_EQ(GetScrollPos(window, SB_HORZ), 7);
}

TEST_F(ScrollInfoTest, RangesSpanningEveryInt) {
  constexpr int kLow = std::numeric_limits<int>::min(), kHigh = std::numeric_limits<int>::max();
  struct Case {
    int min, max;
    UINT page;
    int pos;
    UINT expectedPage;
    int expectedPos;
  };
  // The full range holds 2^32 positions, one more than a UINT can count, so the limits need
  // arithmetic wider than 32 bits. In the second row 2147483647 - 2147483648 + 1 gives 0. In the
  // fourth, the page of 5 is cut to 1 as there is just one position.
  const Case cases[] = {
      {kLow, kHigh, 0xFFFFFFFFu, kHigh, 0xFFFFFFFFu, kLow + 1},  // all but one position
      {kLow, kHigh, 0x80000000u, kHigh, 0x80000000u, 0},      // a page beyond the largest int
      {kLow, kHigh, 1, kHigh, 1, kHigh},
      {kLow, kLow, 5, kHigh, 1, kLow},  // one position
      {kHigh, kHigh, 0, kLow, 0, kHigh},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << " page " << c.page << " at " << c.pos);
    SCROLLINFO info{sizeof info, SIF_RANGE | SIF_PAGE | SIF_POS, c.min, c.max, c.page, c.pos, 0};
    EXPECT_EQ(SetScrollInfo(window, SB_VERT, &info, FALSE), c.expectedPos);
    SCROLLINFO back{sizeof back, SIF_ALL, 0, 0, 0, 0, 0};
    ASSERT_TRUE(GetScrollInfo(window, SB_VERT, &back));
    EXPECT_EQ(back.nPage, c.expectedPage);
    EXPECT_EQ(back.nPos, c.expectedPos);
  }
}

TEST_F(ScrollInfoTest, ShowingSetsTheStyleAndBadCallsFail) {
  ASSERT_TRUE(ShowScrollBar(window, SB_VERT, TRUE));
  EXPECT_TRUE(GetWindowLongPtrW(window, GWL_STYLE) & WS_VSCROLL);
  EXPECT_FALSE(GetWindowLongPtrW(window, GWL_STYLE) & WS_HSCROLL);
  ASSERT_TRUE(ShowScrollBar(window, SB_BOTH, FALSE));
  EXPECT_FALSE(GetWindowLongPtrW(window, GWL_STYLE) & (WS_VSCROLL | WS_HSCROLL));

  SCROLLINFO info{sizeof info, SIF_POS, 0, 0, 0, 3, 0};
  // A handle that was valid once, as opposed to null, must be refused too.
  HWND gone = MakeParent(parent);
  DestroyWindow(gone);
  EXPECT_EQ(SetScrollInfo(gone, SB_VERT, &info, FALSE), 0);
  // 0 is also an ordinary position, so only the last error tells that the call failed.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  // A size too small for the structure makes the call fail even on a living window.
  info.cbSize = 4;
  EXPECT_FALSE(GetScrollInfo(window, SB_VERT, &info));
}

}  // namespace
