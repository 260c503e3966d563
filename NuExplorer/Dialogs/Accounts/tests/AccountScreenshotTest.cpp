// The sign-in window with three stored accounts and the account-settings
// window with an active account and two others, on a virtual X display,
// kept as "login-three-accounts.png" and "account-settings.png".
#include <gtest/gtest.h>

#include <vector>

#include "controls/OrbTheme.h"
#include "controls/tests/Scripted.h"
#include "NuExplorer/Dialogs/Accounts/AccountInfoDlg.h"
#include "NuExplorer/Dialogs/Accounts/LoginDlg.h"
#include "NuExplorer/Dialogs/tests/HostedDialogFixture.h"
#include "Platform/Gdi/Capture.h"
#include "Platform/X11/X11.h"
#include "Platform/X11/tests/Desktop.h"
#include "Platform/X11/tests/ScreenRead.h"

namespace {

// Repaints the window and, after it, every window inside it, the lowest
// of the siblings first.
void RepaintTree(HWND window) {
  ::InvalidateRect(window, nullptr, TRUE);
  ::UpdateWindow(window);
  std::vector<HWND> children;
  for (HWND child = ::GetWindow(window, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
    children.push_back(child);
  for (auto it = children.rbegin(); it != children.rend(); ++it) RepaintTree(*it);
}

bool Take(Display* display, CDialog& d, Platform::Pixels* shot) {
  RepaintTree(d.m_hWnd);
  ctest::Pump();
  return X11Test::ReadWindow(display, d.m_hWnd, shot);
}

// Rows of the column that differ from the background.
int InkInColumn(const Platform::Pixels& shot, int x, int y0, int y1, COLORREF background) {
  int n = 0;
  for (int y = y0; y < y1; ++y) n += shot.At(x, y) != background;
  return n;
}

template <class Dialog>
Platform::Pixels Shoot(X11Test::Desktop& desktop, ctest::Scripted<Dialog>& dialog, bool* took) {
  Platform::Pixels shot;
  dialog.script = [&](ctest::Scripted<Dialog>& d) {
    ctest::Pump();
    *took = Take(desktop.display(), d, &shot);
    d.EndDialog(IDCANCEL);
  };
  dialog.DoModal();
  return shot;
}

TEST(AccountScreenshot, SignInWithThreeStoredAccounts) {
  X11Test::Desktop desktop(800, 900);
  ASSERT_TRUE(desktop.ready()) << desktop.Describe();
  const float saved = GetThemeInfo().m_fDpiScale;
  GetThemeInfo().m_fDpiScale = 1.0f;
  atest::ListedAccounts listed({u"ann@example.test", u"bob@example.test", u"cy@example.test"}, false);
  bool took = false;
  ctest::Scripted<LoginDlg> dialog;
  const Platform::Pixels shot = Shoot(desktop, dialog, &took);
  GetThemeInfo().m_fDpiScale = saved;
  ASSERT_TRUE(took);
  EXPECT_TRUE(Platform::SavePng(shot, "login-three-accounts.png"));
  EXPECT_EQ(shot.width, 350);
  // Each row's round picture is drawn (at x 40 + 20 + 14).
  const COLORREF background = GetThemeInfo().GetColor(2);
  for (int top : {156, 216, 276}) EXPECT_GT(InkInColumn(shot, 64, top + 10, top + 38, background), 20) << top;
}

TEST(AccountScreenshot, AccountSettingsWithTwoOtherAccounts) {
  X11Test::Desktop desktop(800, 900);
  ASSERT_TRUE(desktop.ready()) << desktop.Describe();
  const float saved = GetThemeInfo().m_fDpiScale;
  GetThemeInfo().m_fDpiScale = 1.0f;
  atest::ListedAccounts listed({u"ann@example.test", u"bob@example.test", u"cy@example.test"}, true);
  bool took = false;
  ctest::Scripted<AccountInfoDlg> dialog;
  const Platform::Pixels shot = Shoot(desktop, dialog, &took);
  GetThemeInfo().m_fDpiScale = saved;
  ASSERT_TRUE(took);
  EXPECT_TRUE(Platform::SavePng(shot, "account-settings.png"));
  EXPECT_EQ(shot.width, 310);
  // The header's picture (80 pixels at x 25 + 90) is drawn.
  const COLORREF background = GetThemeInfo().GetColor(2);
  EXPECT_GT(InkInColumn(shot, 25 + 100, 60, 140, background), 40);
}

}  // namespace
