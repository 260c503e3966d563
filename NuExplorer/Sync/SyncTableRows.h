// The stored sync_table rows of the children of one folder of a sync pair,
// one row per request. At the top of a pair (Nothing, empty path) they are
// the ordinary top-level items and the root row of each virtual folder but
// ShareShared; inside Share they are the ShareShared roots.
#pragma once

#include <memory>

#include "NuExplorer/Sync/FolderSyncDatabaseMediator.h"
#include "NuExplorer/Sync/SyncTable.h"
#include "OrbCommon/Generator.h"

// The connections are kept until the generator is destroyed. An error of
// the database ends the sequence (kept as the generator's Error()).
OrbCommon::Generator<SyncTableRow> GenerateSyncTableRows(std::shared_ptr<AccountConnections> db, WinPath basePath,
                                                         VirtualFolder vf, WinPath relative);
