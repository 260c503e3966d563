// The failed-items strip and the banner of the tray home window.
#include <gtest/gtest.h>

#include "NuExplorer/Dialogs/Tray/BannerControl.h"
#include "NuExplorer/Dialogs/Tray/TrayShowFailedDlg.h"
#include "NuExplorer/Dialogs/Tray/tests/TrayTestSupport.h"

namespace {

// A home window stand-in that counts 3155 and 3156 and what reaches it.
class Home : public traytest::Parent {
 public:
  explicit Home(int width) : Parent(width, 600) {}
  int showList = 0, hideStrip = 0, commands = 0, clicks = 0;

 protected:
  // Counts and then passes every message on, so the window behaves as a plain parent would.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == TrayShowFailedDlg::kShowFailListMessage) ++showList;
    if (message == TrayShowFailedDlg::kHideStripMessage) ++hideStrip;
    if (message == WM_COMMAND) ++commands;
    if (message == WM_LBUTTONDOWN || message == WM_PARENTNOTIFY) ++clicks;
    return Parent::WindowProc(message, wParam, lParam);
  }
};

// Builds a key-down by hand for PreTranslateMessage, without going through the queue or needing
// the focus.
MSG Key(HWND window, WPARAM key) {
  MSG msg{};
  msg.hwnd = window;
  msg.message = WM_KEYDOWN;
  msg.wParam = key;
  return msg;
}

TEST(TrayShowFailedDlg, TheXKeepsItsDistanceFromTheRightEdge) {
  // Two widths tell a distance from the right edge apart from a fixed position: the left side is
  // expected at 375 and then 575. With a 20 pixel button, 5 pixels remain on the right.
  for (int width : {400, 600}) {
    Home home(width);
    TrayShowFailedDlg strip(&home);
    ASSERT_TRUE(strip.Create(TrayShowFailedDlg::kTemplateId, &home));
    CRect x;
    strip.m_btnDismiss.GetWindowRect(&x);
    // GetWindowRect gives screen coordinates, and the expected values are relative to the strip.
    strip.ScreenToClient(&x);
    EXPECT_EQ(x.left, width - 25) << width;
    EXPECT_EQ(x.Size(), CSize(20, 20));
    strip.DestroyWindow();
  }
}

TEST(TrayShowFailedDlg, EnterAndEscClickNothingAndEachPressPostsAgain) {
  Home home(400);
  TrayShowFailedDlg strip(&home);
  ASSERT_TRUE(strip.Create(TrayShowFailedDlg::kTemplateId, &home));
  strip.ShowWindow(SW_SHOW);
  // 13 is Enter and 27 is Esc, which a dialog by default turns into its default button and a
  // cancel. A TRUE result means the message is used up and goes no further.
  for (WPARAM key : {WPARAM(13), WPARAM(27)}) {
    MSG msg = Key(strip.m_btnShowFailed.m_hWnd, key);
    EXPECT_TRUE(strip.PreTranslateMessage(&msg)) << key;
    MSG up = msg;
    up.message = WM_KEYUP;
    EXPECT_TRUE(strip.PreTranslateMessage(&up)) << "whatever the message";
  }
  // The strip posts to its parent, so a wrongly posted message would be counted only after the
  // queue is drained.
  traytest::Drain();
  EXPECT_EQ(home.showList, 0);
  EXPECT_TRUE(strip.IsWindowVisible()) << "not closed";

  // Sends what a button sends its parent when clicked. The second identical click must post again,
  // so the strip may not remember that it has already asked.
  strip.SendMessage(WM_COMMAND, MAKEWPARAM(TrayShowFailedDlg::kShowFailedId, BN_CLICKED),
                    reinterpret_cast<LPARAM>(strip.m_btnShowFailed.m_hWnd));
  strip.SendMessage(WM_COMMAND, MAKEWPARAM(TrayShowFailedDlg::kShowFailedId, BN_CLICKED),
                    reinterpret_cast<LPARAM>(strip.m_btnShowFailed.m_hWnd));
  strip.SendMessage(WM_COMMAND, MAKEWPARAM(TrayShowFailedDlg::kDismissId, BN_CLICKED),
                    reinterpret_cast<LPARAM>(strip.m_btnDismiss.m_hWnd));
  traytest::Drain();
  EXPECT_EQ(home.showList, 2);
  EXPECT_EQ(home.hideStrip, 1);
  strip.DestroyWindow();
}

TEST(BannerControl, ChoosesNoHeightAndAClickSendsNothing) {
  Home home(400);
  BannerControl banner;
  ASSERT_TRUE(banner.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(1, 76, 399, 120), &home, 19101));
  // The window itself is 44 pixels high (76 to 120), yet the banner's own wish for a height stays
  // 0.
  EXPECT_EQ(banner.m_nHeight, 0);
  EXPECT_EQ(banner.m_strCaption, CString(u"Tavvo Quillet test banner"));
  // A COLORREF holds blue in the high byte and red in the low one, so this is red E9, green F0,
  // blue FF: a light blue.
  EXPECT_EQ(banner.m_crBackground, COLORREF(0xFFF0E9));
  const int before = home.commands;
  banner.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  banner.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
  traytest::Drain();
  EXPECT_EQ(home.commands, before);
  // The 1 in the low word is HTCLIENT, the pointer over the client area. TRUE says the banner has
  // set the cursor itself.
  EXPECT_EQ(banner.SendMessage(WM_SETCURSOR, reinterpret_cast<WPARAM>(banner.m_hWnd), 1), TRUE);
  banner.DestroyWindow();
}

}  // namespace
