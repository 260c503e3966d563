/*
 * Reads a file's size through the 64-bit status call, so sizes beyond 2 GiB stay exact.
 */
#include <cstdio>

#include "Platform/Win32/CrtStat.h"
#include "upgrader/SystemUtil.h"

std::int64_t GetFileSize64(const std::u16string& path) {
  struct _stat64 st {};
  if (_wstat64(path.c_str(), &st) != 0) {
    std::perror("Problem getting information");
    return -1;
  }
  return st.st_size;
}
