/*
 * Keeps the DPI source in an atomic pointer, so it can be set while other threads ask.
 */
#include "Platform/Shell/Display.h"

#include <atomic>

namespace Platform {

namespace {
std::atomic<SystemDpiSource> g_dpiSource{nullptr};
}

void SetSystemDpiSource(SystemDpiSource source) { g_dpiSource = source; }

std::optional<UINT> GetSystemDpi() {
  // Loaded once, so the pointer tested is the one called even if the source changes meanwhile.
  SystemDpiSource source = g_dpiSource.load();
  if (!source) return std::nullopt;
  return source();
}

}  // namespace Platform
