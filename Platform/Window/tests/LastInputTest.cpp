#include <gtest/gtest.h>

#include <stdlib.h>

#include "Platform/Thread/FakeClock.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/Tick.h"
#include "Platform/Window/Input.h"
#include "Platform/Window/LastInput.h"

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
  EXPECT_EQ(info.dwTime, 5007000u);

  Platform::Headless::SetLastInputTime(1234);
  clock.Advance(10);
  Platform::Input::MoveMouse({3, 4});
  ASSERT_TRUE(GetLastInputInfo(&info));
  EXPECT_EQ(info.dwTime, 1234u);
  Platform::Headless::ClearLastInputTime();
  ASSERT_TRUE(GetLastInputInfo(&info));
  EXPECT_EQ(info.dwTime, 5007010u);

  LASTINPUTINFO wrong{0, 99};
  EXPECT_FALSE(GetLastInputInfo(&wrong));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  Platform::FakeClock::Uninstall();
}

}  // namespace
