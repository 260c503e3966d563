// The owner-drawn pop-up menu on an X display, read back from the screen
// while its first item is highlighted.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "ControlTestSupport.h"
#include "Platform/Controls.h"
#include "Platform/Dialog/Controls.h"
#include "Platform/Gdi.h"
#include "Platform/Gdi/Capture.h"
#include "Platform/X11/X11.h"
#include "Platform/X11/tests/Desktop.h"
#include "Platform/X11/tests/ScreenRead.h"

using namespace ControlTest;

namespace {

// Opens an owner-drawn menu on an X display and compares pixels read from the screen with the
// colours its owner painted. The steps are chained by messages inside the menu's own loop: a
// posted message queues Down, the first highlighted paint posts kShot, and that reads the screen
// and queues Escape. Only then does TrackPopupMenu return, and the picture is checked.
constexpr UINT kShot = WM_APP + 7;
constexpr COLORREF kHot = RGB(200, 30, 30), kCold = RGB(30, 30, 200);

TEST(MenuScreenshot, HighlightedOwnerDrawnItemOnTheXDisplay) {
  X11Test::Desktop desktop(640, 480);
  ASSERT_TRUE(desktop.ready()) << desktop.Describe();
  Display* display = desktop.display();
  {
    Parent parent;
    HWND owner = MakeParent(parent, 200, 100);
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_OWNERDRAW, 1, nullptr);
    AppendMenuW(menu, MF_OWNERDRAW, 2, nullptr);
    Platform::Pixels shot;
    // asked keeps a repaint of the highlighted item from posting a second shot.
    bool shotTaken = false, asked = false;
    parent.handler = [&](UINT message, WPARAM, LPARAM lParam, LRESULT& result) {
      if (message == WM_MEASUREITEM) {
        auto* measure = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
        measure->itemWidth = 100;
        measure->itemHeight = 24;
        result = TRUE;
        return true;
      }
      if (message == WM_DRAWITEM) {
        const auto* draw = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        HBRUSH brush = CreateSolidBrush((draw->itemState & ODS_SELECTED) ? kHot : kCold);
        FillRect(draw->hDC, &draw->rcItem, brush);
        DeleteObject(brush);
        if (draw->itemID == 1 && (draw->itemState & ODS_SELECTED) && !asked) {
          asked = true;
          PostMessageW(owner, kShot, 0, 0);  // once this paint is done
        }
        result = TRUE;
        return true;
      }
      if (message == kShot) {
        HWND popup = FindWindowW(POPUPMENU_CLASSW, nullptr);
        RECT rect{};
        GetWindowRect(popup, &rect);
        shotTaken = Platform::X11::SyncWindow(popup) && X11Test::ReadScreen(display, rect, &shot);
        // Queued even when the reading failed, since the menu's loop must end before shotTaken can
        // be checked.
        QueueKey(VK_ESCAPE);
        return true;
      }
      return false;
    };
    PostMessageW(owner, WM_APP + 8, 0, 0);
    // The earlier handler is copied into inner before the assignment replaces it; reached by
    // reference, it would call itself without end. The message posted above waits in the queue
    // until the menu's loop runs.
    parent.handler = [inner = parent.handler](UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
      if (message == WM_APP + 8) {
        QueueKey(VK_DOWN);  // highlights the first item
        return true;
      }
      return inner(message, wParam, lParam, result);
    };
    EXPECT_TRUE(TrackPopupMenu(menu, TPM_LEFTBUTTON, 50, 40, 0, owner, nullptr));
    ASSERT_TRUE(shotTaken);
    EXPECT_TRUE(Platform::SavePng(shot, "owner-drawn-menu-x11.png"));
    // Below a border of one pixel each item is 24 high, so the middles lie at y = 13 and y = 37.
    EXPECT_EQ(shot.At(shot.width / 2, 1 + 12), kHot);
    EXPECT_EQ(shot.At(shot.width / 2, 1 + 24 + 12), kCold);
    DestroyMenu(menu);
    DestroyWindow(owner);
    Drain();
    CurrentParent() = nullptr;
  }
}

}  // namespace
