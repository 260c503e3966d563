/*
 * Keeps one set of calls under a lock. Readers get a copy, so they can use it without holding the
 * lock.
 */
#include "NuExplorer/UnitTest/MainWindowCalls.h"

#include <mutex>

namespace UnitTest {

namespace {

std::mutex g_lock;
MainWindowCalls g_calls;

}  // namespace

void SetMainWindowCalls(MainWindowCalls calls) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_calls = std::move(calls);
}

MainWindowCalls GetMainWindowCalls() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_calls;
}

}  // namespace UnitTest
