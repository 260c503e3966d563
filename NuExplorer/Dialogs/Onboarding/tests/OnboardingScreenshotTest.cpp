// The introduction dialog on a virtual X display, kept as "onboarding.png":
// its explanation is drawn in three rows, 7 pixels apart beyond the rows'
// own height.
#include <gtest/gtest.h>

#include <vector>

#include "controls/OrbTheme.h"
#include "controls/tests/DialogShot.h"
#include "controls/tests/Scripted.h"
#include "controls/UIFont.h"
#include "NuExplorer/Dialogs/Onboarding/OnboardingDlg.h"
#include "Platform/Gdi/Capture.h"
#include "Platform/Window.h"
#include "Platform/X11/X11.h"
#include "Platform/X11/tests/Desktop.h"
#include "Platform/X11/tests/ScreenRead.h"

namespace {

// The first row of each band of rows that hold a pixel other than the
// background, inside the rectangle.
std::vector<int> BandTops(const Platform::Pixels& shot, const CRect& r, COLORREF background) {
  std::vector<int> tops;
  bool inBand = false;
  for (int y = r.top; y < r.bottom && y < shot.height; ++y) {
    bool ink = false;
    for (int x = r.left; x < r.right && x < shot.width && !ink; ++x) ink = shot.At(x, y) != background;
    if (ink && !inBand) tops.push_back(y);
    inBand = ink;
  }
  return tops;
}

TEST(OnboardingScreenshot, ExplanationRowsAreSevenPixelsApartBeyondTheirHeight) {
  X11Test::Desktop desktop(800, 700);
  ASSERT_TRUE(desktop.ready()) << desktop.Describe();
  ctest::Scripted<OnboardingDlg> dialog;
  Platform::Pixels spaced, tight;
  bool took = false;
  CRect body;
  dialog.script = [&](ctest::Scripted<OnboardingDlg>& d) {
    d.m_stBody.GetWindowRect(&body);
    d.ScreenToClient(&body);
    body.DeflateRect(1, 0);  // the dialog's frame
    took = ctest::TakeDialog(desktop.display(), d, &spaced);
    d.m_stBody.m_nLineSpacing = 0;
    d.m_stBody.SetTextFont(17, FW_NORMAL, g_strUIFontFace);  // the spacing is taken with the font
    took = took && ctest::TakeDialog(desktop.display(), d, &tight);
    d.EndDialog(IDCANCEL);
  };
  dialog.DoModal();
  ASSERT_TRUE(took);
  EXPECT_TRUE(Platform::SavePng(spaced, "onboarding.png"));
  ASSERT_EQ(spaced.width, 500);
  ASSERT_EQ(spaced.height, 579);

  // The label's own background, at its corner.
  const COLORREF background = spaced.At(body.left + 1, body.top);
  const std::vector<int> rows = BandTops(spaced, body, background);
  const std::vector<int> rowsTight = BandTops(tight, body, tight.At(body.left + 1, body.top));
  ASSERT_EQ(background, GetThemeInfo().GetColor(2)) << std::hex << background;
  ASSERT_EQ(rows.size(), 3u);
  ASSERT_EQ(rowsTight.size(), 3u);
  EXPECT_EQ(rows[1] - rows[0], rowsTight[1] - rowsTight[0] + 7);
  EXPECT_EQ(rows[2] - rows[1], rowsTight[2] - rowsTight[1] + 7);

  // The picture and the start button are drawn.
  EXPECT_FALSE(BandTops(spaced, CRect(100, 250, 400, 450), background).empty());
  EXPECT_NE(spaced.At(250, 497), background) << "the start button's fill";
}

}  // namespace
