#include "Platform/Win32/Tick.h"

#include <atomic>
#include <ctime>

namespace {

ULONGLONG SystemTicks() {
  timespec ts{};
  // CLOCK_BOOTTIME keeps counting while the machine sleeps, like the Windows tick.
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<ULONGLONG>(ts.tv_sec) * 1000u + static_cast<ULONGLONG>(ts.tv_nsec) / 1000000u;
}

std::atomic<Platform::TickSource> g_source{&SystemTicks};

}  // namespace

ULONGLONG GetTickCount64() { return g_source.load(std::memory_order_acquire)(); }

DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64() & 0xFFFFFFFFu); }

namespace Platform {
void SetTickSource(TickSource source) {
  g_source.store(source ? source : &SystemTicks, std::memory_order_release);
}
}  // namespace Platform
