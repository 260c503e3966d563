// The introduction dialog, headless: how each way of closing it answers and
// what it records, and its layout at two scales.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "controls/OrbTheme.h"
#include "controls/tests/Scripted.h"
#include "NuCommon/ProductRegistryKey.h"
#include "NuExplorer/Dialogs/Onboarding/OnboardingDlg.h"
#include "OrbCommon/Registry.h"
#include "Platform/Window.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempDir.h"

namespace {

// The fallback given to the registry read. It differs from the 0 and 1 the cases expect, so a
// missing value fails the comparison instead of passing for one of them.
constexpr std::uint64_t kAbsent = 77;
// The result of a dialog that the script left open. It equals neither 1 nor IDCANCEL, so a way of
// closing that does nothing fails the result check instead of hanging the test.
constexpr INT_PTR kEndedByTest = -77;

std::uint64_t ShowOnboarding() {
  return OrbCommon::RegReadDword(HKEY_CURRENT_USER, kProductRegistryKey, _T("show_onboarding"), kAbsent);
}

// A registry of the test's own.
class Onboarding : public ::testing::Test {
 protected:
  // Declared before m_config, whose initialiser takes this directory's path; members are built in
  // declaration order and destroyed in reverse.
  testsupport::TempDir m_home{"kd-onboarding"};
  testsupport::ScopedEnv m_config{"XDG_CONFIG_HOME", m_home.Path().c_str()};
};

using Dialog = ctest::Scripted<OnboardingDlg>;

// Runs the modal dialog with the script inside it. Pumping after the script lets the messages it
// posted take effect before the check for a dialog still open.
INT_PTR RunScript(Dialog& dialog, std::function<void(Dialog&)> script) {
  dialog.script = [script](Dialog& d) {
    script(d);
    ctest::Pump();
    // A dialog that has already ended has lost WF_CONTINUEMODAL; ending it again would overwrite
    // the result under test.
    if (d.GetSafeHwnd() && (d.m_nFlags & WF_CONTINUEMODAL)) d.EndDialog(kEndedByTest);
  };
  return dialog.DoModal();
}

CRect RectIn(CWnd& control, CWnd& dialog) {
  CRect rect;
  control.GetWindowRect(&rect);
  dialog.ScreenToClient(&rect);
  return rect;
}

// Press and release are pumped separately, so the control handles the button going down before it
// sees it come up.
void ClickCentre(CWnd& control) {
  CRect rect;
  control.GetWindowRect(&rect);
  Platform::Input::MoveMouse(rect.CenterPoint());
  Platform::Input::PressButton(VK_LBUTTON, true);
  ctest::Pump();
  Platform::Input::PressButton(VK_LBUTTON, false);
  ctest::Pump();
}

TEST_F(Onboarding, OnlyTheStartButtonRecordsTheIntroductionAsSeen) {
  enum Way { kStart, kCaptionClose, kEscape, kAltF4, kEnter };
  struct Case {
    const char* name;
    Way way;
    INT_PTR result;
    std::uint64_t value;  // "show_onboarding" afterwards; 1 before
  } cases[] = {
      {"start button", kStart, 1, 0},
      {"caption close", kCaptionClose, IDCANCEL, 1},
      {"Esc", kEscape, IDCANCEL, 1},
      {"Alt+F4", kAltF4, IDCANCEL, 1},
      {"Enter on the focused start button", kEnter, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written back to 1 for each case, because the start button case leaves 0 behind.
    OrbCommon::RegWriteDword(HKEY_CURRENT_USER, kProductRegistryKey, _T("show_onboarding"), 1, false);
    Dialog dialog;
    const INT_PTR result = RunScript(dialog, [&](Dialog& d) {
      switch (c.way) {
        case kStart:
          ClickCentre(d.m_btnStart);
          break;
        case kCaptionClose: {
          CRect button;
          d.m_btnClose.GetWindowRect(&button);
          Platform::Input::MoveMouse(button.CenterPoint());
          d.PostMessage(WM_COMMAND, MAKEWPARAM(COrbDialog::kCloseId, BN_CLICKED),
                        reinterpret_cast<LPARAM>(d.m_btnClose.m_hWnd));
          break;
        }
        case kEscape:
          // Posted rather than sent, so that the key passes through the modal loop's message
          // translation, where a dialog turns Esc into a cancel.
          d.m_btnStart.PostMessage(WM_KEYDOWN, VK_ESCAPE, 0);
          break;
        case kAltF4:
          d.m_btnStart.PostMessage(WM_SYSKEYDOWN, VK_F4, 0);
          break;
        case kEnter:
          d.m_btnStart.PostMessage(WM_KEYDOWN, VK_RETURN, 0);
          break;
      }
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(ShowOnboarding(), c.value);
  }
}

TEST_F(Onboarding, LayoutFollowsTheScale) {
  // The expected numbers are the design lengths times the scale, rounded down: at 1.5 the height
  // 579 gives 868.5, so 868, and the button's left 147 gives 220.5, so 220.
  struct Case {
    float scale;
    CSize dialog;
    CRect start;
    CPoint picture;
  } cases[] = {
      {1.0f, {500, 579}, {147, 475, 147 + 206, 475 + 44}, {100, 250}},
      {1.5f, {750, 868}, {220, 712, 220 + 309, 712 + 66}, {150, 375}},
  };
  OrbTheme& theme = GetThemeInfo();
  // The theme is shared by the whole process, so its scale is put back after the loop.
  const float saved = theme.m_fDpiScale;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "scale " << c.scale);
    theme.m_fDpiScale = c.scale;
    Dialog dialog;
    CRect window, start, picture, body;
    bool pictureLoaded = false;
    CString bodyText;
    RunScript(dialog, [&](Dialog& d) {
      // Measured inside the script, because the windows are gone once DoModal returns.
      d.GetWindowRect(&window);
      start = RectIn(d.m_btnStart, d);
      picture = RectIn(d.m_btnPicture, d);
      body = RectIn(d.m_stBody, d);
      pictureLoaded = d.m_Picture.IsUsable();
      d.m_stBody.GetWindowText(bodyText);
    });
    EXPECT_EQ(window.Size(), c.dialog);
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(picture.TopLeft(), c.picture);
    EXPECT_TRUE(pictureLoaded);
    EXPECT_EQ(body.top, static_cast<int>(156 * c.scale));
    // Three rows, broken where the text breaks them.
    EXPECT_GT(bodyText.Find(_T("제공합니다\r\n가상")), 0);
    EXPECT_GT(bodyText.Find(_T("드라이브에\r\n접근")), 0);
  }
  theme.m_fDpiScale = saved;
}

}  // namespace
