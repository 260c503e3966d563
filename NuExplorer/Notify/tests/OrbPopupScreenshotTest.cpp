// The notice balloon on an X display, read back from the screen once it is
// fully shown: a white body inside the screen's right edge, grey text.
#include <gtest/gtest.h>

#include "NuExplorer/Notify/OrbPopupManager.h"
#include "Platform/Gdi.h"
#include "Platform/Gdi/Capture.h"
#include "Platform/Win32/Tick.h"
#include "Platform/Window.h"
#include "Platform/Window/MessageQueue.h"
// Xlib's macros come after the drawing layer's names.
#include "Platform/X11/X11.h"
#include "Platform/X11/tests/Desktop.h"
#include "Platform/X11/tests/ScreenRead.h"

namespace {

// Runs the thread's messages until the balloon has faded in or 10 s passed.
bool PumpUntilShowing(COrbPopupControl& balloon) {
  const ULONGLONG end = GetTickCount64() + 10000;
  while (balloon.GetPopupState() != kPopupShowing) {
    MSG msg{};
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (balloon.GetPopupState() == kPopupShowing) break;
    const ULONGLONG now = GetTickCount64();
    if (now >= end) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
  }
  return true;
}

TEST(BalloonScreenshot, ABalloonOnTheXDisplay) {
  X11Test::Desktop desktop(800, 600);
  ASSERT_TRUE(desktop.ready()) << desktop.Describe();
  COrbPopupManager manager(1.0f);
  COrbPopupControl* balloon = manager.ShowPopup(u"A folder was shared with you: Plans", u"", 3, 0);
  ASSERT_NE(balloon, nullptr);
  ASSERT_TRUE(PumpUntilShowing(*balloon));
  const HWND window = balloon->GetSafeHwnd();
  RECT rect{};
  GetWindowRect(window, &rect);
  EXPECT_EQ(rect.right - rect.left, 360);
  EXPECT_EQ(rect.bottom - rect.top, 62);
  EXPECT_GE(rect.left, 0);
  EXPECT_LE(rect.right, 800) << "inside the screen";
  Platform::Pixels shot;
  ASSERT_TRUE(Platform::X11::SyncWindow(window));
  ASSERT_TRUE(X11Test::ReadScreen(desktop.display(), rect, &shot));
  EXPECT_TRUE(Platform::SavePng(shot, "notice-balloon-x11.png"));
  EXPECT_EQ(shot.At(5, 5), RGB(255, 255, 255)) << "the body";
  // The text's line, 67 pixels from the left, 23 from the top.
  int inked = 0;
  for (int y = 23; y < 39; ++y)
    for (int x = 67; x < 320; ++x) inked += shot.At(x, y) != RGB(255, 255, 255);
  EXPECT_GT(inked, 20) << "the text is drawn";
  EXPECT_EQ(shot.At(340, 50), RGB(255, 255, 255)) << "no text past its area";
  balloon->Close();
}

}  // namespace
