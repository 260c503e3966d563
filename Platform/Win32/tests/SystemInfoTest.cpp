/*
 * Checks that GetSystemInfo reports a processor and a power-of-two page size.
 */
#include <gtest/gtest.h>

#include "Platform/Win32/SystemInfo.h"

TEST(SystemInfo, ProcessorsAndPageSize) {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  EXPECT_GE(info.dwNumberOfProcessors, 1u);
  EXPECT_GE(info.dwPageSize, 4096u);
  EXPECT_EQ(info.dwPageSize & (info.dwPageSize - 1), 0u);
}
