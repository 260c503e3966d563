// The skinned dialog base, headless: its frame and caption, the caption
// buttons' places, the key switches, the close button's cursor test, the
// drag from the background, a dialog that may not show, the one dialog of
// a kind, and what it tells its host.
#include <gtest/gtest.h>

#include "Platform/Gdi/Capture.h"
#include "Platform/Window.h"
#include "Platform/Window/Headless.h"
#include "Platform/Window/tests/PumpUntil.h"
#include "TestDialogs.h"

using ctest::TestDialog;

namespace {

// The child's place in the parent's client coordinates, found by way of the screen.
CRect PlaceIn(CWnd& child, CWnd& parent) {
  CRect rect;
  child.GetWindowRect(&rect);
  parent.ScreenToClient(&rect);
  return rect;
}

TEST(OrbDialog, FrameCaptionBandAndSeparator) {
  TestDialog dialog;
  Platform::Pixels shot;
  dialog.onShown = [&](TestDialog& d) {
    // Draws what is pending at once, so the capture holds the finished dialog.
    d.UpdateWindow();
    Platform::CaptureWindow(d.m_hWnd, false, &shot);
    d.PostEnd();
  };
  ASSERT_EQ(dialog.RunModal(), TestDialog::kEndedByTest);
  ASSERT_EQ(shot.width, 300);
  ASSERT_EQ(shot.height, 200);
  // The four corners and a point on the bottom and left edges. With 300 by 200 pixels the last
  // column is 299 and the last row 199.
  for (POINT p : {POINT{0, 0}, POINT{299, 0}, POINT{0, 199}, POINT{299, 199}, POINT{150, 199}, POINT{0, 100}})
    EXPECT_EQ(shot.At(p.x, p.y), RGB(50, 50, 50)) << p.x << "," << p.y;
  // Directly under the top edge it is already white, so the frame is one pixel thick.
  EXPECT_EQ(shot.At(150, 1), RGB(255, 255, 255));
  EXPECT_EQ(shot.At(200, 28), RGB(255, 255, 255));
  EXPECT_EQ(shot.At(150, 29), RGB(222, 116, 34)) << "the separator at the band's last row";
  // Pixel 297 still belongs to the line and 298, which is width - 2, no longer does.
  EXPECT_EQ(shot.At(297, 29), RGB(222, 116, 34));
  EXPECT_NE(shot.At(298, 29), RGB(222, 116, 34)) << "the line ends before width - 2";
}

TEST(OrbDialog, CaptionButtonsFollowTheWidth) {
  // The first width is the dialog's usual one, the second a wider one, and the third case hides
  // the minimise button.
  struct Case {
    BYTE showMinimize;
    int width;
    bool minimizeVisible;
  } cases[] = {{1, 300, true}, {1, 420, true}, {0, 420, false}};
  for (const Case& c : cases) {
    TestDialog dialog;
    dialog.m_bShowMinimize = c.showMinimize;
    CRect close, minimize;
    // closeVisible starts as false, so the test cannot pass if the callback never ran.
    bool minimizeVisible = true, closeVisible = false;
    dialog.onShown = [&](TestDialog& d) {
      d.SetDialogLayout(c.width, 200, 30, 0);
      // The height of 220 differs from the layout's 200, so the size really changes in the case
      // that keeps 300 pixels too. An unchanged size would bring no WM_SIZE.
      d.SetWindowPos(nullptr, 0, 0, c.width, 220, SWP_NOMOVE | SWP_NOZORDER);  // WM_SIZE
      close = PlaceIn(d.m_btnClose, d);
      minimize = PlaceIn(d.m_btnMinimize, d);
      minimizeVisible = d.m_btnMinimize.IsWindowVisible();
      closeVisible = d.m_btnClose.IsWindowVisible();
      d.PostEnd();
    };
    ASSERT_EQ(dialog.RunModal(), TestDialog::kEndedByTest);
    // Measured from the right edge: 276 for a width of 300, 396 for 420.
    EXPECT_EQ(close.TopLeft(), CPoint(c.width - 24, 5)) << c.width;
    // 23 pixels left of the close button: 253 for a width of 300, 373 for 420. The place must be
    // right even where the button is hidden.
    EXPECT_EQ(minimize.TopLeft(), CPoint(c.width - 47, 5)) << c.width;
    EXPECT_EQ(close.Size(), CSize(18, 18)) << "sized to the skin image";
    EXPECT_TRUE(closeVisible);
    EXPECT_EQ(minimizeVisible, c.minimizeVisible);
  }
}

TEST(OrbDialog, KeySwitchesSwallowTheirKeys) {
  enum Switch { kNone, kNoEnter, kNoEscape, kNoSpace };
  // swallowed tells whether the button must miss the key, result how the dialog ends. kEndedByTest
  // means that the key closed nothing, IDOK and IDCANCEL that it acted.
  struct Case {
    Switch off;
    UINT message;
    WPARAM key;
    bool swallowed;
    INT_PTR result;
  } cases[] = {
      {kNoEnter, WM_KEYDOWN, VK_RETURN, true, TestDialog::kEndedByTest},
      {kNoEnter, WM_CHAR, 13, true, TestDialog::kEndedByTest},
      {kNone, WM_KEYDOWN, VK_RETURN, false, IDOK},
      {kNoEscape, WM_KEYDOWN, VK_ESCAPE, true, TestDialog::kEndedByTest},
      {kNoEscape, WM_SYSKEYDOWN, VK_F4, true, TestDialog::kEndedByTest},
      {kNoEscape, WM_KEYDOWN, VK_F4, false, TestDialog::kEndedByTest},  // only Alt+F4 is Escape's
      {kNone, WM_KEYDOWN, VK_ESCAPE, false, IDCANCEL},
      {kNone, WM_SYSKEYDOWN, VK_F4, false, IDCANCEL},
      {kNoEscape, WM_KEYDOWN, VK_RETURN, false, IDOK},
      {kNoSpace, WM_KEYDOWN, VK_SPACE, true, TestDialog::kEndedByTest},
      {kNoSpace, WM_KEYUP, VK_SPACE, true, TestDialog::kEndedByTest},
      {kNone, WM_KEYDOWN, VK_SPACE, false, IDOK},  // with its WM_KEYUP: the focused button is pressed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "switch " << c.off << " message " << c.message << " key " << c.key);
    TestDialog dialog;
    // Each row turns off one switch at most and leaves the others on, so a key swallowed by the
    // wrong switch shows up.
    dialog.m_bAllowEnter = c.off != kNoEnter;
    dialog.m_bAllowEscape = c.off != kNoEscape;
    dialog.m_bAllowSpace = c.off != kNoSpace;
    dialog.onShown = [&](TestDialog& d) {
      d.okButton.SetFocus();
      // Posted, not sent: a sent message would go straight to the button's window procedure, past
      // the message loop.
      d.okButton.PostMessage(c.message, c.key, 0);
      // A button is pressed by the space bar only when the key comes up again, so the key down
      // alone would not give IDOK.
      if (c.message == WM_KEYDOWN && c.key == VK_SPACE) d.okButton.PostMessage(WM_KEYUP, VK_SPACE, 0);
      // Queued behind the keys, so a key that closes the dialog sets the result before this can.
      d.PostEnd();
    };
    EXPECT_EQ(dialog.RunModal(), c.result);
    bool reached = false;
    // Both the message and the key must match, so the extra WM_KEYUP for the space bar does not
    // pass for its WM_KEYDOWN.
    for (const auto& key : dialog.okButton.seen) reached |= key.message == c.message && key.key == c.key;
    EXPECT_EQ(reached, !c.swallowed);
  }
}

TEST(OrbDialog, CloseButtonClosesOnlyWithTheCursorOnIt) {
  for (bool cursorStays : {true, false}) {
    SCOPED_TRACE(cursorStays ? "cursor on the button" : "cursor moved off");
    TestDialog dialog;
    dialog.onShown = [&](TestDialog& d) {
      CRect button;
      d.m_btnClose.GetWindowRect(&button);
      // The cursor is placed before the command is posted, because its position while the command
      // is handled decides. The other point is 40 pixels left of the button and 40 below it.
      Platform::Input::MoveMouse(cursorStays ? button.CenterPoint() : CPoint(button.left - 40, button.bottom + 40));
      d.PostMessage(WM_COMMAND, MAKEWPARAM(COrbDialog::kCloseId, BN_CLICKED),
                    reinterpret_cast<LPARAM>(d.m_btnClose.m_hWnd));
      // Reached only if the close command was ignored, which then shows as kEndedByTest.
      d.PostEnd();
    };
    EXPECT_EQ(dialog.RunModal(), cursorStays ? IDCANCEL : TestDialog::kEndedByTest);
  }
}

TEST(OrbDialog, BackgroundClickStartsAMoveWhenDraggable) {
  for (int draggable : {1, 0}) {
    TestDialog dialog;
    dialog.onShown = [&](TestDialog& d) {
      d.m_bDraggable = draggable;  // after SetDialogLayout, which switches it on
      // Throws away drags recorded earlier, so the list read after the dialog belongs to this
      // round.
      Platform::Headless::TakeDrags();
      CPoint point(250, 180);  // the body, far below the caption band
      d.ClientToScreen(&point);
      Platform::Input::MoveMouse(point);
      Platform::Input::PressButton(VK_LBUTTON, true);
      Platform::Input::PressButton(VK_LBUTTON, false);
      Platform::Input::PressKey(TestDialog::kEndKey, true);  // ends once the click is handled
      Platform::Input::PressKey(TestDialog::kEndKey, false);
    };
    ASSERT_EQ(dialog.RunModal(), TestDialog::kEndedByTest);
    bool moved = false;
    // A drag by HTCAPTION is the one a press on a real caption starts, here begun from the
    // dialog's body.
    for (const auto& drag : Platform::Headless::TakeDrags()) moved |= drag.hitTest == HTCAPTION;
    EXPECT_EQ(moved, draggable == 1) << draggable;
  }
}

TEST(OrbDialog, RefusedShowStaysHidden) {
  TestDialog dialog;
  dialog.m_bAllowShow = 0;
  // Starts as true, so a callback that never ran fails the test.
  bool visible = true;
  // The dialog does not become visible, so the step is set going by a message posted during
  // initialisation.
  dialog.onInit = [&](TestDialog& d) { d.PostMessage(TestDialog::kStep, 0, 0); };
  dialog.onShown = [&](TestDialog& d) {
    d.ShowWindow(SW_SHOW);
    // A second way to show a window, which does not go through ShowWindow and has to be refused as
    // well.
    d.SetWindowPos(nullptr, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
    visible = d.IsWindowVisible();
    d.PostEnd();
  };
  ASSERT_EQ(dialog.RunModal(), TestDialog::kEndedByTest);
  EXPECT_FALSE(visible);
}

TEST(OrbDialog, SecondDialogOfAKindClosesTheFirst) {
  auto open = [](TestDialog& d) {
    // The flag and the kind are set before Create, so they are in place when the window comes up.
    d.m_bSingleDialog = 1;
    d.m_nSingleDialogKind = 7;
    ASSERT_TRUE(d.Create(0u, nullptr));
  };
  TestDialog first, second, third;
  open(first);
  open(second);
  // The close reaches the older dialog as a message, so the queue must be pumped before it can be
  // counted.
  ASSERT_TRUE(WindowTest::PumpUntil([&] { return first.closeMessages.load() == 1; }));
  // The first one's own close leaves the kind registered to the second.
  first.CloseDialog(IDCANCEL);
  // Had the first dialog's close removed the second's entry, nothing would tell the second to
  // close now.
  open(third);
  ASSERT_TRUE(WindowTest::PumpUntil([&] { return second.closeMessages.load() == 1; }));
  EXPECT_EQ(first.closeMessages.load(), 1);
  EXPECT_EQ(third.closeMessages.load(), 0);
  // These dialogs are modeless, so their windows are destroyed here, before the objects go out of
  // scope.
  for (TestDialog* d : {&first, &second, &third}) d->DestroyWindow();
}

TEST(OrbDialog, TellsItsHostOfItsLife) {
  ctest::TestHost host;
  TestDialog dialog(&host);
  dialog.onShown = [&](TestDialog& d) { d.CloseWithCancel(); };
  EXPECT_EQ(dialog.RunModal(), IDCANCEL);
  EXPECT_EQ(host.initCalls.load(), 1);
  EXPECT_EQ(host.shownCalls.load(), 1);
  EXPECT_EQ(host.hidingCalls.load(), 1);
  // An ASSERT, since the next line reads the first entry.
  ASSERT_EQ(host.modals.size(), 1u);
  EXPECT_NE(host.modals[0], nullptr);
}

}  // namespace
