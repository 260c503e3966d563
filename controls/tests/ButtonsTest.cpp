// The button family, the animated picture, the checkbox and the popup menu:
// caption places and widths, frames on timer 101, the checkbox's fitting
// and its notices, and the menu's item sizes and greyed text.
#include <gtest/gtest.h>

#include "controls/OrbAnimateStatic.h"
#include "controls/OrbCheckbox.h"
#include "controls/OrbMenu.h"
#include "controls/OrbRoundCornerButton.h"
#include "controls/OrbTextButton.h"
#include "controls/UIFont.h"
#include "ControlHost.h"
#include "ImageFixtures.h"
#include "Platform/Sync/Event.h"
#include "Platform/Sync/ThreadId.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Thread/FakeClock.h"

#include <atomic>
#include <thread>

namespace {

// Measures a caption's width in pixels with its own font and memory DC, so the tests can compare a
// control's width with a figure the control did not supply. A positive height asks for a cell
// height and a negative one for a character height, so callers must pass the same sign as the
// control they check.
int ExtentOf(int height, int weight, LPCTSTR text) {
  // The font is declared before the DC and so destroyed after it. A font cannot be deleted
  // properly while a DC still has it selected.
  CFont font;
  font.CreateFont(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                  CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, 0, g_strUIFontFace);
  CDC dc;
  dc.CreateCompatibleDC(nullptr);
  dc.SelectObject(&font);
  return dc.GetTextExtent(CString(text)).cx;
}

// The caption is centred at the first paint, and its place is then kept: a longer caption set
// later starts at the same x and y instead of being centred again.
TEST(OrbRoundCornerButton, CaptionKeepsItsFirstPosition) {
  ctest::ControlHost host;
  COrbRoundCornerButton button;
  ASSERT_TRUE(button.Create(_T(""), WS_CHILD | WS_VISIBLE, CRect(10, 10, 130, 42), &host, 4001));
  button.SetButtonText(_T("OK"));
  const Platform::Pixels first = ctest::Shot(button);
  // The button is 130 - 10 = 120 pixels wide. The halving is done on integers before the cast, so
  // an odd remainder loses its half pixel, as in (120 - 17) / 2 = 51.
  EXPECT_EQ(button.m_fTextX, static_cast<float>((120 - ExtentOf(13, FW_NORMAL, _T("OK"))) / 2));
  const float x = button.m_fTextX, y = button.m_fTextY;
  button.SetButtonText(_T("Open in the browser"));
  ctest::Shot(button);
  EXPECT_EQ(button.m_fTextX, x) << "no longer centred";
  EXPECT_EQ(button.m_fTextY, y);
  // Row 2 lies above the text and column 60 is halfway across, so this pixel shows the fill and
  // not a letter.
  EXPECT_EQ(first.At(60, 2), RGB(0xF4, 0xF7, 0xFA)) << "the fill";
  EXPECT_EQ(first.At(0, 0), RGB(255, 255, 255)) << "outside the rounded corner";
}

// The button starts 200 wide, and each paint sets its width to that of the current caption. The
// long caption comes before the short one, so the second pass also shows that the width shrinks
// again. The height stays at 30 - 10 = 20.
TEST(OrbTextButton, TakesItsCaptionsWidthOnEveryPaint) {
  ctest::ControlHost host;
  COrbTextButton button;
  ASSERT_TRUE(button.Create(_T(""), WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, CRect(10, 10, 210, 30), &host, 4002));
  for (LPCTSTR caption : {_T("Forgot your password?"), _T("Help")}) {
    button.SetButtonText(caption);
    // The paint has to come before the size is read, because the new width is the result of
    // painting.
    ctest::Shot(button);
    CRect rect;
    button.GetClientRect(&rect);
    EXPECT_EQ(rect.Width(), ExtentOf(11, FW_NORMAL, caption)) << CStringA(caption).GetString();
    EXPECT_EQ(rect.Height(), 20);
  }
}

// Sends timer messages by hand first, then runs one real timer on the fake clock. The cases show
// that anim.gif wraps after two frames: one tick gives frame 1, two give 0, and three with a
// foreign id 7 among them give 1. A picture that did not load stays at frame 0.
TEST(OrbAnimateStatic, FramesAdvanceOnTimer101Only) {
  ctest::ControlHost host;
  ctest::ImageFixtures files;
  struct Case {
    const char* file;
    std::vector<UINT_PTR> timers;
    int frame;
  } cases[] = {{"anim.gif", {102}, 0},
               {"anim.gif", {101}, 1},
               {"anim.gif", {101, 101}, 0},
               {"anim.gif", {101, 7, 101, 101}, 1},
               {"absent.gif", {101, 101}, 0}};
  for (const Case& c : cases) {
    // A new control for each case starts at frame 0, so no ticks carry over from the case before.
    COrbAnimateStatic picture;
    ASSERT_TRUE(picture.Create(_T(""), WS_CHILD | WS_VISIBLE, CRect(0, 0, 10, 10), &host));
    picture.LoadImage(files.Path(c.file), CString());
    // SendMessage returns only after the control has handled the tick, so the frame can be read
    // without pumping.
    for (UINT_PTR id : c.timers) picture.SendMessage(WM_TIMER, id, 0);
    EXPECT_EQ(picture.m_nCurrentFrame, c.frame) << c.file << " " << c.timers.size();
  }
  // The owner's timer on the platform clock.
  Platform::FakeClock& clock = Platform::FakeClock::Install();
  COrbAnimateStatic picture;
  ASSERT_TRUE(picture.Create(_T(""), WS_CHILD | WS_VISIBLE, CRect(0, 0, 10, 10), &host));
  picture.LoadImage(files.Path("anim.gif"), CString());
  CRect rect;
  picture.GetClientRect(&rect);
  // The control was created 10 by 10 and is now 7 by 2, so loading a picture also resizes the
  // control.
  EXPECT_EQ(rect.Size(), CSize(2 + 0 + 5, 2));
  picture.SetTimer(COrbAnimateStatic::kFrameTimer, 100, nullptr);
  // No time has passed on the fake clock yet, so this drain must not deliver a tick. The frame
  // moves only after the clock advances by the full 100 ms.
  ctest::Drain();
  EXPECT_EQ(picture.m_nCurrentFrame, 0);
  clock.Advance(100);
  ctest::Drain();
  EXPECT_EQ(picture.m_nCurrentFrame, 1);
  // The timer and the window go before the fake clock is uninstalled, since the timer was started
  // on that clock.
  picture.KillTimer(COrbAnimateStatic::kFrameTimer);
  picture.DestroyWindow();
  Platform::FakeClock::Uninstall();
}

// An empty rectangle asks the checkbox to choose its own size, while a given one is kept whatever
// the caption. The later parts check which messages a click sends to the parent, and that images
// supplied by the caller are not replaced by the dark set.
TEST(OrbCheckbox, EmptyRectangleFitsOnceAndClicksReachTheParent) {
  ctest::ControlHost host;
  struct Case {
    CRect rect;
    bool fits;
  } cases[] = {{CRect(), true}, {CRect(10, 100, 210, 130), false}};
  for (const Case& c : cases) {
    COrbCheckbox box;
    ASSERT_TRUE(box.Create(_T("Remember"), WS_CHILD | WS_VISIBLE, c.rect, &host, 4003));
    ASSERT_NE(box.m_pButton, nullptr);
    EXPECT_EQ(box.m_pButton->m_nImageWidth, 13);
    box.SetCheckText(_T("Keep me signed in"));
    CRect rect;
    box.GetClientRect(&rect);
    // The fitted width is text + 13 for the image + 5, and the height is 3 * 13 = 39. It is worked
    // out before the second caption is set, so the later comparison is with the first fit and not
    // with the new text.
    const int fitted = box.m_pButton->m_nTextWidth + 13 + 5;
    if (c.fits) {
      EXPECT_EQ(rect.Size(), CSize(fitted, 3 * 13));
      box.SetCheckText(_T("Remember my id"));
      CRect again;
      box.GetClientRect(&again);
      EXPECT_EQ(again.Size(), CSize(fitted, 3 * 13)) << "fits only once";
    } else {
      EXPECT_EQ(rect.Size(), c.rect.Size());
    }
  }
  COrbCheckbox box;
  ASSERT_TRUE(box.Create(_T("Remember"), WS_CHILD | WS_VISIBLE, CRect(10, 150, 210, 190), &host, 4004));
  // Drops whatever the parent received while the checkbox was being created, so the list below
  // holds the click's messages alone.
  host.seen.clear();
  // The click goes to the inner button, not to the checkbox window, yet the parent must still hear
  // about it under the checkbox's own id.
  ctest::ClickAt(*box.m_pButton, CPoint(5, 5));
  ctest::Drain();
  EXPECT_TRUE(box.GetChecked());
  // The order matters: WM_COMMAND comes first and 2125 second. The command has the plain id 4004
  // in wParam, so its notification code in the high word is 0, and its lParam is 0 where a
  // standard control would put its window handle. Only the second message tells the parent which
  // object was clicked.
  ASSERT_EQ(host.Messages(), (std::vector<UINT>{WM_COMMAND, 2125}));
  EXPECT_EQ(host.seen[0].wParam, 4004u);
  EXPECT_EQ(host.seen[0].lParam, 0);
  EXPECT_EQ(host.seen[1].lParam, reinterpret_cast<LPARAM>(&box));
  // Owner images stay through a switch to dark.
  ctest::ImageFixtures files;
  // The checkbox is handed raw pointers to these images, so the array is declared before it and
  // outlives it.
  COrbImage own[4];
  for (COrbImage& image : own) image.Load(files.Path("state-hover.png"));
  COrbCheckbox owned;
  // The images are set before Create, and the inner button then uses them in place of the 13 pixel
  // ones. That is why the width expected below is 20.
  for (int i = 0; i < 4; ++i) owned.m_pUncheckedImages[i] = &own[i];
  ASSERT_TRUE(owned.Create(_T("x"), WS_CHILD | WS_VISIBLE, CRect(10, 200, 210, 240), &host, 4005));
  owned.SetDarkMode(true);
  EXPECT_EQ(owned.m_pButton->m_pStateImages[0], &own[0]);
  EXPECT_EQ(owned.m_pButton->m_nImageWidth, 20);
}

// Only the text item follows the scale. Separators stay 0 by 1 and picture items 200 by 220 at
// each scale tried, while a text item is its caption's width plus 10, and 30 times the scale high
// with the fraction dropped: 30, 37 and 45.
TEST(OrbMenu, ItemSizes) {
  for (float scale : {1.0f, 1.25f, 1.5f}) {
    COrbMenu menu(scale);
    OrbMenuItem separator{0, 1, CString(), nullptr};
    // The handle 1 is no real bitmap. Measuring must go by its being non-null and must not open
    // it.
    OrbMenuItem picture{0, 0, CString(), reinterpret_cast<HBITMAP>(1)};
    OrbMenuItem text{230, 0, _T("Settings"), nullptr};
    struct Case {
      OrbMenuItem* item;
      UINT width, height;
    } cases[] = {{&separator, 0, 1},
                 {&picture, 200, 220},
                 {&text, static_cast<UINT>(ExtentOf(static_cast<int>(-12 * scale), FW_NORMAL, _T("Settings")) + 10),
                  static_cast<UINT>(static_cast<int>(30 * scale))}};
    for (const Case& c : cases) {
      // The sizes start at 99, which no case expects, so a size that was never written shows up as
      // a failure.
      MEASUREITEMSTRUCT measure{ODT_MENU, 0, 0, 99, 99, reinterpret_cast<ULONG_PTR>(c.item)};
      menu.MeasureItem(&measure);
      EXPECT_EQ(measure.itemWidth, c.width) << scale;
      EXPECT_EQ(measure.itemHeight, c.height) << scale;
    }
    MEASUREITEMSTRUCT none{ODT_MENU, 0, 0, 99, 99, 0};
    menu.MeasureItem(&none);
    EXPECT_EQ(none.itemHeight, 99u) << "items without data are left alone";
  }
}

// The darkest pixel of a drawn item: the text's own colour.
COLORREF DarkestOf(const Platform::Pixels& pixels) {
  // Starts from white, so an all-white picture returns white. Comparing the red channel alone is
  // enough because the colours looked for are greys; edge pixels blended with the background are
  // lighter and lose to the solid strokes.
  COLORREF darkest = RGB(255, 255, 255);
  for (int y = 0; y < pixels.height; ++y)
    for (int x = 0; x < pixels.width; ++x)
      if (GetRValue(pixels.At(x, y)) < GetRValue(darkest)) darkest = pixels.At(x, y);
  return darkest;
}

// The two state flags act independently: greyed changes the text colour and selected changes the
// background, so an item with both gets both. The separator at the end ignores selection.
TEST(OrbMenu, TextColourAndBackgroundOfEachState) {
  COrbMenu menu(3.0f);  // stems wide enough for pixels of the text's own colour
  OrbMenuItem item{231, 0, _T("IIII llll"), nullptr};
  struct Case {
    UINT state;
    // All three bytes of each colour are equal, so the blue-green-red order of a COLORREF makes no
    // difference to these literals.
    COLORREF text, back;
  } cases[] = {{0, 0x616161, 0xFFFFFF},
               {ODS_SELECTED, 0x616161, 0xF1F1F1},
               {ODS_GRAYED, 0xBCBCBC, 0xFFFFFF},
               {ODS_GRAYED | ODS_SELECTED, 0xBCBCBC, 0xF1F1F1}};
  for (const Case& c : cases) {
    ctest::Canvas canvas(300, 90);
    DRAWITEMSTRUCT draw{ODT_MENU, 0, 231, ODA_DRAWENTIRE, c.state, nullptr, canvas.dc, {0, 0, 300, 90},
                        reinterpret_cast<ULONG_PTR>(&item)};
    menu.DrawItem(&draw);
    const Platform::Pixels pixels = canvas.Read();
    EXPECT_EQ(DarkestOf(pixels), c.text) << c.state;
    // One pixel near each end of the row, both away from the text, shows that the background
    // covers the full width.
    EXPECT_EQ(pixels.At(2, 2), c.back) << c.state;
    EXPECT_EQ(pixels.At(295, 2), c.back) << c.state;
  }
  // In a cell 9 high the line lies at 9 / 2 = 4. It starts at x = 10 and runs to the right edge at
  // 119, so x = 9 is still background.
  ctest::Canvas canvas(120, 9);
  OrbMenuItem separator{0, 1, CString(), nullptr};
  DRAWITEMSTRUCT draw{ODT_MENU, 0, 0, ODA_DRAWENTIRE, ODS_SELECTED, nullptr, canvas.dc, {0, 0, 120, 9},
                      reinterpret_cast<ULONG_PTR>(&separator)};
  menu.DrawItem(&draw);
  const Platform::Pixels pixels = canvas.Read();
  EXPECT_EQ(pixels.At(9, 4), RGB(255, 255, 255));
  EXPECT_EQ(pixels.At(10, 4), RGB(0x61, 0x61, 0x61));
  EXPECT_EQ(pixels.At(119, 4), RGB(0x61, 0x61, 0x61));
  EXPECT_EQ(pixels.At(50, 3), RGB(255, 255, 255)) << "one pixel high, never selected";
}

}  // namespace

