// fail_table: per account, the saved fail list, one row per failed local
// item. All operations take the account's FailTable connection; writes
// return the SQLite result code (101 on success).
#pragma once

#include <optional>

#include "NuExplorer/Sync/SyncResult.h"
#include "NuExplorer/Sync/SyncType.h"
#include "NuExplorer/Sync/VirtualFolder.h"
#include "OrbDatabase/PreparedStatement.h"
#include "OrbFileSystem/WinPath.h"

using OrbFileSystem::WinPath;

struct FailTableRow {
  SyncType syncType = SyncType::Beta;
  WinPath localBasePath;
  WinPath serverBasePrefixPath;
  VirtualFolder serverVirtualFolder = VirtualFolder::Nothing;
  WinPath serverBasePostfixPath;
  VirtualFolder localVirtualFolder = VirtualFolder::Nothing;
  WinPath relativePath;
  SyncResult failReason = SyncResult::Success;
  std::optional<bool> isDirectory;
};

namespace FailTableSql {
using SelectAll = OrbDatabase::SQLite3::PreparedStatement<
    "SELECT sync_type/*:enum*/, local_base_path/*:path*/, server_base_prefix_path/*:path*/, "
    "server_virtual_folder/*:enum*/, server_base_postfix_path/*:path*/, local_virtual_folder/*:enum*/, "
    "relative_path/*:path*/, fail_reason/*:enum*/, is_directory/*:bool?*/ FROM fail_table;">;
}  // namespace FailTableSql

using FailTableCursor = OrbDatabase::SQLite3::RowCursor<FailTableSql::SelectAll>;

namespace FailTable {

int Create(OrbDatabase::SQLite3Manager& db);
int Drop(OrbDatabase::SQLite3Manager& db);
int DeleteAll(OrbDatabase::SQLite3Manager& db);
// Inserts the row, replacing one of the same item key.
int InsertOrReplace(OrbDatabase::SQLite3Manager& db, const FailTableRow& row);
FailTableCursor SelectAll(OrbDatabase::SQLite3Manager& db);

}  // namespace FailTable

int DeleteFailTableRows(OrbDatabase::SQLite3Manager& db, const WinPath& localBasePath);

// Moves the cursor's current row into a record.
FailTableRow ReadFailTableRow(FailTableCursor& cursor);
