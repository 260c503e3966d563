/*
 * Records shell change notices in one process-wide queue under a single mutex. Readers get a copy,
 * so they can walk it while other threads go on adding.
 */
#include "Platform/Shell/ChangeNotify.h"

#include <deque>
#include <mutex>

namespace {
constexpr std::size_t kKept = 4096;
std::mutex g_lock;
std::deque<Platform::ShellChangeNotice> g_notices;
}  // namespace

void SHChangeNotify(LONG eventId, UINT flags, const void* item1, const void*) {
  std::u16string path;
  // The low byte of flags tells what item1 points to; for anything but a wide path the notice is
  // kept with an empty path.
  if ((flags & 0xFF) == SHCNF_PATHW && item1) path = static_cast<const char16_t*>(item1);
  std::lock_guard guard(g_lock);
  g_notices.push_back({eventId, std::move(path)});
  // Each call adds one notice, so dropping one from the front is enough to hold the limit.
  if (g_notices.size() > kKept) g_notices.pop_front();
}

namespace Platform {
std::vector<ShellChangeNotice> RecordedShellChanges() {
  std::lock_guard guard(g_lock);
  return {g_notices.begin(), g_notices.end()};
}
void ClearRecordedShellChanges() {
  std::lock_guard guard(g_lock);
  g_notices.clear();
}
}  // namespace Platform
