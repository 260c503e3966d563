// The controls on a virtual X display, read back from the screen and kept
// as PNG files in the test's folder: the skinned dialog in light and dark
// ("orb-dialog-light.png", "orb-dialog-dark.png"), the labels and buttons
// ("orb-controls.png") and an open popup menu ("orb-menu.png").
#include <functional>

#include <gtest/gtest.h>

#include <X11/extensions/XTest.h>

#include "controls/OrbAnimateStatic.h"
#include "controls/OrbBmpButton.h"
#include "controls/OrbCheckbox.h"
#include "controls/OrbMenu.h"
#include "controls/OrbRoundCornerButton.h"
#include "controls/OrbStatic.h"
#include "controls/OrbTextButton.h"
#include "controls/UIFont.h"
#include "ControlHost.h"
#include "ImageFixtures.h"
#include "Platform/X11/X11.h"
#include "Platform/X11/tests/Desktop.h"
#include "Platform/X11/tests/ScreenRead.h"
#include "TestDialogs.h"

using ctest::TestDialog;

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);

// Takes the green channel as brightness and stops at the first pixel below the limit. The right
// and bottom edges are excluded, as usual for a RECT, and an empty rectangle has no ink.
bool HasInk(const Platform::Pixels& shot, const RECT& r, int darkerThan = 140) {
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x)
      if (GetGValue(shot.At(x, y)) < darkerThan) return true;
  return false;
}

void MovePointer(Display* display, POINT screen) {
  XTestFakeMotionEvent(display, DefaultScreen(display), screen.x, screen.y, CurrentTime);
  // XSync waits until the X server has processed the motion, not until a window has handled it, so
  // callers still have to pump messages.
  XSync(display, False);
}

void ClickPointer(Display* display, POINT screen) {
  MovePointer(display, screen);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
}

// Moves the pointer onto a point until the condition holds; a motion the
// display drops is sent again, one pixel apart so that it is a new one.
bool PointUntil(Display* display, POINT screen, const std::function<bool()>& done) {
  // Ten attempts of up to 2000 ms give at most about twenty seconds. The x offset alternates
  // between 0 and 1.
  for (int attempt = 0; attempt < 10; ++attempt) {
    MovePointer(display, {screen.x + attempt % 2, screen.y});
    if (WindowTest::PumpUntil(done, 2000)) return true;
  }
  return false;
}

CRect ScreenRectOf(CWnd& window) {
  CRect rect;
  window.GetWindowRect(&rect);
  return rect;
}

