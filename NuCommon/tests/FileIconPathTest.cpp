/*
 * Checks which icon image path a file extension gets and how the system DPI picks the scale folder
 * inside that path. The fixture points the process-wide DPI source at one global number, so a test
 * sets the number and the next lookup sees it.
 */
#include "NuCommon/FileIconPath.h"

#include <gtest/gtest.h>

#include "Platform/Shell/Display.h"

using namespace NuUtility;

namespace {

UINT g_dpi = 96;

class FileIconPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda reads g_dpi on each call, so a test can change the DPI between lookups without
    // installing a new source.
    Platform::SetSystemDpiSource([]() -> std::optional<UINT> { return g_dpi; });
  }
  void TearDown() override { Platform::SetSystemDpiSource(nullptr); }
};

TEST_F(FileIconPathTest, ExtensionsTakeTheirIconWithoutRegardToCase) {
  g_dpi = 96;
  struct Case {
    const char16_t* extension;
    const char16_t* icon;
  } cases[] = {
      {u"pdf", u"ic24_file_pdf.png"},     {u"PDF", u"ic24_file_pdf.png"},   {u"z", u"ic24_file_zip.png"},
      {u"Zip", u"ic24_file_zip.png"},     {u"gul", u"ic24_file_txt.png"},   {u"xml", u"ic24_file_gul.png"},
      {u"orbxls", u"ic24_file_txt.png"},  {u"orbdoc", u"ic24_file_orbdoc.png"},
      {u"csv", u"ic24_file_excel.png"},   {u"abc", u"ic24_file_etc.png"},   {u"", u"ic24_file_etc.png"},
      {u"jpg.", u"ic24_file_etc.png"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GetFileIconPath(c.extension), CString(u"image/KelmoDrive/100/file_icon/") + c.icon)
        << CStringA(c.extension).GetString();
}

TEST_F(FileIconPathTest, TheScaleFolderFollowsTheSystemDpi) {
  struct Case {
    UINT dpi;
    const char16_t* folder;
  } cases[] = {
      {96, u"100/"}, {120, u"150/"}, {144, u"150/"}, {168, u"200/"}, {192, u"200/"}, {240, u""},
  };
  // A DPI between two scales takes the larger one: 120 is 125 percent and lands in 150/. At 240
  // the scale folder drops out of the path altogether.
  for (const Case& c : cases) {
    g_dpi = c.dpi;
    EXPECT_EQ(GetFileIconPath(u"jpg"), CString(u"image/KelmoDrive/") + c.folder + u"file_icon/ic24_file_image.png")
        << c.dpi;
    EXPECT_EQ(GetFileIconPath(u"abc"), CString(u"image/KelmoDrive/") + c.folder + u"file_icon/ic24_file_etc.png")
        << c.dpi;
  }
}

TEST_F(FileIconPathTest, WithoutASystemDpiTheDefaultScaleHolds) {
  // With no source installed the path uses 150/, not the 100/ that 96 DPI gives.
  Platform::SetSystemDpiSource(nullptr);
  EXPECT_EQ(GetFileIconPath(u"exe"), u"image/KelmoDrive/150/file_icon/ic24_file_exe.png");
}

}  // namespace
