// The two testers on a virtual X display, kept as "feature-tester.png" and
// "ui-tester.png": every button of each is drawn with its caption.
#include <gtest/gtest.h>

#include <functional>

#include "controls/tests/Scripted.h"
#include "NuCommon/tests/ProductEnvironment.h"
#include "NuExplorer/Dialogs/TestHarness/PCUITestDlg.h"
#include "NuExplorer/Dialogs/TestHarness/VesperDlg.h"
#include "Platform/Gdi/Capture.h"
#include "Platform/Window.h"
#include "Platform/X11/X11.h"
#include "Platform/X11/tests/Desktop.h"
#include "Platform/X11/tests/ScreenRead.h"

namespace {

// Repaints the dialog and then each direct child, since children are windows that paint
// themselves, and pumps before reading the pixels. Answers false when the window could not be
// read.
bool Take(Display* display, CDialog& d, Platform::Pixels* shot) {
  d.Invalidate();
  d.UpdateWindow();
  for (HWND child = ::GetWindow(d.m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
    ::InvalidateRect(child, nullptr, TRUE);
    ::UpdateWindow(child);
  }
  ctest::Pump();
  return X11Test::ReadWindow(display, d.m_hWnd, shot);
}

// Whether the inner part of the rectangle holds two colours at least: a
// caption on the button's face.
bool HasCaption(const Platform::Pixels& shot, const CRect& r) {
  // The inset of three pixels keeps the border out of the comparison. A button from (10,10) to
  // (70,30) is scanned over x 13 to 66 and y 13 to 26, against the colour at (13,13).
  const COLORREF face = shot.At(r.left + 3, r.top + 3);
  for (int y = r.top + 3; y < r.bottom - 3 && y < shot.height; ++y)
    for (int x = r.left + 3; x < r.right - 3 && x < shot.width; ++x)
      if (shot.At(x, y) != face) return true;
  return false;
}

// The buttons among the ids whose captions show in the shot.
int ButtonsDrawn(CDialog& d, const Platform::Pixels& shot, UINT first, UINT last) {
  int drawn = 0;
  for (UINT id = first; id <= last; ++id) {
    CWnd* button = d.GetDlgItem(id);
    // Gaps in the id range are skipped and do not count as undrawn.
    if (!button) continue;
    CRect r;
    button->GetWindowRect(&r);
    // HasCaption indexes the shot, so the screen rectangle is first made relative to the dialog's
    // client area.
    d.ScreenToClient(&r);
    drawn += HasCaption(shot, r) ? 1 : 0;
  }
  return drawn;
}

// Runs the check inside the modal loop, while the controls still exist, and saves the picture
// after the dialog has closed. A failed EXPECT in the check does not stop the picture from being
// saved.
template <class Dialog>
void Shoot(X11Test::Desktop& desktop, Dialog& dialog, const std::function<void(Dialog&, const Platform::Pixels&)>& check,
           const char* file) {
  Platform::Pixels shot;
  bool took = false;
  dialog.script = [&](ctest::Scripted<typename Dialog::Base>& base) {
    auto& d = static_cast<Dialog&>(base);
    ctest::Pump();
    took = Take(desktop.display(), d, &shot);
    if (took) check(d, shot);
    d.EndDialog(IDCANCEL);
  };
  dialog.DoModal();
  ASSERT_TRUE(took);
  EXPECT_TRUE(Platform::SavePng(shot, file));
}

// The Base alias lets Shoot name the exact Scripted type that the script receives.
struct FeatureTester : ctest::Scripted<CVesperDlg> {
  using Base = CVesperDlg;
};
struct UITester : ctest::Scripted<CPCUITestDlg> {
  using Base = CPCUITestDlg;
};

class TesterScreenshot : public ProductEnvironment {};

TEST_F(TesterScreenshot, TheFeatureTestersFiftyButtons) {
  // Declared before the dialog, so the desktop is destroyed after it.
  X11Test::Desktop desktop(1024, 768);
  ASSERT_TRUE(desktop.ready()) << desktop.Describe();
  FeatureTester dialog;
  Shoot<FeatureTester>(
      desktop, dialog,
      [](FeatureTester& d, const Platform::Pixels& shot) {
        EXPECT_EQ(ButtonsDrawn(d, shot, CVesperDlg::kFirstButtonId,
                               CVesperDlg::kFirstButtonId + CVesperDlg::kButtonCount - 1),
                  50);
        // Five columns side by side: the last one's right edge inside the window.
        CRect last;
        d.GetDlgItem(1049)->GetWindowRect(&last);
        d.ScreenToClient(&last);
        EXPECT_LE(last.right, shot.width);
      },
      "feature-tester.png");
}

TEST_F(TesterScreenshot, TheUITestersButtons) {
  X11Test::Desktop desktop(1280, 800);
  ASSERT_TRUE(desktop.ready()) << desktop.Describe();
  UITester dialog;
  Shoot<UITester>(
      desktop, dialog,
      [](UITester& d, const Platform::Pixels& shot) {
        int buttons = 0;
        // Counts every control in the range, the edit box included. With 50 found, at least 49
        // must show a second colour.
        for (UINT id = 1000; id < 1200; ++id) buttons += d.GetDlgItem(id) ? 1 : 0;
        EXPECT_GE(buttons, 50);
        EXPECT_GE(ButtonsDrawn(d, shot, 1000, 1199), buttons - 1) << "the edit box may show no text";
      },
      "ui-tester.png");
}

}  // namespace
