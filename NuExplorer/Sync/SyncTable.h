// sync_table: per account, every file and folder brought into step between
// a local folder and a server folder, with its attributes at the last sync.
// All operations take the account's SyncTable connection; writes return the
// SQLite result code (101 on success).
#pragma once

#include <tuple>

#include "NuExplorer/Sync/VirtualFolder.h"
#include "OrbCommon/FileClock.h"
#include "OrbDatabase/PreparedStatement.h"
#include "OrbFileSystem/WinPath.h"

using OrbFileSystem::WinPath;

struct SyncTableRow {
  WinPath localBasePath;
  VirtualFolder virtualFolder = VirtualFolder::Nothing;
  WinPath localParentRelativePath;
  WinPath pathComponent;
  bool isDirectory = false;
  std::uint64_t fileSize = 0;
  OrbCommon::FileTime creationTime{};
  OrbCommon::FileTime lastWriteTime{};
  OrbCommon::FileTime lastAccessTime{};
};

// (base path, virtual folder, parent path, component).
using SyncTableKey = std::tuple<WinPath, VirtualFolder, WinPath, WinPath>;

#define KD_SYNC_TABLE_COLUMNS                                                                                   \
  "local_base_path/*:path*/, virtual_folder/*:enum*/, local_parent_relative_path/*:path*/, "                  \
  "path_component/*:path*/, is_directory/*:bool*/, file_size/*:size_t*/, creation_time/*:filetime*/, "       \
  "last_write_time/*:filetime*/, last_access_time/*:filetime*/"

namespace SyncTableSql {
using namespace OrbDatabase::SQLite3;
using SelectRowsOfFolder = PreparedStatement<"SELECT " KD_SYNC_TABLE_COLUMNS
                                             " FROM sync_table WHERE local_base_path = ?/*:local_base_path:path*/"
                                             " AND virtual_folder = ?/*:virtual_folder:enum*/;">;
using SelectChildren = PreparedStatement<"SELECT " KD_SYNC_TABLE_COLUMNS
                                         " FROM sync_table WHERE local_base_path = ?/*:local_base_path:path*/"
                                         " AND virtual_folder = ?/*:virtual_folder:enum*/"
                                         " AND local_parent_relative_path = ?/*:local_parent_relative_path:path*/;">;
using SelectRowsOfParent = PreparedStatement<"SELECT " KD_SYNC_TABLE_COLUMNS
                                             " FROM sync_table WHERE local_base_path = ?/*:local_base_path:path*/"
                                             " AND local_parent_relative_path = "
                                             "?/*:local_parent_relative_path:path*/;">;
using SelectRow = PreparedStatement<"SELECT " KD_SYNC_TABLE_COLUMNS
                                    " FROM sync_table WHERE local_base_path = ?/*:local_base_path:path*/"
                                    " AND virtual_folder = ?/*:virtual_folder:enum*/"
                                    " AND local_parent_relative_path = ?/*:local_parent_relative_path:path*/"
                                    " AND path_component = ?/*:path_component:path*/;">;
}  // namespace SyncTableSql

#undef KD_SYNC_TABLE_COLUMNS

using SyncTableRowsOfFolderCursor = OrbDatabase::SQLite3::RowCursor<SyncTableSql::SelectRowsOfFolder>;
using SyncTableChildrenCursor = OrbDatabase::SQLite3::RowCursor<SyncTableSql::SelectChildren>;
using SyncTableRowsOfParentCursor = OrbDatabase::SQLite3::RowCursor<SyncTableSql::SelectRowsOfParent>;
using SyncTableRowCursor = OrbDatabase::SQLite3::RowCursor<SyncTableSql::SelectRow>;

namespace SyncTable {

// The table and its parent_path_index; a failure is logged.
int Create(OrbDatabase::SQLite3Manager& db);
int Drop(OrbDatabase::SQLite3Manager& db);
int DeleteAll(OrbDatabase::SQLite3Manager& db);
// The row of the key and every row below the item.
int Delete(OrbDatabase::SQLite3Manager& db, const WinPath& basePath, VirtualFolder vf, const WinPath& parent,
           const WinPath& component);
// Moves the row of the old key and every row below it to the new key; a
// destination that differs in more than letter case is cleared first.
int Rename(OrbDatabase::SQLite3Manager& db, const SyncTableKey& from, const SyncTableKey& to);

}  // namespace SyncTable

int DeleteSyncTableRows(OrbDatabase::SQLite3Manager& db, const WinPath& basePath);
int InsertSyncTableRow(OrbDatabase::SQLite3Manager& db, const WinPath& basePath, VirtualFolder vf,
                       const WinPath& parent, const WinPath& component, bool isDirectory, std::uint64_t fileSize,
                       OrbCommon::FileTime creationTime, OrbCommon::FileTime lastWriteTime,
                       OrbCommon::FileTime lastAccessTime);
int InsertSyncTableRow(OrbDatabase::SQLite3Manager& db, const SyncTableRow& row);
int DeleteSyncTableRow(OrbDatabase::SQLite3Manager& db, const WinPath& basePath, VirtualFolder vf,
                       const WinPath& parent, const WinPath& component);

// Rows of one base path and virtual folder, at any depth.
SyncTableRowsOfFolderCursor SelectSyncTableRowsOfFolder(OrbDatabase::SQLite3Manager& db, const WinPath& basePath,
                                                        VirtualFolder vf);
// Rows of one parent folder.
SyncTableChildrenCursor SelectSyncTableChildren(OrbDatabase::SQLite3Manager& db, const WinPath& basePath,
                                                VirtualFolder vf, const WinPath& parent);
// Rows of one parent path in every virtual folder.
SyncTableRowsOfParentCursor SelectSyncTableRowsOfParent(OrbDatabase::SQLite3Manager& db, const WinPath& basePath,
                                                        const WinPath& parent);
// The row of one full key (0 or 1 row).
SyncTableRowCursor SelectSyncTableRow(OrbDatabase::SQLite3Manager& db, const WinPath& basePath, VirtualFolder vf,
                                      const WinPath& parent, const WinPath& component);

// Moves the cursor's current row into a record.
template <class Cursor>
SyncTableRow ReadSyncTableRow(Cursor& cursor) {
  auto& r = cursor.Current();
  SyncTableRow row;
  row.localBasePath = std::move(r.template Get<"local_base_path">());
  row.virtualFolder = static_cast<VirtualFolder>(r.template Get<"virtual_folder">());
  row.localParentRelativePath = std::move(r.template Get<"local_parent_relative_path">());
  row.pathComponent = std::move(r.template Get<"path_component">());
  row.isDirectory = r.template Get<"is_directory">();
  row.fileSize = r.template Get<"file_size">();
  row.creationTime = r.template Get<"creation_time">();
  row.lastWriteTime = r.template Get<"last_write_time">();
  row.lastAccessTime = r.template Get<"last_access_time">();
  return row;
}

// The item path of a row: the parent joined with the component by one
// backslash, or the component alone when the parent is empty.
WinPath SyncItemPath(const WinPath& parent, const WinPath& component);
// The LIKE pattern of everything below an item path (the path matched
// literally, then a backslash and any rest), escaped with '|'.
std::string SubtreeLikePattern(const WinPath& itemPath);
