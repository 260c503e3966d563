// A window's own scroll bars: their room, hit test, clicks and thumb drag.
#include <gtest/gtest.h>

#include "ControlTestSupport.h"
#include "Platform/Controls.h"
#include "Platform/Gdi.h"
#include "Platform/Gdi/Capture.h"

using namespace ControlTest;

namespace {

constexpr int kWidth = 300, kHeight = 200;

// SetUp shows the vertical bar before any test runs, since the client width and every point on the
// bar depend on it. The bar's width is read from the system metrics rather than fixed, so the
// tests hold whatever that metric is.
class WindowScrollBarsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = MakeParent(parent, kWidth, kHeight);
    ASSERT_TRUE(ShowScrollBar(window, SB_VERT, TRUE));
    bar = GetSystemMetrics(SM_CXVSCROLL);
  }
  void TearDown() override {
    DestroyWindow(window);
    CurrentParent() = nullptr;
  }
  void SetPos(int pos) {
    // Range 0..99 with a page of 10 makes 90 the last position that can be reached: 99 - 10 + 1.
    SCROLLINFO info{sizeof info, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 99, 10, pos, 0};
    SetScrollInfo(window, SB_VERT, &info, TRUE);
  }
  // The codes and positions of WM_VSCROLL, in order.
  std::vector<std::pair<WORD, WORD>> Scrolls() const {
    std::vector<std::pair<WORD, WORD>> out;
    for (const auto& [message, wParam] : parent.seen)
      if (message == WM_VSCROLL) out.emplace_back(LOWORD(wParam), HIWORD(wParam));
    return out;
  }
  // The middle of the bar's width, at a height counted from the window's top edge.
  POINT OnBar(int y) const { return {kWidth - bar / 2, y}; }

  Parent parent;
  HWND window = nullptr;
  int bar = 0;
};

TEST_F(WindowScrollBarsTest, BarsTakeTheirRoomFromTheClientAndAreHit) {
  RECT client{};
  GetClientRect(window, &client);
  // The bar takes its width from the right edge only; the height stays whole until a horizontal
  // bar is shown too.
  EXPECT_EQ(client.right, kWidth - bar);
  EXPECT_EQ(client.bottom, kHeight);
  EXPECT_EQ(SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(kWidth - 2, 100)), HTVSCROLL);
  // The client's columns end at kWidth - bar - 1, so this point is the last one before the bar.
  EXPECT_EQ(SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(kWidth - bar - 1, 100)), HTCLIENT);

  ASSERT_TRUE(ShowScrollBar(window, SB_HORZ, TRUE));
  GetClientRect(window, &client);
  EXPECT_EQ(client.bottom, kHeight - bar);
  EXPECT_EQ(SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(100, kHeight - 2)), HTHSCROLL);

  ASSERT_TRUE(ShowScrollBar(window, SB_BOTH, FALSE));
  GetClientRect(window, &client);
  EXPECT_EQ(client.right, kWidth);
  EXPECT_EQ(client.bottom, kHeight);
}

TEST_F(WindowScrollBarsTest, TheThumbIsDrawnWhereThePositionIs) {
  // Both points lie 8 pixels inside the track, past the arrow buttons. With a bar of 17 the track
  // is 166 long and the thumb 16, so a thumb resting at either end covers the point there.
  const int top = bar + 8, bottom = kHeight - bar - 8;
  struct Case {
    int pos, thumbAt, trackAt;
  };
  // The first and the last position swap the two points, so each is seen once as thumb and once as
  // bare track.
  for (const Case& c : {Case{0, top, bottom}, Case{90, bottom, top}}) {
    SCOPED_TRACE(c.pos);
    SetPos(c.pos);
    UpdateWindow(window);
    Platform::Pixels shot;
    ASSERT_TRUE(Platform::CaptureWindow(window, true, &shot));
    EXPECT_EQ(shot.At(kWidth - bar / 2, c.thumbAt), GetSysColor(COLOR_BTNFACE));
    EXPECT_EQ(shot.At(kWidth - bar / 2, c.trackAt), GetSysColor(COLOR_SCROLLBAR));
    EXPECT_EQ(shot.At(kWidth - bar / 2, bar / 2), GetSysColor(COLOR_BTNTEXT));  // the up arrow's glyph
  }
}

