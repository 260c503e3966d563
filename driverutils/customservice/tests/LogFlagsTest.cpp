// The log settings' cache, in this process.
#include <gtest/gtest.h>

#include "Platform/Win32/PathMap.h"
#include "driverutils/customservice/CustomServiceLog.h"
#include "testsupport/TempDir.h"

namespace {

// Checks the value made from FILE and VIEW and when it is cached: Y with N gives 1, N with Y gives
// 2, a missing file gives 0, and Y with y gives -1. A -1 is not kept, while 1 outlives a change of
// the file until ForgetLogOutputFlags is called. The cache is shared by the process, so the test
// clears it first and last.
TEST(LogOutputFlags, AnUnknownPairTurnsEverythingOnAndIsReadAgain) {
  testsupport::TempDir dir("kd-custom-flags");
  const std::string ini = dir.File("Application.ini");
  const CString path(Platform::FromNativePath(ini).c_str());
  auto write = [&](const char* file, const char* view) {
    testsupport::WriteFile(ini, std::string("[LOG]\r\nFILE=") + file + "\r\nVIEW=" + view + "\r\n");
  };
  CustomServiceDetails::ForgetLogOutputFlags();
  write("Y", "y");
  EXPECT_EQ(ReadLogOutputFlags(path), -1);
  write("Y", "N");
  EXPECT_EQ(ReadLogOutputFlags(path), 1) << "read again after -1";
  write("N", "Y");
  EXPECT_EQ(ReadLogOutputFlags(path), 1) << "kept once known";
  CustomServiceDetails::ForgetLogOutputFlags();
  EXPECT_EQ(ReadLogOutputFlags(path), 2);
  CustomServiceDetails::ForgetLogOutputFlags();
  EXPECT_EQ(ReadLogOutputFlags(CString(Platform::FromNativePath(dir.File("none.ini")).c_str())), 0);
  CustomServiceDetails::ForgetLogOutputFlags();
}

}  // namespace
