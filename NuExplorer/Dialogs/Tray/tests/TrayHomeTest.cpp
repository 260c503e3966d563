// The tray home window: its layout by scale, the guarded commands, the keys
// that never close it, sign-in and sign-out, and the notice anchor.
#include <gtest/gtest.h>

#include "NuExplorer/Dialogs/Tray/TraySkin.h"
#include "NuExplorer/Dialogs/Tray/tests/TrayHomeFixture.h"
#include "NuExplorer/ExplorerManager/ExplorerManager.h"

namespace {

using traytest::TrayHomeTest;
using Calls = std::vector<std::string>;

TEST_F(TrayHomeTest, LayoutAtOneAndAHalf) {
  Ui([&] {
    CRect window;
    m_home->GetWindowRect(&window);
    EXPECT_EQ(window.Size(), CSize(600, 892));
    EXPECT_FALSE(m_home->IsWindowVisible());
    // At 1.5 the icon comes from the 150 folder, already at its size, so the button must not scale
    // it again.
    EXPECT_FLOAT_EQ(m_home->m_btnSetting.m_fScale, 1.0f);
    EXPECT_GT(m_home->m_btnSetting.m_nImageWidth, 0) << "the settings icon loads from image/KelmoDrive/150/";
    // Three buttons 174 wide with gaps of 15: 24 + 174 + 15 = 213 and 213 + 174 + 15 = 402. The
    // last ends at 576, which leaves 24 of the window's 600 on the right.
    const int xs[] = {24, 213, 402};
    COrbRoundCornerButton* buttons[] = {&m_home->m_btnOpenFolder, &m_home->m_btnWeb, &m_home->m_btnTrash};
    const char16_t* keys[] = {u"SYSTRAY_WINDOW_BTN_MOUNT", u"SYSTRAY_WINDOW_BTN_WEBLINK", u"SYSTRAY_WINDOW_BTN_TRASH"};
    for (int i = 0; i < 3; ++i) {
      CRect rect;
      buttons[i]->GetWindowRect(&rect);
      m_home->ScreenToClient(&rect);
      EXPECT_EQ(rect.left, xs[i]);
      EXPECT_EQ(rect.Size(), CSize(174, 112));
      EXPECT_EQ(buttons[i]->m_strText, CString(keys[i])) << "the key stands in for its text";
      // The style bit is read because IsWindowVisible is false for any child of a hidden parent,
      // and the home window is hidden here.
      EXPECT_FALSE(((buttons[i]->GetStyle() & WS_VISIBLE) != 0)) << "signed out";
      EXPECT_FLOAT_EQ(buttons[i]->m_fImageScale, 1.0f);
    }
    EXPECT_FALSE(((m_home->m_listSync.GetStyle() & WS_VISIBLE) != 0));
  });
  EXPECT_EQ(CExplorerManager::GetInstance().ClientHomeWindow(), m_home->m_hWnd);
}

// Scales 1.0, 1.5 and 2.0 have a folder of their own and a factor of 1. The larger ones here use
// the base folder with the scale divided by 4, as 2.5 / 4 = 0.625; 1.25 borrows the 150 images and
// shrinks them.
TEST(TrayHomeScale, FoldersAndImageScales) {
  struct Case {
    float scale;
    const char16_t* folder;
    float imageScale;
  } cases[] = {{1.0f, u"image/KelmoDrive/100/", 1.0f}, {1.5f, u"image/KelmoDrive/150/", 1.0f},
               {2.0f, u"image/KelmoDrive/200/", 1.0f}, {2.5f, u"image/KelmoDrive/", 0.625f},
               {3.0f, u"image/KelmoDrive/", 0.75f},    {1.25f, u"image/KelmoDrive/150/", 1.25f / 1.5f}};
  for (const Case& c : cases) {
    EXPECT_EQ(CPCClientHomeDlg::ShortcutImageFolder(c.scale), CString(c.folder)) << c.scale;
    EXPECT_FLOAT_EQ(TraySkin::ImageScale(c.scale), c.imageScale) << c.scale;
  }
}

// The anchor is the popup's left and bottom, 10 in from the screen or from a taskbar at the right
// or bottom. Right: x = 1858 - 400 - 10 = 1448, y = 1080 - 10 = 1070. Bottom: y = 1040 - 10 =
// 1030. A taskbar at the top or left changes nothing, and the 600 is not subtracted.
TEST(TrayHomeAnchor, ByTheTaskbarsEdge) {
  struct Case {
    int edge;
    RECT taskbar;
    POINT anchor;
  } cases[] = {{1, {1858, 0, 1920, 1080}, {1448, 1070}},
               {2, {0, 1040, 1920, 1080}, {1510, 1030}},
               {0, {0, 0, 1920, 40}, {1510, 1070}},
               {3, {0, 0, 62, 1080}, {1510, 1070}}};
  for (const Case& c : cases) {
    const POINT anchor = CPCClientHomeDlg::PopupAnchor(400, 600, c.edge, c.taskbar, 1920, 1080);
    EXPECT_EQ(anchor.x, c.anchor.x) << c.edge;
    EXPECT_EQ(anchor.y, c.anchor.y) << c.edge;
  }
}

TEST_F(TrayHomeTest, GuardedCommandsStopWhileThePolicyRefusesAndLogInStillRuns) {
  Ui([&] { SignIn(); });
  CConditionalAccessPolicy::SetFailure(u"restricted address");
  m_calls.Take();
  Ui([&] {
    // PreTranslateMessage is called by hand because a sent message does not pass through it. TRUE
    // means the message is swallowed before it is dispatched.
    MSG guarded{m_home->m_hWnd, WM_COMMAND, 216, 0};
    EXPECT_TRUE(m_home->PreTranslateMessage(&guarded));
    MSG login{m_home->m_hWnd, WM_COMMAND, 226, 0};
    EXPECT_FALSE(m_home->PreTranslateMessage(&login));
  });
  Command(216);  // arriving anyway: the handler asks the policy first
  Command(226);
  // Only 226 leaves a trace: HomeMainDlg records the message it posts and stops it there, so no
  // sign-in starts.
  EXPECT_EQ(m_calls.Take(), (Calls{"posted 3150"}));
  CConditionalAccessPolicy::SetSuccess();
  Ui([&] {
    MSG guarded{m_home->m_hWnd, WM_COMMAND, 216, 0};
    EXPECT_FALSE(m_home->PreTranslateMessage(&guarded));
  });
}

TEST_F(TrayHomeTest, EnterEscapeSpaceAndAltF4NeverCloseIt) {
  Ui([&] {
    for (WPARAM key : {WPARAM(13), WPARAM(27), WPARAM(32)}) {
      // Addressed to a child button, since the focus is usually on a control and the filter must
      // catch its keys too.
      MSG msg{m_home->m_btnSetting.m_hWnd, WM_KEYDOWN, key, 0};
      EXPECT_TRUE(m_home->PreTranslateMessage(&msg)) << key;
    }
    MSG altF4{m_home->m_hWnd, WM_SYSKEYDOWN, VK_F4, 0};
    EXPECT_TRUE(m_home->PreTranslateMessage(&altF4));
  });
  // A second trip to the UI thread lets a close posted by the keys take effect before the window
  // is checked.
  Ui([&] { EXPECT_TRUE(::IsWindow(m_home->m_hWnd)); });
}

TEST_F(TrayHomeTest, SignInAndOutSwitchTheLookAndTellTheProgram) {
  Ui([&] { m_home->SendMessage(UM_ACCOUNT_LOGIN, 0, 0); });
  // Sent twice to show that a repeated sign-in message is not filtered out: the program is told
  // and the toast shown each time.
  Ui([&] { m_home->SendMessage(UM_ACCOUNT_LOGIN, 0, 0); });
  // HomeBridge gives this text a %s, which the home window fills with the application's name, here
  // its key.
  const std::string loginToast = "toast 1 IDS_LOGIN_BALLOON_TIP IDS_APP_NAME";
  EXPECT_EQ(m_calls.Take(), (Calls{"notifyLoginStatus true", "getLogInList", loginToast, "notifyLoginStatus true",
                                   "getLogInList", loginToast}));
  Ui([&] { EXPECT_TRUE(((m_home->m_btnTrash.GetStyle() & WS_VISIBLE) != 0)); });

  MainWindow::SetForcedUpdateInProgress(true);
  Ui([&] { m_home->SendMessage(UM_ACCOUNT_LOGOUT, 0, 0); });
  EXPECT_EQ(m_calls.Take(), (Calls{"notifyLoginStatus false"})) << "no toast during a forced update";
  Ui([&] {
    EXPECT_FALSE(((m_home->m_btnTrash.GetStyle() & WS_VISIBLE) != 0));
    EXPECT_FALSE(m_main.IsSyncPaused());
    EXPECT_TRUE(m_home->m_listSync.m_queue.empty());
  });
}

TEST_F(TrayHomeTest, TheFailedItemsStripsMessages) {
  Ui([&] {
    m_home->m_bSyncFailedShown = true;
    EXPECT_EQ(m_home->SendMessage(TrayShowFailedDlg::kHideStripMessage, 0, 0), 0);
    EXPECT_FALSE(m_home->m_bSyncFailedShown);
    SignIn();
  });
  CConditionalAccessPolicy::SetFailure(u"restricted address");
  Ui([&] { EXPECT_EQ(m_home->SendMessage(TrayShowFailedDlg::kShowFailListMessage, 0, 0), 1) << "refused"; });
  // Lifting the refusal can resume the account's sync as a job, which the fixture's TearDown waits
  // for before it lets the account go.
  CConditionalAccessPolicy::SetSuccess();
  Ui([&] { EXPECT_EQ(m_home->SendMessage(4055, 0, 0), 0); });
}

}  // namespace
