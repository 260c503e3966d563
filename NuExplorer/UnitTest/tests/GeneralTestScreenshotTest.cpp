// The general test dialog on a virtual X display, kept as
// "general-test-dialog.png": its size, its rows of case names and the
// Start button below them.
#include <gtest/gtest.h>

#include <vector>

#include "controls/tests/Scripted.h"
#include "NuExplorer/UnitTest/GeneralTestDlg.h"
#include "Platform/Gdi/Capture.h"
#include "Platform/Window.h"
#include "Platform/X11/X11.h"
#include "Platform/X11/tests/Desktop.h"
#include "Platform/X11/tests/ScreenRead.h"

namespace {

// Bands of rows holding a pixel other than the background inside r.
int Bands(const Platform::Pixels& shot, const CRect& r, COLORREF background) {
  int bands = 0;
  bool inBand = false;
  for (int y = r.top; y < r.bottom && y < shot.height; ++y) {
    bool ink = false;
    for (int x = r.left; x < r.right && x < shot.width && !ink; ++x) ink = shot.At(x, y) != background;
    if (ink && !inBand) ++bands;
    inBand = ink;
  }
  return bands;
}

TEST(GeneralTestScreenshot, TheCaseRowsAndTheStartButton) {
  X11Test::Desktop desktop(1280, 800);
  ASSERT_TRUE(desktop.ready()) << desktop.Describe();
  ctest::Scripted<GeneralTestDlg> dialog;
  Platform::Pixels shot;
  bool took = false;
  dialog.script = [&](ctest::Scripted<GeneralTestDlg>& d) {
    d.Invalidate();
    d.UpdateWindow();
    for (HWND child = ::GetWindow(d.m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
      ::InvalidateRect(child, nullptr, TRUE);
      ::UpdateWindow(child);
    }
    ctest::Pump();
    took = X11Test::ReadWindow(desktop.display(), d.m_hWnd, &shot);
    d.EndDialog(IDCANCEL);
  };
  dialog.DoModal();
  ASSERT_TRUE(took);
  EXPECT_TRUE(Platform::SavePng(shot, "general-test-dialog.png"));
  ASSERT_EQ(shot.width, 1050);
  ASSERT_EQ(shot.height, 690);
  // The title column: a band per visible row (the list shows at least 20 of
  // the 39 at its height), the heading included.
  const CRect titles(30, 27, 520, 620);
  EXPECT_GE(Bands(shot, titles, shot.At(titles.right, titles.bottom)), 20);
  // The Start button's text, drawn from x 490 of the button.
  const CRect start(25, 640, 1025, 665);
  EXPECT_GE(Bands(shot, CRect(515, 642, 560, 663), shot.At(start.left + 2, start.top + 12)), 1);
}

}  // namespace
