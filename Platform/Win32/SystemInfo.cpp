/*
 * Reports page size and processor count, with fallbacks that keep both above zero.
 */
#include "Platform/Win32/SystemInfo.h"

#include <sched.h>
#include <unistd.h>

void GetSystemInfo(LPSYSTEM_INFO info) {
  if (!info) return;
  long page = ::sysconf(_SC_PAGESIZE);
  info->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096;
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts the processors in this process's affinity mask; the online count serves only if that
  // fails.
  int count = ::sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 0;
  if (count <= 0) {
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    count = online > 0 ? static_cast<int>(online) : 1;
  }
  info->dwNumberOfProcessors = static_cast<DWORD>(count);
}
