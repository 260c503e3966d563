// The account rows of the account settings window, headless: the more
// button's place and visibility, the delete command, and what a row draws
// (the middle square of its picture, masked round; the default picture for
// a text that is no login id; the hovered background).
#include <gtest/gtest.h>

#include "NuExplorer/Dialogs/ProfileControl/OrbProfileButton.h"
#include "NuExplorer/Dialogs/ProfileControl/tests/ProfileFixture.h"

namespace {

// Registered while statics are initialised, so its SetUp runs before the first test. GoogleTest
// takes the object over and deletes it.
const auto* const g_folders = ::testing::AddGlobalTestEnvironment(new ptest::PrivateFolders);

COLORREF Theme(int index) { return GetThemeInfo().GetColor(index); }

// One account row inside a recording host window. The host is declared first and so destroyed
// last, after the button that is its child. The row starts without an owner; tests that need one
// set m_pOwner themselves.
struct Row {
  ptest::Recorder host{400, 300};
  OrbProfileButton button;
  explicit Row(int width = 260, int height = 48) {
    button.Create(_T(""), WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, CRect(0, 0, width, height), &host, 1001);
  }
  CRect MoreRect() {
    CRect rect;
    button.m_btnMore.GetWindowRect(&rect);
    // GetWindowRect answers in screen coordinates; the expected places are relative to the row.
    button.ScreenToClient(&rect);
    return rect;
  }
};

TEST(ProfileButton, TheMoreButtonSitsAtTheRightAndShowsOnlyWithAnOwner) {
  for (float scale : {1.0f, 1.5f}) {
    ptest::ScopedScale scaled(scale);
    Row row(static_cast<int>(260 * scale), static_cast<int>(48 * scale));
    ASSERT_TRUE(row.button.m_btnMore.GetSafeHwnd());
    const int cx = static_cast<int>(260 * scale);
    // Each length is truncated on its own, and the right and bottom edges are the truncated start
    // plus the truncated side. At scale 1.5 the left edge is 390 - 52 = 338, the top 19 and the
    // side 33, which gives (338, 19, 371, 52).
    EXPECT_EQ(row.MoreRect(), CRect(cx - static_cast<int>(35 * scale), static_cast<int>(13 * scale),
                                    cx - static_cast<int>(35 * scale) + static_cast<int>(22 * scale),
                                    static_cast<int>(13 * scale) + static_cast<int>(22 * scale)))
        << scale;
    row.button.m_strText = u"ann";
    // Each change of state is followed by a forced paint before the more button's visibility is
    // read.
    ptest::Shot(row.button);
    EXPECT_FALSE(row.button.m_btnMore.IsWindowVisible()) << "no owner, no more button";
    row.button.m_pOwner = &row.host;
    ptest::Shot(row.button);
    EXPECT_TRUE(row.button.m_btnMore.IsWindowVisible()) << scale;
    row.button.m_bNewAccount = 1;
    ptest::Shot(row.button);
    EXPECT_FALSE(row.button.m_btnMore.IsWindowVisible()) << "the new-account row has none";
  }
}

TEST(ProfileButton, TheDeleteCommandPostsTheAccountToTheOwnerOnly) {
  Row row;
  row.button.m_account = 0x5150;
  row.button.SendMessage(WM_COMMAND, OrbProfileButton::kDeleteAccountCommand, 0);
  // The notice is posted, not sent, so a count of 0 would prove nothing before the queue is
  // drained.
  ptest::Drain();
  EXPECT_EQ(row.host.Count(WM_PROFILE_DELETE_ACCOUNT), 0u) << "no owner";
  row.button.m_pOwner = &row.host;
  row.button.SendMessage(WM_COMMAND, OrbProfileButton::kDeleteAccountCommand, 0);
  ptest::Drain();
  ASSERT_EQ(row.host.Count(WM_PROFILE_DELETE_ACCOUNT), 1u);
  EXPECT_EQ(row.host.seen.back().wParam, 0x5150u);
  EXPECT_EQ(row.host.seen.back().lParam, 0);
}

// The menu runs its own message loop inside the SendMessage below, so that call returns only when
// the menu is closed. The step that looks at the menu and picks its item therefore has to be
// queued beforehand, and it runs from within that loop.
TEST(ProfileButton, TheMoreMenuDrawsItsItemAndDeletesTheAccount) {
  ptest::ScopedScale scaled(1.0f);
  Row row;
  row.button.m_strText = u"ann";
  row.button.m_account = 0x77;
  row.button.m_pOwner = &row.host;
  Platform::Input::MoveMouse({100, 100});
  ptest::Drain();
  HWND popup = nullptr;
  Platform::Pixels menu;
  row.host.onStep = [&] {
    popup = FindWindowExW(nullptr, nullptr, POPUPMENU_CLASSW, nullptr);
    if (!popup) return;
    // Captured before the click, because choosing the item closes the popup.
    Platform::CaptureWindow(popup, false, &menu);
    CRect rect;
    ::GetWindowRect(popup, &rect);
    Platform::Input::MoveMouse(rect.CenterPoint());
    Platform::Input::PressButton(VK_LBUTTON, true);
    Platform::Input::PressButton(VK_LBUTTON, false);
  };
  row.host.PostMessage(ptest::Recorder::kStep, 0, 0);
  // The more button's click, as the button sends it to its parent.
  row.button.SendMessage(WM_COMMAND, MAKEWPARAM(OrbProfileButton::kMoreButtonId, BN_CLICKED),
                         reinterpret_cast<LPARAM>(row.button.m_btnMore.m_hWnd));
  ptest::Drain();
  // Stays null if the step ran while no popup menu was open.
  ASSERT_NE(popup, nullptr);
  ASSERT_GT(menu.width, 0);
  bool inked = false;  // the item's text, drawn by the menu in colour 6
  for (int y = 0; y < menu.height && !inked; ++y)
    for (int x = 0; x < menu.width && !inked; ++x) inked = menu.At(x, y) == Theme(6);
  EXPECT_TRUE(inked);
  ASSERT_EQ(row.host.Count(WM_PROFILE_DELETE_ACCOUNT), 1u);
  EXPECT_EQ(row.host.seen.back().wParam, 0x77u);
}

TEST(ProfileButton, ARowDrawsTheMiddleSquareOfItsPictureMaskedRound) {
  // 40 x 20: a red band, the green middle square, a blue band.
  ptest::StorePicture(u"wide", ptest::BandsPng(10, 20, 10, 20));
  // Side bands of width 0 leave an all-green 16 x 16 picture. If the display text "Ann Lee" were
  // matched to this account, the centre would come out green, which the last case rules out.
  ptest::StorePicture(u"ann", ptest::BandsPng(0, 16, 0, 16));
  struct Case {
    float scale;
    CString text;
    bool stored;
  } cases[] = {{1.0f, u"wide", true}, {1.5f, u"wide", true}, {2.0f, u"wide", true}, {1.0f, u"Ann Lee", false}};
  for (const Case& c : cases) {
    ptest::ScopedScale scaled(c.scale);
    const auto px = [&](double v) { return static_cast<int>(v * c.scale); };
    Row row(px(260), px(48));
    row.button.m_strText = c.text;
    const Platform::Pixels pixels = ptest::Shot(row.button);
    // At scale 1.5 the picture's square starts at (30, 15) with side 42, so its centre is (51,
    // 36).
    const int left = px(20), top = px(10), side = px(28);
    const CPoint centre(left + side / 2, top + side / 2);
    const COLORREF green = RGB(0, 255, 0);
    if (c.stored) {
      // Near both sides of the circle the picture is still its middle band.
      for (CPoint p : {centre, CPoint(left + 2, centre.y), CPoint(left + side - 3, centre.y)})
        EXPECT_TRUE(ptest::Near(pixels.At(p.x, p.y), green)) << c.scale << " at " << p.x << "," << p.y;
    } else {
      EXPECT_FALSE(ptest::Near(pixels.At(centre.x, centre.y), green)) << "a display text is no login id";
    }
    // Two opposite corners of the square lie outside the circle drawn in it, so the row's
    // background has to show there.
    EXPECT_EQ(pixels.At(left, top), Theme(2)) << "the corner is masked, " << c.scale;
    EXPECT_EQ(pixels.At(left + side - 1, top + side - 1), Theme(2));
  }
}

TEST(ProfileButton, TheHoveredRowFillsItsRoundedRectangle) {
  ptest::ScopedScale scaled(1.0f);
  Row row;
  row.button.m_strText = u"ann";
  Platform::Pixels plain = ptest::Shot(row.button);
  row.button.m_bHovered = 1;
  Platform::Pixels hovered = ptest::Shot(row.button);
  // The point is left of the picture, which starts at 20, and at half the row's height, so only
  // the background fill decides its colour.
  EXPECT_EQ(plain.At(10, 24), Theme(2));
  EXPECT_EQ(hovered.At(10, 24), Theme(5));
  // The outline's pixel, half covered by the smoothed 1-pixel pen.
  EXPECT_NE(plain.At(0, 24), Theme(2)) << "the outline";
  EXPECT_NE(hovered.At(0, 24), Theme(5));
}

}  // namespace
