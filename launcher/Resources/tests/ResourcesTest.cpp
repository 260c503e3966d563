// The launcher's window icon is compiled in at its big and small sizes.
#include <gtest/gtest.h>

#include "Platform/Dialog/Resources.h"
#include "Platform/Gdi.h"
#include "Platform/Gdi/Capture.h"
#include "Platform/Window/Backend.h"

namespace {

// Size 0 stands for LoadIconW, which uses the system's icon size; 16 and 32 ask LoadImageW for
// exact sizes.
TEST(LauncherResources, WindowIconLoadsBigAndSmall) {
  for (int size : {0, 16, 32}) {
    SCOPED_TRACE(size);
    HICON icon = size ? static_cast<HICON>(LoadImageW(nullptr, MAKEINTRESOURCEW(128), IMAGE_ICON, size, size, 0))
                      : LoadIconW(nullptr, MAKEINTRESOURCEW(128));
    ASSERT_NE(icon, nullptr);
    Platform::Pixels pixels;
    ASSERT_TRUE(Platform::CaptureIcon(icon, &pixels));
    const int expected = size ? size : GetSystemMetrics(SM_CXICON);
    EXPECT_EQ(pixels.width, expected);
    EXPECT_EQ(pixels.height, expected);
    // A clear corner and an opaque point inside, at (8, 5) for size 16 and (16, 10) for 32, tell a
    // real picture with transparency from a blank or solid one.
    EXPECT_EQ(pixels.AlphaAt(0, 0), 0);
    EXPECT_EQ(pixels.AlphaAt(expected / 2, expected / 3), 255);
    DestroyIcon(icon);
  }
}

}  // namespace
