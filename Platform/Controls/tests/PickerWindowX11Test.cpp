// The layer's picker window on a virtual X display, driven by keys and a
// click that the display itself delivers (XTest), and read back from it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "ControlTestSupport.h"
#include "Platform/Controls.h"
#include "Platform/Gdi.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/X11/tests/ScreenRead.h"
#include "testsupport/TempDir.h"
#include "testsupport/VirtualDisplay.h"

using namespace ControlTest;

namespace {

TEST(PickerWindowX11, ChosenWithTheDisplaysKeysAndClick) {
  testsupport::TempDir dir{"kd-pickerx11"};
  std::filesystem::create_directories(dir.File("root/alpha/inner"));
  std::filesystem::create_directories(dir.File("root/beta"));
  testsupport::VirtualDisplay server(640, 480);
  ASSERT_TRUE(server.started()) << server.Describe();
  ASSERT_TRUE(Platform::X11::Install(server.Name()));
  Display* display = XOpenDisplay(server.Name().c_str());
  ASSERT_NE(display, nullptr);
  Platform::UsePickerWindow(true);
  {
    Parent parent;
    HWND owner = MakeParent(parent, 640, 480);  // the picker is centred over it, on the screen
    Platform::Pixels shot;
    std::string title;  // the folder shown above the list
    std::thread driver;
    // Once the picker is up, another thread reads it from the screen and
    // drives it through the display: the window's thread keeps running its
    // loop meanwhile, as the display's events may wait for it.
    parent.handler = [&](UINT message, WPARAM, LPARAM, LRESULT&) {
      if (message != WM_APP + 12) return false;
      HWND dialog = FindWindowExW(nullptr, nullptr, u"#32770", nullptr);
      RedrawWindow(dialog, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
      driver = std::thread([&, dialog] {
        EXPECT_TRUE(X11Test::ReadWindow(display, dialog, &shot));
        title = Platform::Utf16ToUtf8(TextOf(GetDlgItem(dialog, 100)));
        XSetInputFocus(display, Platform::X11::NativeWindow(dialog), RevertToParent, CurrentTime);
        auto key = [&](KeySym symbol) {
          XTestFakeKeyEvent(display, XKeysymToKeycode(display, symbol), True, CurrentTime);
          XTestFakeKeyEvent(display, XKeysymToKeycode(display, symbol), False, CurrentTime);
        };
        // "alpha" opened from the list, then "inner" selected and OK clicked.
        for (KeySym symbol : {XK_Down, XK_Down, XK_Return, XK_Down, XK_Down}) key(symbol);
        RECT ok{};
        GetWindowRect(GetDlgItem(dialog, IDOK), &ok);
        XTestFakeMotionEvent(display, DefaultScreen(display), (ok.left + ok.right) / 2, (ok.top + ok.bottom) / 2,
                             CurrentTime);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        key(XK_Escape);  // a window still open is cancelled
        XSync(display, False);
      });
      return true;
    };
    PostMessageW(owner, WM_APP + 12, 0, 0);
    Platform::PickerRequest request;
    request.initialFolder = Platform::FromNativePath(dir.File("root"));
    request.owner = owner;
    const std::optional<std::u16string> chosen = Platform::RunPicker(request, nullptr);
    if (driver.joinable()) driver.join();
    EXPECT_EQ(chosen, std::optional<std::u16string>(Platform::FromNativePath(dir.File("root/alpha/inner"))));
    // The window showed something other than its face colour: the list and its rows.
    ASSERT_GT(shot.width, 0);
    EXPECT_TRUE(Platform::SavePng(shot, "picker-window-x11.png"));
    int white = 0;
    for (int y = 0; y < shot.height; ++y)
      for (int x = 0; x < shot.width; ++x) white += shot.At(x, y) == GetSysColor(COLOR_WINDOW);
    EXPECT_GT(white, shot.width * shot.height / 4) << "the list's background";
    EXPECT_EQ(title, dir.File("root")) << "the folder in the system's form";
    DestroyWindow(owner);
    Drain();
    CurrentParent() = nullptr;
  }
  Platform::UsePickerWindow(false);
  XCloseDisplay(display);
  Platform::X11::Uninstall();
}

}  // namespace
