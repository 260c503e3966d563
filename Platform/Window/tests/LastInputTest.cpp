/*
 * Checks which source GetLastInputInfo takes its tick from: the layer's own record of injected
 * input without a display, the idle time of an Xvfb server with one, and a tick set through
 * Platform::Headless ahead of both. Both tests install a fake clock and move it by hand, so
 * expected ticks are sums. They share the process and its DISPLAY variable, which the first test
 * unsets and the second points at the server it has started.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <optional>
#include <string>

#include "Platform/Thread/FakeClock.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/Tick.h"
#include "Platform/Window/Input.h"
#include "Platform/Window/LastInput.h"
#include "testsupport/Child.h"

namespace {

TEST(LastInput, HeadlessInputAndTheTestsOwnTime) {
  ::unsetenv("DISPLAY");  // before the first question: no display connection
  Platform::FakeClock& clock = Platform::FakeClock::Install(5000000);
  LASTINPUTINFO info{sizeof(info), 0};
  ASSERT_TRUE(GetLastInputInfo(&info));
  EXPECT_EQ(info.dwTime, 5000000u);  // present from the first question on
  clock.Advance(7000);
  ASSERT_TRUE(GetLastInputInfo(&info));
  EXPECT_EQ(info.dwTime, 5000000u);

  Platform::Input::PressKey(VK_SHIFT, true);
  Platform::Input::PressKey(VK_SHIFT, false);
  ASSERT_TRUE(GetLastInputInfo(&info));
  // The key events fell at 5000000 + 7000.
  EXPECT_EQ(info.dwTime, 5007000u);

  Platform::Headless::SetLastInputTime(1234);
  clock.Advance(10);
  Platform::Input::MoveMouse({3, 4});
  ASSERT_TRUE(GetLastInputInfo(&info));
  // The set tick wins over the mouse move at 5007010, yet the move is still recorded and shows
  // once the set tick is cleared.
  EXPECT_EQ(info.dwTime, 1234u);
  Platform::Headless::ClearLastInputTime();
  ASSERT_TRUE(GetLastInputInfo(&info));
  EXPECT_EQ(info.dwTime, 5007010u);

  // A size field of 0 does not match the structure, so the call must refuse it.
  LASTINPUTINFO wrong{0, 99};
  EXPECT_FALSE(GetLastInputInfo(&wrong));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  Platform::FakeClock::Uninstall();
}

}  // namespace

namespace {

TEST(LastInput, DisplayIdleTime) {
  testsupport::Child xvfb;
  ASSERT_TRUE(xvfb.Start({.argv = {"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "320x240x24"}}))
      << xvfb.Describe();
  // With -displayfd 1 the server prints the display number it chose on its standard output, so
  // this line also tells that it is ready.
  const std::optional<std::string> display = xvfb.NextLine();
  ASSERT_TRUE(display) << xvfb.Describe();
  ::setenv("DISPLAY", (":" + *display).c_str(), 1);

  Platform::FakeClock& clock = Platform::FakeClock::Install(5000000);
  clock.Advance(100000);
  // The display's idle time counts back from now; the layer's own record
  // would still hold the tick of the first question.
  LASTINPUTINFO info{sizeof(info), 0};
  ASSERT_TRUE(GetLastInputInfo(&info));
  EXPECT_LE(info.dwTime, GetTickCount());
  // The server counts real time, so only a bound can be checked. The layer's own record would lie
  // 100000 ms back, well outside 60000.
  EXPECT_LT(GetTickCount() - info.dwTime, 60000u);
  clock.Advance(100000);
  ASSERT_TRUE(GetLastInputInfo(&info));
  EXPECT_LT(GetTickCount() - info.dwTime, 60000u);

  Platform::Headless::SetLastInputTime(42);
  ASSERT_TRUE(GetLastInputInfo(&info));
  EXPECT_EQ(info.dwTime, 42u);
  Platform::Headless::ClearLastInputTime();

  // The display goes away: the process goes on with the layer's own input.
  xvfb.Stop();
  ASSERT_TRUE(GetLastInputInfo(&info));
  Platform::Input::PressKey(VK_SHIFT, true);
  clock.Advance(100000);
  ASSERT_TRUE(GetLastInputInfo(&info));
  // The key press was recorded before the advance, so the distance is exact again.
  EXPECT_EQ(GetTickCount() - info.dwTime, 100000u);
  Platform::FakeClock::Uninstall();
}

}  // namespace
