/*
 * Counts calls in a window under one mutex and, past the limit, answers false until the silence is
 * over.
 */
#include "upgrader/httpclient/CostLogLimit.h"

#include <mutex>

#include "upgrader/httpclient/HttpClock.h"

namespace {

std::mutex g_lock;
std::int64_t g_windowStart = 0;
std::int32_t g_counter = 0;
// Zero means that no silence is running.
std::int64_t g_suppressedSince = 0;

}  // namespace

std::int64_t NowMicroseconds() {
  return HttpClock::UnixSeconds() * 1000000;
}

bool ShouldLogCostWarning() {
  std::lock_guard<std::mutex> guard(g_lock);
  const std::int64_t now = NowMicroseconds();
  if (g_suppressedSince > 0) {
    if (now - g_suppressedSince < 600000000) return false;
    g_suppressedSince = 0;
    g_counter = 0;
    g_windowStart = now;
  }
  // The window starts with a call, not on a fixed grid. A call exactly 60 s after the start still
  // counts in the old window.
  if (now - g_windowStart > 60000000) {
    g_counter = 0;
    g_windowStart = now;
  }
  if (++g_counter <= 60) return true;
  g_suppressedSince = now;
  return false;
}

void ResetCostLogLimit() {
  std::lock_guard<std::mutex> guard(g_lock);
  g_windowStart = 0;
  g_counter = 0;
  g_suppressedSince = 0;
}