TEST_F(WindowScrollBarsTest, ClicksScrollByLineOrPageThenEnd) {
  // Range 0..99 with a page of 10 at 50: the thumb sits mid-track.
  struct Case {
    const char* where;
    int y;
    WORD code;
  };
  // With a bar of 17, the thumb at 50 starts about 83 pixels into the track (150 * 50 / 90) and
  // covers roughly 100 to 116, well clear of 40 and 160.
  const Case cases[] = {
      {"up arrow", 3, SB_LINEUP},
      {"down arrow", kHeight - 3, SB_LINEDOWN},
      {"track above the thumb", 40, SB_PAGEUP},
      {"track below the thumb", kHeight - 40, SB_PAGEDOWN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    SetPos(50);
    // Cleared after SetPos, so that just the click's own messages are compared.
    parent.seen.clear();
    ClickAt(OnBar(c.y));
    const std::vector<std::pair<WORD, WORD>> expected{{c.code, 0}, {SB_ENDSCROLL, 0}};
    EXPECT_EQ(Scrolls(), expected);
    EXPECT_EQ(GetScrollPos(window, SB_VERT), 50);  // the window moves it, not the bar
  }
}

TEST_F(WindowScrollBarsTest, DraggingTheThumbTracksThenSetsThePosition) {
  SetPos(0);
  Drain();
  // The thumb starts just under the up arrow; the drag's moves are queued
  // once the bar holds the mouse.
  const int track = kHeight - 2 * bar;
  // The page covers 10 of the 100 values in the range, so the thumb takes a tenth of the track.
  const int thumb = track * 10 / 100;
  const int room = track - thumb;
  const POINT grab = OnBar(bar + thumb / 2);
  std::vector<int> tracked;
  parent.handler = [&](UINT message, WPARAM wParam, LPARAM, LRESULT&) {
    // The posted message waits in the queue until the bar's own drag loop fetches it, which is why
    // the capture can be checked and the moves made from there.
    if (message == WM_NCLBUTTONDOWN) PostMessageW(window, WM_APP, 0, 0);
    if (message == WM_APP) {
      EXPECT_EQ(GetCapture(), window);
      // Half the thumb's room stands for half of the 90 positions, hence 45. The next move
      // overshoots and has to stop at 90.
      Platform::Input::MoveMouse({grab.x, grab.y + room / 2});
      Platform::Input::MoveMouse({grab.x, grab.y + 10 * kHeight});  // far past the end
      Platform::Input::PressButton(VK_LBUTTON, false);
    }
    if (message == WM_VSCROLL && LOWORD(wParam) == SB_THUMBTRACK) {
      SCROLLINFO info{sizeof info, SIF_POS | SIF_TRACKPOS, 0, 0, 0, 0, 0};
      GetScrollInfo(window, SB_VERT, &info);
      EXPECT_EQ(info.nTrackPos, HIWORD(wParam));
      // The handler does not set the position, so nPos keeps its old value while nTrackPos follows
      // the thumb.
      EXPECT_EQ(info.nPos, 0);
    }
    return false;
  };
  Platform::Input::MoveMouse(grab);
  Platform::Input::PressButton(VK_LBUTTON, true);
  Drain();

  // Releasing the button reports the final position once, then ends the scroll; these last two
  // follow the two tracking messages.
  const std::vector<std::pair<WORD, WORD>> expected{
      {SB_THUMBTRACK, 45}, {SB_THUMBTRACK, 90}, {SB_THUMBPOSITION, 90}, {SB_ENDSCROLL, 0}};
  EXPECT_EQ(Scrolls(), expected);
  EXPECT_NE(GetCapture(), window);
}

TEST_F(WindowScrollBarsTest, NothingToScrollLeavesNoThumbToDrag) {
  // A page as large as the range: the track only pages.
  SCROLLINFO info{sizeof info, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 9, 10, 0, 0};
  SetScrollInfo(window, SB_VERT, &info, TRUE);
  parent.seen.clear();
  // This is where a thumb at position 0 would begin. The click pages instead, and no capture is
  // left behind.
  ClickAt(OnBar(bar + 2));
  const std::vector<std::pair<WORD, WORD>> expected{{SB_PAGEUP, 0}, {SB_ENDSCROLL, 0}};
  EXPECT_EQ(Scrolls(), expected);
  EXPECT_NE(GetCapture(), window);
}

}  // namespace
