// The sync_table rows of local paths, split against the pair's local
// listing: delete a path with everything below it, find its row.
#pragma once

#include <optional>

#include "NuExplorer/Sync/FileAttributesInterface.h"
#include "NuExplorer/Sync/SyncTable.h"

// The SQLite result (101 when done).
int DeleteSyncTablePath(OrbDatabase::SQLite3Manager& db, const FileAttributesInterface& folder1,
                        const WinPath& localPath);
// The row of the key, or none.
std::optional<SyncTableRow> FindSyncTableRow(OrbDatabase::SQLite3Manager& db, const SyncPathKey& key);
