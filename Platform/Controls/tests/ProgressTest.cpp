// The progress bar: its range, clamped positions and colours.
#include <gtest/gtest.h>

#include "ControlTestSupport.h"
#include "Platform/Controls.h"
#include "Platform/Gdi.h"
#include "Platform/Gdi/Capture.h"

using namespace ControlTest;

namespace {

// Sends a progress bar its range, position and colour messages and checks the answers and the
// painted pixels. Each test gets a new bar, so it starts at position 0 in the default range of 0
// to 100. The bar is 100 pixels wide, which makes one position one pixel column in that range; the
// colour test depends on this.
class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    parentWindow = MakeParent(parent);
    bar = CreateWindowExW(0, PROGRESS_CLASSW, u"", WS_CHILD | WS_VISIBLE, 0, 0, 100, 10, parentWindow, nullptr,
                          nullptr, nullptr);
    ASSERT_NE(bar, nullptr);
  }
  void TearDown() override {
    DestroyWindow(parentWindow);
    CurrentParent() = nullptr;
  }
  // Repaints the bar at once, without waiting for a message loop, and then copies its pixels. A
  // failed capture is reported as a test failure.
  Platform::Pixels Shot() {
    InvalidateRect(bar, nullptr, TRUE);
    UpdateWindow(bar);
    Platform::Pixels pixels;
    EXPECT_TRUE(Platform::CaptureWindow(bar, false, &pixels));
    return pixels;
  }
  Parent parent;
  HWND parentWindow = nullptr;
  HWND bar = nullptr;
};

TEST_F(ProgressTest, PositionsAreClampedToTheRange) {
  struct Case {
    int low, high, pos, expected;
  };
  const Case cases[] = {
      {0, 100, 150, 100}, {0, 100, -5, 0}, {0, 100, 0, 0}, {0, 100, 100, 100}, {0, 100, 42, 42},
      {10, 20, 5, 10},    {10, 20, 25, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.low << ".." << c.high << " at " << c.pos);
    SendMessageW(bar, PBM_SETRANGE, 0, MAKELPARAM(static_cast<WORD>(c.low), static_cast<WORD>(c.high)));
    // A negative position such as -5 becomes a huge unsigned WPARAM here, so the bar must read it
    // back as a signed int to clamp it to the low end and not the high one.
    SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(c.pos), 0);
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), c.expected);
  }
}

TEST_F(ProgressTest, SetPosAnswersThePreviousAndARangeChangeClamps) {
  EXPECT_EQ(SendMessageW(bar, PBM_SETPOS, 70, 0), 0);
  EXPECT_EQ(SendMessageW(bar, PBM_SETPOS, 30, 0), 70);
  // The position of 30 lies outside the new range and is pulled down to 20 without another
  // PBM_SETPOS.
  SendMessageW(bar, PBM_SETRANGE32, 0, 20);
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 20);
  PBRANGE range{};
  EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range)), 0);
  EXPECT_EQ(range.iHigh, 20);
  // PBM_DELTAPOS answers the position before the move, 20; the sum of -30 is then clamped to 0.
  EXPECT_EQ(SendMessageW(bar, PBM_DELTAPOS, static_cast<WPARAM>(-50), 0), 20);
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 0);
}

TEST_F(ProgressTest, BarAndBackgroundColoursFillTheirShares) {
  // Each colour message answers the colour it replaces, which is CLR_DEFAULT until one has been
  // set.
  EXPECT_EQ(static_cast<COLORREF>(SendMessageW(bar, PBM_SETBARCOLOR, 0, RGB(0, 128, 0))), CLR_DEFAULT);
  EXPECT_EQ(static_cast<COLORREF>(SendMessageW(bar, PBM_SETBKCOLOR, 0, RGB(0, 0, 255))), CLR_DEFAULT);
  EXPECT_EQ(static_cast<COLORREF>(SendMessageW(bar, PBM_SETBARCOLOR, 0, RGB(0, 200, 0))), RGB(0, 128, 0));
  SendMessageW(bar, PBM_SETPOS, 25, 0);
  Platform::Pixels pixels = Shot();
  EXPECT_EQ(pixels.At(10, 5), RGB(0, 200, 0));
  // Position 25 fills columns 0 to 24, so 24 is the last in the bar's colour, and 26 must already
  // show the background.
  EXPECT_EQ(pixels.At(24, 5), RGB(0, 200, 0));
  EXPECT_EQ(pixels.At(26, 5), RGB(0, 0, 255));
  SendMessageW(bar, PBM_SETPOS, 150, 0);
  EXPECT_EQ(Shot().At(99, 5), RGB(0, 200, 0));
}

}  // namespace
