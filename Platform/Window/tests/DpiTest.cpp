// The DPI of a window follows the display's; a dead handle has none.
#include <gtest/gtest.h>

#include "Platform/Window.h"
#include "Platform/Window/Dpi.h"
#include "Platform/Window/Headless.h"
#include "WindowTestSupport.h"

TEST(WindowDpi, FollowsTheDisplayAndIsZeroForNoWindow) {
  WindowTest::Recorder recorder;
  HWND window = WindowTest::MakeWindow();
  EXPECT_EQ(GetDpiForWindow(window), 96u);
  Platform::Headless::SetDpi(144);
  EXPECT_EQ(GetDpiForWindow(window), 144u);
  Platform::Headless::SetDpi(96);
  DestroyWindow(window);
  EXPECT_EQ(GetDpiForWindow(window), 0u);
  EXPECT_EQ(GetDpiForWindow(nullptr), 0u);
}
