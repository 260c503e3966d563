/*
 * Splits a local path into the sync_table key to delete its row and those below it, and reads the
 * row of a ready key into an optional record, empty when the query finds none.
 */
#include "NuExplorer/Sync/SyncTablePaths.h"

int DeleteSyncTablePath(OrbDatabase::SQLite3Manager& db, const FileAttributesInterface& folder1,
                        const WinPath& localPath) {
  const SyncPathKey key = DecomposeSyncPath(folder1.GetDecompositor(), localPath);
  return SyncTable::Delete(db, key.basePath, key.virtualFolder, key.parentRelativePath, key.pathComponent);
}

std::optional<SyncTableRow> FindSyncTableRow(OrbDatabase::SQLite3Manager& db, const SyncPathKey& key) {
  SyncTableRowCursor cursor =
      SelectSyncTableRow(db, key.basePath, key.virtualFolder, key.parentRelativePath, key.pathComponent);
  if (!cursor.HasRow()) return std::nullopt;
  return ReadSyncTableRow(cursor);
}
