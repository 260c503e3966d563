/*
 * Checks text lookup by number against a language module that the tests write as a file of
 * number=text lines. Loading sets two process-wide globals, the module handle and its path, and
 * later lookups work on that handle; the fixture clears both after each test so that no module
 * carries over. Errors are judged by the captured legacy log lines. The last test covers
 * process-wide texts that need no module.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "LegacyLogCapture.h"
#include "OrbCommon/ResourceString.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Win32/ResourceModule.h"
#include "testsupport/TempDir.h"

using namespace OrbCommon;
using Line = LegacyLogCapture::Line;

namespace {
class ResourceStrings : public ::testing::Test {
 protected:
  void SetUp() override {
    m_tempDir = std::make_unique<testsupport::TempDir>("kd-res");
    ASSERT_FALSE(m_tempDir->Path().empty());
    root_ = m_tempDir->Path();
  }
  void TearDown() override {
    // Both globals outlive the test, so a handle or path left here would be seen by the next one.
    if (g_hResource) FreeLibrary(g_hResource);
    g_hResource = nullptr;
    g_strResourcePath.Empty();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // Creates no directories: for a name in a missing directory the stream fails to open, the text
  // is dropped without an error and the path comes back all the same. The failed load below
  // depends on that.
  CString Write(const std::string& name, const std::string& text) const {
    std::ofstream(root_ + "/" + name, std::ios::binary) << text;
    return CString(Platform::FromNativePath(root_ + "/" + name));
  }
  std::unique_ptr<testsupport::TempDir> m_tempDir;
  std::string root_;
};
}  // namespace

TEST_F(ResourceStrings, TextsOfTheLanguageModule) {
  LegacyLogCapture log({u"Error"});
  // 1500 characters exceed what a lookup returns: the text comes back cut to its first 1023, and
  // no error is logged for the cut.
  std::string longText(1500, 'x');
  CString path = Write("KelmoDrive_en.txt", "100=Sign in\n101=\n102=" + longText + "\n");
  LoadResourceModule(path);
  ASSERT_NE(g_hResource, nullptr);
  EXPECT_EQ(g_strResourcePath, path);
  EXPECT_EQ(GetResourceString(100), CString(u"Sign in"));
  EXPECT_EQ(GetResourceString(102), CString(std::u16string(1023, u'x')));
  EXPECT_TRUE(LegacyLogCapture::Take().empty());

  EXPECT_EQ(GetResourceString(101), CString());  // an empty text counts as missing
  EXPECT_EQ(GetResourceString(999), CString());
  EXPECT_EQ(LegacyLogCapture::Take(),
            (std::vector<Line>{{u"Error", u"GetResourceString: ResourceID:101, ErrorCode:1814"},
                               {u"Error", u"GetResourceString: ResourceID:999, ErrorCode:1814"}}));
  EXPECT_EQ(GetResourceStringOr(999, u"\uB85C\uADF8\uC778"), CString(u"\uB85C\uADF8\uC778"));
  EXPECT_EQ(GetResourceStringOr(100, u"default"), CString(u"Sign in"));
}

TEST_F(ResourceStrings, WithoutAModuleEveryTextIsEmpty) {
  LegacyLogCapture log({u"Error"});
  CString path = Write("missing-dir/none.txt", "");
  LoadResourceModule(path);
  EXPECT_EQ(g_hResource, nullptr);
  EXPECT_EQ(g_strResourcePath, path);  // kept also on failure
  EXPECT_EQ(GetResourceString(100), CString());
  EXPECT_EQ(GetResourceStringOr(100, u"fallback"), CString(u"fallback"));
  // One line comes from the load and one from each of the two lookups, so the variant with a
  // default goes through the same check.
  EXPECT_EQ(LegacyLogCapture::Take(),
            (std::vector<Line>{{u"Error", u"LoadLibrary fails: ResourcePath: " + path.Str() + u", ErrorCode:126"},
                               {u"Error", u"g_hResource is NULL."},
                               {u"Error", u"g_hResource is NULL."}}));
}

TEST(ProcessTexts, ArchitectureNamesAndSharedTexts) {
  EXPECT_EQ(GetArchModuleFileName(u"KelmoDriveLauncher", u"exe"), CString(u"KelmoDriveLauncher_x64_MT.exe"));
  EXPECT_EQ(GetArchModuleFileName(u"OrbCommon", u"dll"), CString(u"OrbCommon_x64_MT.dll"));
  // Expects that nothing earlier in this process has set the address.
  EXPECT_EQ(GetLokiBaseUrl(), CString());
  SetLokiBaseUrl(u"https://loki.example.test");
  EXPECT_EQ(GetLokiBaseUrl(), CString(u"https://loki.example.test"));
  SetReporterPath(u"C:\\opt\\kelmo\\..\\OrbCommon\\OrbReporter_x64.exe");
  EXPECT_EQ(GetReporterPath(), CString(u"C:\\opt\\kelmo\\..\\OrbCommon\\OrbReporter_x64.exe"));
  EXPECT_EQ(GetTesselBaseUrl(), CString());
}
