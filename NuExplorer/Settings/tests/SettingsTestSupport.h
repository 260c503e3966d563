// The settings tests' surroundings: a home of their own with the XDG folders
// and the machine registry inside it, a fixed disk behind the device
// identifier, and the records of the program-wide log sinks.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "NuCommon/ProductFolders.h"
#include "OrbCommon/DeviceIdentity.h"
#include "OrbLibrary/Source/OrbLog/tests/Capture.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/TempDir.h"

namespace settings_test {

class FixedDisk final : public OrbCommon::IDiskDriveSource {
 public:
  UINT32 GetPhysicalDriveNumber(CString) override { return 0; }
  DISK_DRIVE_INFO GetDiskDriveInfo(UINT32 index) override {
    DISK_DRIVE_INFO info;
    if (index != 0) return info;
    info.Index = 0;
    info.Model = u"KD Test Disk";
    info.SerialNumber = u"SN-0001";
    return info;
  }
};

// The per-user folders are read once per process: one home for the whole run.
class HomeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir = std::make_unique<testsupport::TempDir>("kd-settings");
    for (const char* sub : {"home", "config", "data", "machine"})
      std::filesystem::create_directories(dir->Path() + "/" + sub);
    setenv("HOME", (dir->Path() + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir->Path() + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir->Path() + "/data").c_str(), 1);
    unsetenv("http_proxy");
    unsetenv("https_proxy");
    unsetenv("HTTP_PROXY");
    unsetenv("HTTPS_PROXY");
    unsetenv("no_proxy");
    Platform::SetRegistryMachineRoot(dir->Path() + "/machine");
    OrbCommon::SetDiskDriveSource(&disk);
  }
  void TearDown() override {
    OrbCommon::SetDiskDriveSource(nullptr);
    Platform::SetRegistryMachineRoot("");
    dir.reset();
  }

  std::unique_ptr<testsupport::TempDir> dir;
  FixedDisk disk;
};

inline HomeEnvironment* const g_home =
    static_cast<HomeEnvironment*>(::testing::AddGlobalTestEnvironment(new HomeEnvironment));

inline std::string U8(const CString& s) {
  return Platform::Utf16ToUtf8(std::u16string_view(s.GetString(), static_cast<std::size_t>(s.GetLength())));
}

// "<Accounts>\<name>" and its native form.
inline CString AccountsPath(const std::u16string& name) {
  return CString(NuUtility::GetAppDataAccountsDir() + u"\\" + name);
}
inline std::string Native(const CString& path) {
  std::string native;
  Platform::ToNativePath(path.Str(), native);
  return native;
}

using LogCapture = ProgramLogCapture;

}  // namespace settings_test
