/*
 * Keeps one replaceable callback for the process and runs a copy of it outside the mutex, so the
 * callback may itself set or clear the hook.
 */
#include "NuExplorer/DriveService/PrivateDriveGoneHook.h"

#include <mutex>

namespace DriveService {

namespace {

std::mutex g_hookMutex;
std::function<void()> g_hook;

}  // namespace

void SetPrivateDriveGoneHook(std::function<void()> hook) {
  std::lock_guard lock(g_hookMutex);
  g_hook = std::move(hook);
}

void RunPrivateDriveGoneHook() {
  std::function<void()> hook;
  {
    std::lock_guard lock(g_hookMutex);
    hook = g_hook;
  }
  if (hook) hook();
}

}  // namespace DriveService