namespace {

// Owns a popup menu on a thread of its own and routes its drawing to it.
class MenuOwner : public CWnd {
 public:
  // Both members are borrowed and never freed here. They must be set before the menu is tracked,
  // since the handlers below use them without a check.
  COrbMenu* menu = nullptr;
  HANDLE drawn = nullptr;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    // The menu asks for the size of an owner-drawn item before it can lay out its window, so this
    // message comes ahead of the first draw.
    if (message == WM_MEASUREITEM) {
      menu->MeasureItem(reinterpret_cast<LPMEASUREITEMSTRUCT>(lParam));
      return TRUE;
    }
    if (message == WM_DRAWITEM) {
      menu->DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
      // Set only after the item has been drawn, so whoever waits on the event finds a menu window
      // that already has its content.
      SetEvent(drawn);
      return TRUE;
    }
    return CWnd::WindowProc(message, wParam, lParam);
  }
};

// Shows a menu on a second thread, then calls PaintMenuFrame on this thread for a menu that is not
// on screen. The window of the other thread must come out unchanged.
TEST(OrbMenu, FrameIsPaintedOnlyOnTheCallingThreadsMenu) {
  // A manual reset event stays set, so further draws of the item do no harm and the wait cannot
  // miss the first one.
  HANDLE drawn = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<DWORD> menuThread{0};
  std::thread other([&] {
    // Stored before the menu exists, so the id is in place by the time the drawn event lets the
    // main thread read it.
    menuThread = GetCurrentThreadId();
    COrbMenu menu(1.0f);
    menu.CreatePopupMenu();
    OrbMenuItem item{231, 0, _T("Settings"), nullptr};
    // With MF_OWNERDRAW the last argument is kept as item data, not copied as text. The item must
    // therefore live as long as the menu is shown.
    menu.AppendMenu(MF_OWNERDRAW, 231, reinterpret_cast<LPCTSTR>(&item));
    MenuOwner owner;
    owner.menu = &menu;
    owner.drawn = drawn;
    owner.CreateEx(0, nullptr, u"owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr);
    // Runs its own message loop and returns only when the menu closes, so the lines after it wait
    // for the WM_QUIT posted at the end of the test.
    menu.TrackPopupMenu(TPM_LEFTALIGN | TPM_RETURNCMD, 100, 100, &owner);
    owner.DestroyWindow();
  });
  ASSERT_EQ(WaitForSingleObject(drawn, 20000), WAIT_OBJECT_0);
  HWND window = nullptr;
  // Other programs may have menus open too, and they share this system window class. The owning
  // thread's id picks out the right one.
  for (HWND w = FindWindowExW(nullptr, nullptr, POPUPMENU_CLASSW, nullptr); w;
       w = FindWindowExW(nullptr, w, POPUPMENU_CLASSW, nullptr))
    if (GetWindowThreadProcessId(w, nullptr) == menuThread.load()) window = w;
  ASSERT_NE(window, nullptr);
  COrbMenu mine(1.0f);
  // Red appears nowhere in a normal menu frame, so a frame painted on the wrong window would show
  // at once.
  mine.m_crBack = RGB(255, 0, 0);
  mine.PaintMenuFrame();  // this thread shows no menu
  Platform::Pixels pixels;
  ASSERT_TRUE(Platform::CaptureWindow(window, true, &pixels));
  EXPECT_EQ(pixels.At(2, 2), RGB(255, 255, 255)) << "the other thread's menu keeps its own frame";
  EXPECT_EQ(pixels.At(0, 0), GetSysColor(COLOR_BTNSHADOW));
  // Ends the menu's loop on the other thread. The join must follow before the locals captured by
  // reference go away, and the event is closed only after the thread can no longer set it.
  PostThreadMessageW(menuThread.load(), WM_QUIT, 0, 0);
  other.join();
  CloseHandle(drawn);
}

}  // namespace
