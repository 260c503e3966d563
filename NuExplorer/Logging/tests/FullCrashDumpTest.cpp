/*
 * Checks the full crash dump by calling CreateCrashDump directly, without a crash.
 * PrepareFullDumpFolder has to run first, since it creates the folder the dump goes to. The tests
 * then look at file modes, the start of the dump and the case of a missing folder.
 */
#include "NuExplorer/Logging/FullCrashDump.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "NuCommon/tests/ProductEnvironment.h"
#include "testsupport/TempDir.h"

namespace {

class FullCrashDump : public ProductEnvironment {
 protected:
  void TearDown() override {
    // The folder is a global of the program, so it is cleared to keep one test's path out of the
    // next.
    g_fullDumpFolder = CString();
    ProductEnvironment::TearDown();
  }
  std::filesystem::path DumpFolder() const { return ProductFolder() / "Dump"; }
  std::filesystem::path DumpFile() const { return DumpFolder() / "NuExplorer_Logging_tests_Crash_Full.dmp"; }
  static unsigned Mode(const std::filesystem::path& path) {
    struct stat st {};
    // Keeps the permission bits and drops the file type; a path that cannot be read gives 0, which
    // matches no expected mode.
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
};

TEST_F(FullCrashDump, AFullDumpOnlyTheUserCanRead) {
  PrepareFullDumpFolder();
  EXPECT_EQ(Mode(DumpFolder()), 0700u);
  {
    // An older dump with the wider mode 0644 shows that the new one replaces both content and
    // permissions.
    std::ofstream old(DumpFile());
    old << "an older dump";
  }
  ::chmod(DumpFile().c_str(), 0644);

  CreateCrashDump(nullptr, nullptr);
  EXPECT_EQ(Mode(DumpFile()), 0600u);
  const std::string bytes = testsupport::ReadFile(DumpFile().string());
  ASSERT_GE(bytes.size(), 32u);
  EXPECT_EQ(bytes.substr(0, 4), "MDMP");
  std::uint64_t type = 0;
  // The 64-bit flags of a minidump header start at byte 24, hence the check for 32 bytes above.
  std::memcpy(&type, bytes.data() + 24, sizeof type);
  EXPECT_EQ(type, 0x1926u);
}

TEST_F(FullCrashDump, ARemovedFolderGivesNoDump) {
  PrepareFullDumpFolder();
  std::filesystem::remove_all(DumpFolder());
  CreateCrashDump(nullptr, nullptr);
  EXPECT_FALSE(std::filesystem::exists(DumpFolder()));
}

}  // namespace