TEST(ControlsScreenshot, SkinnedDialogLightAndDark) {
  X11Test::Desktop desktop(800, 600);
  ASSERT_TRUE(desktop.ready()) << desktop.Describe();
  struct Case {
    BOOL dark;
    const char* file;
    COLORREF buttonBack;
  } cases[] = {{FALSE, "orb-dialog-light.png", kWhite}, {TRUE, "orb-dialog-dark.png", RGB(49, 51, 53)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TestDialog dialog;
    dialog.m_strTitle = _T("Kelmo Drive");
    // Runs at the end of TestDialog's initialisation, after SetDialogLayout, so the title's place
    // and colour set here override the layout.
    dialog.onInit = [&](TestDialog& d) {
      d.m_stcTitle.m_crText = RGB(34, 34, 34);
      d.m_stcTitle.SetWindowPos(nullptr, 28, 6, 200, 20, SWP_NOZORDER);
      d.SetDarkMode(c.dark);
    };
    Platform::Pixels shot;
    bool taken = false;
    dialog.onShown = [&](TestDialog& d) {
      // The dialog and its caption controls are painted now, since the picture is read from the
      // screen and a pending paint would be missing from it.
      d.UpdateWindow();
      for (CWnd* child : {static_cast<CWnd*>(&d.m_stcIcon), static_cast<CWnd*>(&d.m_stcTitle),
                          static_cast<CWnd*>(&d.m_btnMinimize), static_cast<CWnd*>(&d.m_btnClose)})
        child->UpdateWindow();
      // The window has to be read inside the modal loop, because it no longer exists once RunModal
      // returns.
      taken = X11Test::ReadWindow(desktop.display(), d.m_hWnd, &shot);
      d.PostEnd();
    };
    // This result shows that PostEnd closed the dialog; taken then shows that the step ran and the
    // read succeeded.
    ASSERT_EQ(dialog.RunModal(), TestDialog::kEndedByTest);
    ASSERT_TRUE(taken);
    // Saved before the pixel checks, so the picture is there to look at when one of them fails.
    EXPECT_TRUE(Platform::SavePng(shot, c.file));
    ASSERT_EQ(shot.width, 300);
    EXPECT_EQ(shot.At(0, 0), RGB(50, 50, 50)) << "the frame";
    EXPECT_EQ(shot.At(299, 199), RGB(50, 50, 50));
    EXPECT_EQ(shot.At(150, 2), kWhite) << "the caption band";
    EXPECT_EQ(shot.At(150, 29), RGB(222, 116, 34)) << "the separator";
    EXPECT_TRUE(HasInk(shot, {28, 6, 228, 26})) << "the title";
    // The button is 18 pixels square with its corner at (276, 5); (277, 6) is one pixel inside,
    // clear of the glyph in the middle.
    EXPECT_EQ(shot.At(300 - 24 + 1, 5 + 1), c.buttonBack) << "the close button";
    EXPECT_EQ(shot.At(300 - 47 + 1, 5 + 1), c.buttonBack) << "the minimize button";
    EXPECT_TRUE(HasInk(shot, {300 - 24, 5, 300 - 24 + 18, 5 + 18}, c.dark ? 256 : 140)) << "the close glyph";
    // The icon is checked by range, strong blue and little red, not by an exact colour.
    const COLORREF icon = shot.At(6 + 2, 7 + 8);
    EXPECT_GT(GetBValue(icon), 200) << "the caption icon";
    EXPECT_LT(GetRValue(icon), 100);
  }
}

TEST(ControlsScreenshot, LabelsAndButtons) {
  X11Test::Desktop desktop(800, 600);
  ASSERT_TRUE(desktop.ready()) << desktop.Describe();
  Display* display = desktop.display();
  ctest::ImageFixtures files;
  // The controls are declared after the host and so are destroyed before it, while their parent
  // still exists.
  ctest::ControlHost host(520, 200);

  COrbStatic label;
  label.m_bTransparent = 0;
  label.m_bMarkup = 1;
  label.Create(_T("<b>Kelmo Drive</b>\n<br>Your files, on every device."), WS_CHILD | WS_VISIBLE,
               CRect(10, 10, 260, 70), &host, 5001);
  label.SetTextFont(15, FW_NORMAL, g_strUIFontFace);

  COrbBmpButton states[3];
  for (int i = 0; i < 3; ++i) {
    // The buttons start at x = 270, 300 and 330; the checks below read one pixel inside each, at
    // 271, 301 and 331.
    states[i].Create(_T(""), WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, CRect(270 + 30 * i, 10, 288 + 30 * i, 28), &host,
                     5002 + i);
    // The click image is passed second, before the hover one; swapping them would exchange the
    // greys expected below.
    states[i].LoadStateImages(_T("image/button_close_default.png"), _T("image/button_close_click.png"),
                              _T("image/button_close_hover.png"), _T("image/button_close_disable.png"));
  }
  // Set through the member because the real pointer can be over one control at a time, and it ends
  // up on the round button.
  states[1].m_bHover = 1;
  states[2].SendMessage(BM_SETSTATE, TRUE);  // pressed: drawn with ODS_SELECTED

  COrbRoundCornerButton round;
  round.Create(_T(""), WS_CHILD | WS_VISIBLE, CRect(10, 90, 130, 122), &host, 5010);
  round.SetButtonText(_T("Open folder"));
  COrbTextButton text;
  text.m_crNormal = RGB(64, 120, 255);
  text.Create(_T(""), WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, CRect(150, 96, 300, 116), &host, 5011);
  text.SetButtonText(_T("Forgot your password?"));
  COrbCheckbox check;
  check.Create(_T("Keep me signed in"), WS_CHILD | WS_VISIBLE, CRect(), &host, 5012);
  check.SetWindowPos(nullptr, 10, 140, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  check.SetCheckText(_T("Keep me signed in"));
  COrbAnimateStatic picture;
  picture.Create(_T(""), WS_CHILD | WS_VISIBLE, CRect(400, 90, 440, 130), &host);
  picture.LoadImage(files.Path("anim.gif"), CString());
  // Sets the size to 40 by 40 after the image is loaded and leaves the corner at (400, 90), which
  // puts the centre at (420, 110).
  picture.SetWindowPos(nullptr, 0, 0, 40, 40, SWP_NOMOVE | SWP_NOZORDER);

  // Hover the round button and tick the checkbox through the display.
  ASSERT_TRUE(Platform::X11::SyncWindow(host.m_hWnd));
  ASSERT_TRUE(PointUntil(display, ScreenRectOf(round).CenterPoint(), [&] { return round.m_bHovered == 1; }));
  const CRect box = ScreenRectOf(*check.m_pButton);
  ClickPointer(display, {box.left + 5, box.top + 5});
  ASSERT_TRUE(WindowTest::PumpUntil([&] { return check.GetChecked(); }));
  // The click took the pointer to the checkbox. It has to return, or the round button would be
  // drawn without its hover fill.
  ASSERT_TRUE(PointUntil(display, ScreenRectOf(round).CenterPoint(), [&] { return round.m_bHovered == 1; }));

  host.Invalidate();
  host.UpdateWindow();
  // The host is painted first and then the controls, each at once, so the screen is up to date
  // before it is read. The checkbox and its inner button are separate windows and are both
  // repainted.
  for (CWnd* w : std::initializer_list<CWnd*>{&label, &states[0], &states[1], &states[2], &round, &text, &check,
                                              check.m_pButton, &picture}) {
    w->Invalidate();
    w->UpdateWindow();
  }
  Platform::Pixels shot;
  ASSERT_TRUE(X11Test::ReadWindow(display, host.m_hWnd, &shot));
  EXPECT_TRUE(Platform::SavePng(shot, "orb-controls.png"));
  EXPECT_TRUE(HasInk(shot, {10, 10, 260, 30})) << "the bold line";
  EXPECT_TRUE(HasInk(shot, {10, 40, 260, 70})) << "the line after the break";
  EXPECT_EQ(shot.At(271, 11), kWhite) << "default";
  EXPECT_EQ(shot.At(301, 11), RGB(229, 229, 229)) << "hover";
  EXPECT_EQ(shot.At(331, 11), RGB(204, 204, 204)) << "click";
  EXPECT_EQ(shot.At(70, 92), RGB(0xEA, 0xEC, 0xF0)) << "the hovered round button's fill";
  EXPECT_TRUE(HasInk(shot, {10, 90, 130, 122})) << "its caption";
  // The higher limit of 200 also accepts the lighter blends at the edges of thin blue text.
  EXPECT_TRUE(HasInk(shot, {150, 96, 300, 116}, 200)) << "the text button";
  EXPECT_EQ(shot.At(11, 141), RGB(64, 120, 255)) << "the ticked box";
  EXPECT_TRUE(HasInk(shot, {28, 140, 200, 179})) << "the checkbox's label";
  EXPECT_EQ(shot.At(420, 110), RGB(0, 0, 0)) << "the picture's first frame";
}

// Owns the open menu: routes its drawing and takes the screenshot once the
// hovered item is drawn selected.
class MenuDriver : public CWnd {
 public:
  // TrackPopupMenu does not return while the menu is open, so the work is driven by messages to
  // the owner: kStart begins the pointer moves, the timer repeats them, and kShot takes the
  // picture.
  static constexpr UINT kStart = WM_APP + 30;
  static constexpr UINT kShot = WM_APP + 31;
  static constexpr UINT_PTR kRetry = 1;
  COrbMenu* menu = nullptr;
  Display* display = nullptr;
  Platform::Pixels shot;
  bool taken = false;
  bool selectedDrawn = false;
  int tries = 0;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    switch (message) {
      case WM_MEASUREITEM: menu->MeasureItem(reinterpret_cast<LPMEASUREITEMSTRUCT>(lParam)); return TRUE;
      case WM_DRAWITEM: {
        auto* item = reinterpret_cast<LPDRAWITEMSTRUCT>(lParam);
        menu->DrawItem(item);
        // Reacts once, to the first item drawn as selected. The picture is posted rather than
        // taken here, because the menu is still in the middle of drawing.
        if (item->itemID == 231 && (item->itemState & ODS_SELECTED) && !selectedDrawn) {
          selectedDrawn = true;
          PostMessage(kShot);
        }
        return TRUE;
      }
      // Falls through so that the first try happens at once; later ones follow every 250 ms.
      case kStart: SetTimer(kRetry, 250, nullptr); [[fallthrough]];
      case WM_TIMER: {
        if (message == WM_TIMER && wParam != kRetry) return CWnd::WindowProc(message, wParam, lParam);
        // The pointer is moved onto the first item once the menu is on the
        // display, and again (a pixel apart) while no hover has been drawn;
        // after twenty seconds the menu is closed without a picture. Taking
        // the capture from the menu closes it.
        if (selectedDrawn) {
          KillTimer(kRetry);
          return 0;
        }
        // 80 tries at 250 ms make the twenty seconds.
        if (++tries > 80) {
          KillTimer(kRetry);
          ::ReleaseCapture();
          return 0;
        }
        HWND window = FindWindowExW(nullptr, nullptr, POPUPMENU_CLASSW, nullptr);
        // The menu's window is not there yet; the timer keeps running and this counts as a try.
        if (!window) return 0;
        RECT rect;
        ::GetWindowRect(window, &rect);
        // Rows are 30 pixels high and start below a one-pixel edge, so 16 pixels down is the
        // middle of the first item.
        MovePointer(display, {rect.left + 40 + tries % 2, rect.top + 16});
        return 0;
      }
      case kShot: {
        HWND window = FindWindowExW(nullptr, nullptr, POPUPMENU_CLASSW, nullptr);
        ::UpdateWindow(window);
        // Stays false when the window is missing or cannot be read. The capture is released either
        // way, so TrackPopupMenu returns and the test can report it.
        taken = window && X11Test::ReadWindow(display, window, &shot);
        ::ReleaseCapture();
        return 0;
      }
      default: return CWnd::WindowProc(message, wParam, lParam);
    }
  }
};

TEST(ControlsScreenshot, OpenMenuWithAHoveredAndAGreyedItem) {
  X11Test::Desktop desktop(800, 600);
  ASSERT_TRUE(desktop.ready()) << desktop.Describe();
  COrbMenu menu(1.0f);
  menu.CreatePopupMenu();
  MENUINFO info{sizeof info, MIM_BACKGROUND, 0, 0, CreateSolidBrush(RGB(255, 255, 255)), 0, 0};
  menu.SetMenuInfo(&info);
  // The menu items carry pointers into this array, so it must outlive the tracking of the menu.
  OrbMenuItem items[] = {{231, 0, _T("Settings"), nullptr},
                         {232, 0, _T("Sign out"), nullptr},
                         {0, 1, CString(), nullptr},
                         {233, 0, _T("Quit"), nullptr}};
  for (OrbMenuItem& item : items)
    menu.AppendMenu(MF_OWNERDRAW | (item.nCommandId == 232 ? MF_GRAYED : 0), item.nCommandId,
                    reinterpret_cast<LPCTSTR>(&item));
  MenuDriver owner;
  owner.menu = &menu;
  owner.display = desktop.display();
  ASSERT_TRUE(owner.CreateEx(0, nullptr, u"owner", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr));
  // Posted before TrackPopupMenu blocks; the menu's own loop delivers it once it runs.
  owner.PostMessage(MenuDriver::kStart);
  menu.TrackPopupMenu(TPM_LEFTALIGN | TPM_RETURNCMD, 100, 100, &owner);
  ASSERT_TRUE(owner.taken);
  const Platform::Pixels& shot = owner.shot;
  EXPECT_TRUE(Platform::SavePng(shot, "orb-menu.png"));
  // Two edge pixels and three rows of 30 make 92, and the separator adds to that, hence at least.
  // It also keeps the reads below inside the picture.
  ASSERT_GE(shot.height, 1 + 3 * 30 + 1);
  EXPECT_EQ(shot.At(0, 0), GetSysColor(COLOR_BTNSHADOW)) << "the edge";
  EXPECT_EQ(shot.At(3, 40), kWhite) << "the ring";
  EXPECT_EQ(shot.At(7, 16), RGB(0xF1, 0xF1, 0xF1)) << "the hovered item";
  EXPECT_EQ(shot.At(7, 46), kWhite) << "the greyed item, not hovered";
  EXPECT_TRUE(HasInk(shot, {10, 1, shot.width - 5, 31}, 200)) << "the hovered item's text";
  // The greyed text is light; no pixel of it is as dark as the others'.
  EXPECT_FALSE(HasInk(shot, {10, 32, shot.width - 5, 60}, 0xB0)) << "greyed";
  // Together with the check above, the darkest greyed pixel must have a green value from 176 to
  // 239: lighter than normal text, yet visible on white.
  EXPECT_TRUE(HasInk(shot, {10, 32, shot.width - 5, 60}, 0xF0)) << "but drawn";
  owner.DestroyWindow();
}

}  // namespace
