// Showing, placing, enabling, focus and painting.
#include <gtest/gtest.h>

#include "WindowTestSupport.h"

using namespace WindowTest;

namespace {

void Drain() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

TEST(WindowPosTest, AHandlerThatClearsShowWindowKeepsTheWindowHidden) {
  for (const bool veto : {true, false}) {
    Recorder recorder;
    recorder.SetHandler([&](HWND, UINT message, WPARAM, LPARAM lParam, LRESULT&) {
      // lParam points at the caller's own WINDOWPOS, so clearing the flag here changes what is
      // then carried out.
      if (message == WM_WINDOWPOSCHANGING && veto) reinterpret_cast<WINDOWPOS*>(lParam)->flags &= ~SWP_SHOWWINDOW;
      return false;
    });
    HWND window = MakeWindow();
    // ShowWindow answers whether the window was visible before, not whether it worked, so it is
    // false in both rounds.
    EXPECT_FALSE(ShowWindow(window, SW_SHOW));
    EXPECT_EQ(IsWindowVisible(window) != FALSE, !veto);
    // The veto changes the outcome but not the messages: all three come in this order either way.
    EXPECT_EQ(recorder.Sequence(window, {WM_SHOWWINDOW, WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED}),
              (std::vector<UINT>{WM_SHOWWINDOW, WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED}));
    EXPECT_EQ(GetActiveWindow() == window, !veto);
    DestroyWindow(window);
  }
}

TEST(WindowPosTest, GeometryFollowsMovesAndSizes) {
  Recorder recorder;
  HWND parent = MakeWindow(nullptr, WS_POPUP, u"", u"Recorder", 100, 50, 300, 200);
  HWND child = MakeWindow(parent, WS_CHILD, u"", u"Recorder", 10, 20, 30, 40);
  // Drops the messages of creation, so that the counts below belong to the move alone.
  recorder.Clear();
  ASSERT_TRUE(MoveWindow(parent, 200, 60, 320, 240, TRUE));
  RECT rect{};
  // A child's position is relative to its parent: 200 + 10 = 210 and 60 + 20 = 80, without the
  // child being moved itself.
  GetWindowRect(child, &rect);
  EXPECT_EQ(rect.left, 210);
  EXPECT_EQ(rect.top, 80);
  GetClientRect(parent, &rect);
  EXPECT_EQ(rect.right, 320);
  EXPECT_EQ(rect.bottom, 240);
  POINT point{215, 85};
  // The child's corner is at 210, 80 on the screen, so 215, 85 becomes 5, 5.
  ScreenToClient(child, &point);
  EXPECT_EQ(point.x, 5);
  EXPECT_EQ(point.y, 5);
  const auto sizes = recorder.Messages(WM_SIZE, WM_SIZE);
  // Only the parent changed its size. The child keeps 30 by 40 and must get no WM_SIZE.
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_EQ(sizes[0].lParam, MAKELPARAM(320, 240));
  EXPECT_EQ(recorder.Messages(WM_MOVE, WM_MOVE).size(), 1u);
  DestroyWindow(parent);
}

TEST(WindowPosTest, EnableAnswersThePreviousStateAndFocusMoves) {
  Recorder recorder;
  HWND window = MakeWindow(nullptr, WS_POPUP | WS_VISIBLE);
  HWND child = MakeWindow(window, WS_CHILD | WS_VISIBLE);
  EXPECT_EQ(GetFocus(), window);  // activation gave the focus
  EXPECT_EQ(SetFocus(child), window);
  EXPECT_EQ(recorder.Sequence(window, {WM_KILLFOCUS}).size(), 1u);
  EXPECT_EQ(recorder.Sequence(child, {WM_SETFOCUS}).size(), 1u);
  // The answer is whether the window was disabled before: false on the first call, true on the
  // second.
  EXPECT_FALSE(EnableWindow(child, FALSE));
  EXPECT_TRUE(EnableWindow(child, FALSE));
  EXPECT_EQ(GetFocus(), nullptr);  // a disabled window gives up the focus
  EXPECT_TRUE(EnableWindow(child, TRUE));
  // Three calls but two changes of state; disabling an already disabled window sends nothing.
  EXPECT_EQ(recorder.Sequence(child, {WM_ENABLE}).size(), 2u);
  DestroyWindow(window);
}

TEST(WindowPosTest, PaintComesLastAndErasesInsideThePaint) {
  Recorder recorder;
  HWND window = MakeWindow(nullptr, WS_POPUP | WS_VISIBLE);
  Drain();
  recorder.Clear();
  InvalidateRect(window, nullptr, TRUE);
  InvalidateRect(window, nullptr, FALSE);  // merged: one paint, still erased
  PostMessageW(window, WM_USER, 0, 0);
  Drain();
  // The post comes out first although the window was invalidated before it. WM_ERASEBKGND follows
  // WM_PAINT because it is sent from within the handling of the paint.
  EXPECT_EQ(recorder.Sequence(window, {WM_USER, WM_PAINT, WM_ERASEBKGND}),
            (std::vector<UINT>{WM_USER, WM_PAINT, WM_ERASEBKGND}));
  RECT update{};
  // Painting has used up the update region, so there is nothing left to report.
  EXPECT_FALSE(GetUpdateRect(window, &update, FALSE));
  ShowWindow(window, SW_HIDE);
  Drain();
  recorder.Clear();
  InvalidateRect(window, nullptr, TRUE);
  Drain();  // a hidden window is not painted
  EXPECT_TRUE(recorder.Messages(WM_PAINT, WM_PAINT).empty());
  DestroyWindow(window);
}

}  // namespace
