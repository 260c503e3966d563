#include "Platform/Win32/SystemInfo.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>

void GetSystemInfo(LPSYSTEM_INFO info) {
  if (!info) return;
  long page = ::sysconf(_SC_PAGESIZE);
  info->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096;
  cpu_set_t set;
  CPU_ZERO(&set);
  int count = ::sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 0;
  if (count <= 0) {
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    count = online > 0 ? static_cast<int>(online) : 1;
  }
  info->dwNumberOfProcessors = static_cast<DWORD>(count);
}

namespace Platform {
namespace {

std::atomic<int> g_spinners{0};

int SpinnersAllowed() {
  static const int allowed = [] {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return static_cast<int>(info.dwNumberOfProcessors) - 1;
  }();
  return allowed;
}

}  // namespace

SpinTurn::SpinTurn(int spare)
    : m_held(g_spinners.fetch_add(1, std::memory_order_relaxed) + spare < SpinnersAllowed()) {
  if (!m_held) g_spinners.fetch_sub(1, std::memory_order_relaxed);
}

SpinTurn::~SpinTurn() {
  if (m_held) g_spinners.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace Platform
