// The menu item's icon is one 24 x 24 image, loaded at 16 pixels times the
// display scale.
#include <gtest/gtest.h>

#include "Platform/Dialog/Resources.h"
#include "Platform/Gdi.h"
#include "Platform/Gdi/Capture.h"

namespace {

TEST(ContextMenuResources, MenuIconLoadsAtEveryDisplayScale) {
  for (double scale : {1.0, 1.25, 1.5, 2.0}) {
    // The four scales give 16, 20, 24 and 32 pixels, so the single image is both shrunk and
    // enlarged.
    const int size = static_cast<int>(16 * scale);
    SCOPED_TRACE(size);
    HICON icon =
        static_cast<HICON>(LoadImageW(nullptr, MAKEINTRESOURCEW(218), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
    ASSERT_NE(icon, nullptr);
    Platform::Pixels pixels;
    ASSERT_TRUE(Platform::CaptureIcon(icon, &pixels));
    EXPECT_EQ(pixels.width, size);
    EXPECT_EQ(pixels.height, size);
    // The corner must stay transparent and a point inside the drawing opaque, at size 20 the pixel
    // (10, 6); a lost alpha channel would fail one of the two.
    EXPECT_EQ(pixels.AlphaAt(0, 0), 0);
    EXPECT_EQ(pixels.AlphaAt(size / 2, size / 3), 255);
    DestroyIcon(icon);
  }
}

TEST(ContextMenuResources, TheImageIsTwentyFourPixelsSquare) {
  // Size 0 without LR_DEFAULTSIZE loads the image at its own size.
  HICON icon = static_cast<HICON>(LoadImageW(nullptr, MAKEINTRESOURCEW(218), IMAGE_ICON, 0, 0, 0));
  ASSERT_NE(icon, nullptr);
  Platform::Pixels pixels;
  ASSERT_TRUE(Platform::CaptureIcon(icon, &pixels));
  EXPECT_EQ(pixels.width, 24);
  EXPECT_EQ(pixels.height, 24);
  DestroyIcon(icon);
}

}  // namespace
