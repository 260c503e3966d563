// What UM_SYNC_ROOT_GONE carries: the pair whose server root went.
#pragma once

#include <string>

#include "NuExplorer/Sync/SyncType.h"
#include "OrbFileSystem/WinPath.h"

struct SyncRootGoneRecord {
  OrbFileSystem::WinPath serverRoot;
  OrbFileSystem::WinPath localRoot;
  SyncType syncType = SyncType::Beta;
  std::string accountId;
  // What the main window tells the user-interface program (empty: "syncStop").
  std::string reason;
};
