/*
 * Keeps one process-wide maker behind a lock and calls it to create handlers.
 */
#include "NuExplorer/KelmoDrive/UIInterfaces/SyncSettingHandler.h"

#include <mutex>

namespace {

std::mutex g_makerLock;
SyncSettingHandlerMaker g_maker;

}  // namespace

void SetSyncSettingHandlerMaker(SyncSettingHandlerMaker maker) {
  std::lock_guard guard(g_makerLock);
  g_maker = std::move(maker);
}

std::unique_ptr<ISyncSettingHandler> MakeSyncSettingHandler() {
  SyncSettingHandlerMaker maker;
  {
    // The lock covers just the copy; the maker runs outside it and may itself replace the maker
    // without deadlock.
    std::lock_guard guard(g_makerLock);
    maker = g_maker;
  }
  return maker ? maker() : nullptr;
}
