/*
 * Holds the SQL of the fail table and converts between its rows and FailTableRow. The functions
 * keep no state: each works on the caller's connection, and the writing ones return the SQLite
 * code of their statement for the caller to check. Create has to have run before rows are written
 * or read. Reading goes through the cursor from SelectAll, whose current row ReadFailTableRow
 * turns into a value.
 */
#include "NuExplorer/Sync/FailTable.h"

using namespace OrbDatabase::SQLite3;
using OrbDatabase::SQLite3Manager;

namespace {

using CreateTable = PreparedStatement<
    "CREATE TABLE IF NOT EXISTS fail_table (sync_type INTEGER NOT NULL, local_base_path TEXT NOT NULL COLLATE NOCASE, "
    "server_base_prefix_path TEXT NOT NULL COLLATE NOCASE, server_virtual_folder INTEGER NOT NULL, "
    "server_base_postfix_path TEXT NOT NULL COLLATE NOCASE, local_virtual_folder INTEGER NOT NULL, relative_path TEXT "
    "NOT NULL COLLATE NOCASE, fail_reason INTEGER NOT NULL, is_directory INTEGER, PRIMARY KEY (local_base_path, "
    "local_virtual_folder, relative_path));">;
using DropTable = PreparedStatement<"DROP TABLE IF EXISTS fail_table;">;
using DeleteEverything = PreparedStatement<"DELETE FROM fail_table;">;
using DeleteOfBase = PreparedStatement<"DELETE FROM fail_table WHERE local_base_path = ?/*:local_base_path:path*/;">;
using InsertRow = PreparedStatement<
    "INSERT OR REPLACE INTO fail_table (sync_type, local_base_path, server_base_prefix_path, server_virtual_folder, "
    "server_base_postfix_path, local_virtual_folder, relative_path, fail_reason, is_directory) VALUES "
    "(?/*:sync_type:enum*/, ?/*:local_base_path:path*/, ?/*:server_base_prefix_path:path*/, "
    "?/*:server_virtual_folder:enum*/, ?/*:server_base_postfix_path:path*/, ?/*:local_virtual_folder:enum*/, "
    "?/*:relative_path:path*/, ?/*:fail_reason:enum*/, ?/*:is_directory:bool?*/);">;

}  // namespace

namespace FailTable {

// Does nothing to a table that already exists, even if its columns differ.
int Create(SQLite3Manager& db) { return CreateTable(db).Execute(); }
// Removes the table itself, so Create must run again before the next insert; DeleteAll only
// empties it.
int Drop(SQLite3Manager& db) { return DropTable(db).Execute(); }
int DeleteAll(SQLite3Manager& db) { return DeleteEverything(db).Execute(); }

// A row is replaced as a whole when local base path, local virtual folder and relative path match.
// The path columns compare without ASCII case, so a failure for "Docs\a.txt" overwrites the one
// for "docs\A.TXT". Sync type and server paths are not part of the key.
int InsertOrReplace(SQLite3Manager& db, const FailTableRow& row) {
  return InsertRow(db).Execute(Arg<"sync_type">(row.syncType), Arg<"local_base_path">(row.localBasePath),
                               Arg<"server_base_prefix_path">(row.serverBasePrefixPath),
                               Arg<"server_virtual_folder">(row.serverVirtualFolder),
                               Arg<"server_base_postfix_path">(row.serverBasePostfixPath),
                               Arg<"local_virtual_folder">(row.localVirtualFolder),
                               Arg<"relative_path">(row.relativePath), Arg<"fail_reason">(row.failReason),
                               Arg<"is_directory">(row.isDirectory));
}

// The cursor reads through db, so the connection has to stay open as long as the cursor is in use.
FailTableCursor SelectAll(SQLite3Manager& db) { return FailTableCursor(FailTableSql::SelectAll(db)); }

}  // namespace FailTable

// Matches the whole base path, not folders below it, and ignores ASCII case through the column's
// collation: "C:\Sync" also removes rows stored under "c:\sync".
int DeleteFailTableRows(SQLite3Manager& db, const WinPath& localBasePath) {
  return DeleteOfBase(db).Execute(Arg<"local_base_path">(localBasePath));
}

// The cursor must stand on a row. The paths are moved out of it, so read each row once and then
// advance.
FailTableRow ReadFailTableRow(FailTableCursor& cursor) {
  auto& r = cursor.Current();
  FailTableRow row;
  // Enums are stored as plain numbers and cast back without a range check, so renumbering an enum
  // changes the meaning of rows already stored.
  row.syncType = static_cast<SyncType>(r.Get<"sync_type">());
  row.localBasePath = std::move(r.Get<"local_base_path">());
  row.serverBasePrefixPath = std::move(r.Get<"server_base_prefix_path">());
  row.serverVirtualFolder = static_cast<VirtualFolder>(r.Get<"server_virtual_folder">());
  row.serverBasePostfixPath = std::move(r.Get<"server_base_postfix_path">());
  row.localVirtualFolder = static_cast<VirtualFolder>(r.Get<"local_virtual_folder">());
  row.relativePath = std::move(r.Get<"relative_path">());
  row.failReason = static_cast<SyncResult>(r.Get<"fail_reason">());
  // Stays optional: the column may be NULL, unlike the others.
  row.isDirectory = r.Get<"is_directory">();
  return row;
}
