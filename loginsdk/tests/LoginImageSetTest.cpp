/*
 * Checks which folder of login images is chosen for a display scale and what is then loaded from
 * it. Configure fills the configuration, an image set is built on it, a folder is chosen, and the
 * getters load single images from there. Message boxes are captured, so warnings can be counted
 * and no dialog stops the run.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "loginsdk/LocalFiles.h"
#include "loginsdk/LoginImageSet.h"
#include "loginsdk/tests/ImageFixture.h"
#include "loginsdk/tests/SdkTestSupport.h"

using namespace LoginSDK;

namespace {

// GetIconInfo hands out copies of the icon's bitmaps, which the caller must delete; the icon
// itself stays with its owner. A failure gives 0 x 0.
SIZE IconSize(HICON icon) {
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return {0, 0};
  BITMAP bitmap{};
  GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  return {bitmap.bmWidth, bitmap.bmHeight};
}

int BitmapWidth(HBITMAP handle) {
  BITMAP bitmap{};
  return GetObjectW(handle, sizeof bitmap, &bitmap) == sizeof bitmap ? bitmap.bmWidth : 0;
}

class ImageSet : public ::testing::Test {
 protected:
  void Configure(bool useSysDpi, float scale, const char16_t* iconPath = u"") {
    InitBaseInfo info{};
    info.ServiceMode = 9;
    // The record holds a plain pointer, so the path is kept in a member that lives as long as the
    // test.
    info.UserDataFolder = webFolder.c_str();
    info.UseSysDpi = useSysDpi;
    info.DpiScale = scale;
    info.IconPath = iconPath;
    config.SetAppInfo(info);
  }
  sdktest::Folder web;
  std::u16string webFolder = web.Windows();
  SdkConfiguration config;
  sdktest::MessageBoxes boxes;
};

}  // namespace

// With useSysDpi the dpi argument picks the folder, or the window's DPI when it is 0, and the
// scale plays no part. Without it the folder is 96 times the scale: 1.25 gives 120 and 3.0 gives
// 288. Image widths follow: at 144 the arrow is 20 x 1.5 = 30, and at 120 the close icon is 30 x
// 1.25 = 37.5, shipped as 38.
TEST_F(ImageSet, ShippedImagesForTheScale) {
  struct Case {
    bool useSysDpi;
    float scale;
    UINT dpi;         // the argument; 0 takes the window's
    UINT displayDpi;  // the window's
    const char16_t* folder;
    int arrowWidth;
    LONG closeWidth;
  } cases[] = {
      {true, 1.0f, 144, 96, u"image_144_dpi", 30, 45},
      {true, 1.0f, 0, 192, u"image_192_dpi", 40, 60},
      {true, 2.0f, 96, 96, u"image_96_dpi", 20, 30},
      {false, 1.25f, 288, 288, u"image_120_dpi", 25, 38},  // the DPI is ignored
      {false, 3.0f, 0, 96, u"image_288_dpi", 60, 90},
  };
  sdktest::PlainWindow window;
  for (const Case& c : cases) {
    sdktest::DisplayDpi display(c.displayDpi);
    Configure(c.useSysDpi, c.scale);
    LoginImageSet set(config, GetLoginResFolder());
    set.SetFolderForDpi(window.Handle(), c.dpi);
    EXPECT_EQ(set.GetFolder(), GetLoginResFolder() + c.folder + u"\\");
    EXPECT_EQ(BitmapWidth(set.GetBackArrow()), c.arrowWidth) << sdktest::Utf8(c.folder);
    EXPECT_EQ(IconSize(set.GetClose()).cx, c.closeWidth) << sdktest::Utf8(c.folder);
    for (HICON icon : {set.GetBackAction(), set.GetMinimize(), set.GetMinimizeHover(), set.GetCloseHover(),
                       set.GetAlertPopup(), set.GetLayer()})
      EXPECT_NE(icon, nullptr) << sdktest::Utf8(c.folder);
  }
  EXPECT_TRUE(boxes.Shown().empty());
}

TEST_F(ImageSet, WindowIconFromTheIconPathOrTheShippedOne) {
  sdktest::Folder files;
  const std::u16string own = files.Windows() + u"own.png";
  ASSERT_TRUE(sdktest::WritePng(own, 7, 7, 0xFF336699u));
  HICON shipped = static_cast<HICON>(LoadImageW(
      nullptr, (GetLoginResFolder() + u"image_96_dpi\\main_zolt.ico").c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE));
  ASSERT_NE(shipped, nullptr);
  const SIZE shippedSize = IconSize(shipped);
  // The own icon is recognised by its width of 7, which proves nothing unless the shipped one
  // differs.
  ASSERT_NE(shippedSize.cx, 7);
  DestroyIcon(shipped);

  const std::u16string missing = files.Windows() + u"missing.ico";
  // An icon path that cannot be loaded falls back to the shipped icon just as an empty one does,
  // and without a warning.
  struct Case {
    const char16_t* iconPath;
    LONG width;
  } cases[] = {{own.c_str(), 7}, {u"x", shippedSize.cx}, {missing.c_str(), shippedSize.cx}, {u"", shippedSize.cx}};
  for (const Case& c : cases) {
    Configure(true, 1.0f, c.iconPath);
    LoginImageSet set(config, GetLoginResFolder());
    set.SetDefaultFolder();
    EXPECT_EQ(set.GetFolder(), GetLoginResFolder() + u"image_96_dpi\\");
    ASSERT_NE(set.GetWindowIcon(), nullptr) << sdktest::Utf8(c.iconPath);
    EXPECT_EQ(IconSize(set.GetWindowIcon()).cx, c.width) << sdktest::Utf8(c.iconPath);
  }
  EXPECT_TRUE(boxes.Shown().empty());
}

TEST_F(ImageSet, AMissingFolderWarnsOnceAndMissingFilesAreTriedAgain) {
  sdktest::Folder resources;
  Configure(true, 1.0f);
  LoginImageSet set(config, resources.Windows());
  set.SetDefaultFolder();
  ASSERT_EQ(boxes.Shown().size(), 1u);
  EXPECT_EQ(boxes.Shown()[0].first, u"Warning");
  EXPECT_EQ(boxes.Shown()[0].second,
            u"Picture resource not found!\r\nPlease check follow path\r\n" + resources.Windows() + u"image_96_dpi");
  EXPECT_EQ(set.GetWindowIcon(), nullptr);
  EXPECT_EQ(set.GetBackArrow(), nullptr);
  EXPECT_EQ(set.GetClose(), nullptr);
  EXPECT_EQ(boxes.Shown().size(), 1u);  // the getters show nothing

  // The folder and two files appear: the next calls load them.
  std::filesystem::create_directory(resources.Native("image_96_dpi"));
  const std::u16string folder = resources.Windows() + u"image_96_dpi\\";
  ASSERT_TRUE(sdktest::WritePng(folder + u"btn_windows_x.png", 12, 12, 0xFF000000u));
  ASSERT_TRUE(sdktest::WritePng(folder + u"icon_back_arrow.png", 9, 5, 0x00000000u));  // clear
  EXPECT_EQ(IconSize(set.GetClose()).cx, 12);
  HBITMAP arrow = set.GetBackArrow();
  ASSERT_NE(arrow, nullptr);
  Platform::Pixels pixels;
  ASSERT_TRUE(Platform::CaptureBitmap(arrow, &pixels));
  // Pixel (4, 2) is the middle of the 9 x 5 image.
  EXPECT_EQ(pixels.At(4, 2), RGB(255, 255, 255));  // clear pixels lie on white
  EXPECT_EQ(set.GetMinimize(), nullptr);
  EXPECT_EQ(boxes.Shown().size(), 1u);

  // Choosing a folder for a scale that has none warns again.
  set.SetFolderForDpi(nullptr, 144);
  ASSERT_EQ(boxes.Shown().size(), 2u);
  EXPECT_EQ(boxes.Shown()[1].second,
            u"Picture resource not found!\r\nPlease check follow path\r\n" + resources.Windows() + u"image_144_dpi");
  // The close icon loaded from the 96 folder is not carried over to the new one.
  EXPECT_EQ(set.GetClose(), nullptr);
}
