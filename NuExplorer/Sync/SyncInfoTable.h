// sync_info_table of the main sync database: one row per sync pair. The
// operations run on the main connection; writes return the SQLite result
// code (101 on success).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "NuExplorer/Sync/SyncType.h"
#include "NuExplorer/Sync/VirtualFolder.h"
#include "OrbCommon/FileClock.h"
#include "OrbDatabase/PreparedStatement.h"
#include "OrbFileSystem/WinPath.h"
#include "controls/OrbTheme.h"

using OrbFileSystem::WinPath;

struct SyncInfoRow {
  std::string id;
  SyncType syncType = SyncType::Beta;
  bool syncOnOff = false;
  ExplorerLanguage::Language language = ExplorerLanguage::English;
  WinPath localBasePath;
  WinPath serverBasePrefixPath;
  VirtualFolder virtualFolder = VirtualFolder::Nothing;
  WinPath serverBasePostfixPath;
  OrbCommon::FileTime lastSyncTime{};
};

#define KD_SYNC_INFO_COLUMNS                                                                                      \
  "id/*:text*/, sync_type/*:enum*/, sync_on_off/*:bool*/, language/*:enum*/, local_base_path/*:path*/, "         \
  "server_base_prefix_path/*:path*/, virtual_folder/*:enum*/, server_base_postfix_path/*:path*/, "               \
  "last_sync_time/*:filetime*/"
namespace SyncInfoSql {
using SelectOfAccount = OrbDatabase::SQLite3::PreparedStatement<
    "SELECT " KD_SYNC_INFO_COLUMNS " FROM sync_info_table WHERE id = ?/*:id:text*/ ORDER BY ROWID;">;
using SelectOfPath = OrbDatabase::SQLite3::PreparedStatement<
    "SELECT " KD_SYNC_INFO_COLUMNS
    " FROM sync_info_table WHERE id = ?/*:id:text*/ AND local_base_path = ?/*:local_base_path:path*/ ORDER BY "
    "ROWID;">;
}  // namespace SyncInfoSql
#undef KD_SYNC_INFO_COLUMNS

using SyncInfoCursor = OrbDatabase::SQLite3::RowCursor<SyncInfoSql::SelectOfAccount>;

namespace SyncInfoTable {

int Create(OrbDatabase::SQLite3Manager& db);
// Throws the wrapper's error when the column exists already.
int AddBaseFolderDeletedColumn(OrbDatabase::SQLite3Manager& db);
// Inserts the pair; a pair of this id and local base path only gets its
// switch set.
int AddOrUpdate(OrbDatabase::SQLite3Manager& db, const SyncInfoRow& row);
int UpdateSyncOnOff(OrbDatabase::SQLite3Manager& db, const std::string& id, const WinPath& localBasePath,
                    bool syncOnOff);
int UpdateLastSyncTime(OrbDatabase::SQLite3Manager& db, const std::string& id, const WinPath& localBasePath,
                       const WinPath& serverBasePrefixPath, VirtualFolder vf, const WinPath& serverBasePostfixPath,
                       OrbCommon::FileTime lastSyncTime);
std::optional<OrbCommon::FileTime> GetLastSyncTime(OrbDatabase::SQLite3Manager& db, const std::string& id,
                                                   const WinPath& localBasePath, const WinPath& serverBasePrefixPath,
                                                   VirtualFolder vf, const WinPath& serverBasePostfixPath);
std::uint64_t Count(OrbDatabase::SQLite3Manager& db);
std::optional<std::uint64_t> CountBySyncOnOff(OrbDatabase::SQLite3Manager& db, const std::string& id, bool syncOnOff);
int Delete(OrbDatabase::SQLite3Manager& db, const std::string& id, const WinPath& localBasePath);
int DeleteAccount(OrbDatabase::SQLite3Manager& db, const std::string& id);
// Drops every table of the database (SQLite's own tables but its statistics
// excepted); always 101.
int Drop(OrbDatabase::SQLite3Manager& db);

// The account's rows in ROWID order; the first row of a local base path.
SyncInfoCursor Select(OrbDatabase::SQLite3Manager& db, const std::string& id);
std::optional<SyncInfoRow> SelectByPath(OrbDatabase::SQLite3Manager& db, const std::string& id,
                                        const WinPath& localBasePath);

}  // namespace SyncInfoTable

SyncInfoRow ReadSyncInfoRow(SyncInfoCursor& cursor);
