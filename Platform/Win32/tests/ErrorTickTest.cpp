/*
 * Checks that the last error belongs to one thread, that errno values map to Win32 codes, and that
 * the 32-bit tick count wraps where the 64-bit one goes on.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "Platform/Win32/Error.h"
#include "Platform/Win32/Tick.h"

TEST(LastError, IsPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  DWORD seenByOther = 12345;
  // The other thread reads and then overwrites its value, so a leak in either direction would
  // show.
  std::thread([&] { seenByOther = GetLastError(); SetLastError(ERROR_PIPE_BUSY); }).join();
  EXPECT_EQ(seenByOther, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(LastError, ErrnoMapsToWin32Codes) {
  struct Case { int err; DWORD code; };
  const Case cases[] = {
      {ENOENT, ERROR_FILE_NOT_FOUND},   {ENOTDIR, ERROR_PATH_NOT_FOUND},
      {EACCES, ERROR_ACCESS_DENIED},    {EEXIST, ERROR_ALREADY_EXISTS},
      {ENOTEMPTY, ERROR_DIR_NOT_EMPTY}, {ENOSPC, ERROR_DISK_FULL},
      {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Platform::SetLastErrorFromErrno(c.err), c.code) << "errno " << c.err;
    EXPECT_EQ(GetLastError(), c.code);
  }
}

namespace {
ULONGLONG g_fakeTicks = 0;
ULONGLONG FakeTicks() { return g_fakeTicks; }
}  // namespace

TEST(TickCount, ThirtyTwoBitFormWraps) {
  Platform::SetTickSource(&FakeTicks);
  // The sum is 0x100000004, whose low 32 bits are 4.
  g_fakeTicks = 0xFFFFFFFFull + 5;  // 49.7 days and a little more
  EXPECT_EQ(GetTickCount64(), 0xFFFFFFFFull + 5);
  EXPECT_EQ(GetTickCount(), 4u);
  // The fake source must not stay in place for tests that run later in this process.
  Platform::SetTickSource(nullptr);
  ULONGLONG a = GetTickCount64();
  ULONGLONG b = GetTickCount64();
  EXPECT_LE(a, b);
  EXPECT_GT(a, 0u);
}
