// The kit requests in the process, with the kit's generic call recorded.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Platform/Cbfs/CBFS.h"
#include "Platform/Text/CodePage.h"
#include "driverutils/customservice/CustomServiceRequests.h"
#include "testsupport/TempDir.h"

namespace {

// Runs the install and uninstall requests against a hook that takes the place of the kit's generic
// call. The hook appends each method number and a space to methods and keeps the first parameter
// as cab; the tests compare that record with the reply text and the return value. The hook
// captures this, so TearDown removes it before the fixture goes away.
class KitRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    Platform::Cbfs::SetGenericCallHook([this](INT method, INT, void** params) {
      methods += std::to_string(method) + " ";
      cab = static_cast<const char16_t*>(params[0]);
      return 0;
    });
  }
  void TearDown() override { Platform::Cbfs::SetGenericCallHook(nullptr); }
  std::string Request(const std::string& file) {
    return "{\"FILENAME\":\"" + file + "\",\"INSTALL_PATH\":\"\"}";
  }
  testsupport::TempDir dir{"kd-kit"};
  std::string methods;
  std::u16string cab;
};

TEST_F(KitRequest, AnInstallNeedsItsPackage) {
  // The starting text shows that the request replaces the reply even when it does nothing.
  CStringA reply = "untouched";
  EXPECT_EQ(CbfsInstallRequest(Request(dir.File("cbfs.cab")).c_str(), reply), 0);
  EXPECT_STREQ(reply.GetString(), "{\"REBOOT_REQUIRED\":0,\"RET\":0}");
  EXPECT_EQ(methods, "") << "the kit is not asked without a package";
  // A folder of that name is no package either.
  std::filesystem::create_directories(dir.File("folder.cab"));
  EXPECT_EQ(CbfsInstallRequest(Request(dir.File("folder.cab")).c_str(), reply), 0);
  EXPECT_EQ(methods, "");

  testsupport::WriteFile(dir.File("cbfs.cab"), "cab");
  // The return value is 0 with and without a package, so RET in the reply tells the two apart.
  EXPECT_EQ(CbfsInstallRequest(Request(dir.File("cbfs.cab")).c_str(), reply), 0);
  EXPECT_STREQ(reply.GetString(), "{\"REBOOT_REQUIRED\":0,\"RET\":1}");
  EXPECT_EQ(methods, "10027 ");
  EXPECT_EQ(Platform::Utf16ToUtf8(cab), dir.File("cbfs.cab"));
}

TEST_F(KitRequest, AnUninstallGoesToTheKitWithoutAPackage) {
  CStringA reply;
  EXPECT_EQ(CbfsUninstallRequest(Request(dir.File("none.cab")).c_str(), reply), 1);
  EXPECT_STREQ(reply.GetString(), "{\"REBOOT_REQUIRED\":0,\"RET\":1}");
  EXPECT_EQ(methods, "10042 ");
}

}  // namespace
