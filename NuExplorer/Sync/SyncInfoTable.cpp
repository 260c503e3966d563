/*
 * Stores one row per synced folder pair in a SQLite table, keyed by account id and local base
 * path, with the pair's switch, server location and last sync time. Each function prepares a typed
 * statement on the caller's database, binds its arguments by name and hands back either SQLite's
 * result code or the values read. Rows read by path or through an account cursor go through one
 * conversion into SyncInfoRow. The table has to be created before the other statements can work on
 * it. Path columns compare without regard to ASCII case, so C:\Docs and c:\docs name the same
 * pair, while ids must match exactly.
 */
#include "NuExplorer/Sync/SyncInfoTable.h"

#include <stdexcept>
#include <vector>

#include "NuExplorer/Sync/SyncLog.h"

using namespace OrbDatabase::SQLite3;
using OrbDatabase::SQLite3Manager;

namespace {

using CreateTable = PreparedStatement<
    "CREATE TABLE IF NOT EXISTS sync_info_table (id TEXT NOT NULL, sync_type INTEGER NOT NULL, sync_on_off INTEGER "
    "NOT NULL, language INTEGER NOT NULL, local_base_path TEXT NOT NULL COLLATE NOCASE, server_base_prefix_path TEXT "
    "NOT NULL COLLATE NOCASE, virtual_folder INTEGER NOT NULL, server_base_postfix_path TEXT NOT NULL COLLATE NOCASE, "
    "last_sync_time DATETIME NOT NULL, base_folder_deleted INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (id, "
    "local_base_path));">;
using AddColumn =
    PreparedStatement<"ALTER TABLE sync_info_table ADD COLUMN base_folder_deleted INTEGER NOT NULL DEFAULT 0;">;
using InsertRow = PreparedStatement<
    "INSERT OR REPLACE INTO sync_info_table (id, sync_type, sync_on_off, language, local_base_path, "
    "server_base_prefix_path, virtual_folder, server_base_postfix_path, last_sync_time) VALUES (?/*:id:text*/, "
    "?/*:sync_type:enum*/, ?/*:sync_on_off:bool*/, ?/*:language:enum*/, ?/*:local_base_path:path*/, "
    "?/*:server_base_prefix_path:path*/, ?/*:virtual_folder:enum*/, ?/*:server_base_postfix_path:path*/, "
    "?/*:last_sync_time:filetime*/);">;
using UpdateSwitch = PreparedStatement<
    "UPDATE sync_info_table SET sync_on_off = ?/*:sync_on_off:bool*/ WHERE id = ?/*:id:text*/ AND local_base_path = "
    "?/*:local_base_path:path*/;">;
using UpdateTime = PreparedStatement<
    "UPDATE sync_info_table SET last_sync_time = ?/*:last_sync_time:filetime*/ WHERE id = ?/*:id:text*/ AND "
    "local_base_path = ?/*:local_base_path:path*/ AND server_base_prefix_path = ?/*:server_base_prefix_path:path*/ "
    "AND virtual_folder = ?/*:virtual_folder:enum*/ AND server_base_postfix_path = "
    "?/*:server_base_postfix_path:path*/;">;
using SelectTime = PreparedStatement<
    "SELECT last_sync_time/*:filetime*/ FROM sync_info_table WHERE id = ?/*:id:text*/ AND local_base_path = "
    "?/*:local_base_path:path*/ AND server_base_prefix_path = ?/*:server_base_prefix_path:path*/ AND virtual_folder = "
    "?/*:virtual_folder:enum*/ AND server_base_postfix_path = ?/*:server_base_postfix_path:path*/;">;
using CountAll = PreparedStatement<"SELECT COUNT(*) AS count/*:size_t*/ FROM sync_info_table;">;
using CountSwitched = PreparedStatement<
    "SELECT COUNT(*) AS count/*:size_t*/ FROM sync_info_table WHERE id = ?/*:id:text*/ AND sync_on_off = "
    "?/*:sync_on_off:bool*/;">;
using DeletePair =
    PreparedStatement<"DELETE FROM sync_info_table WHERE id = ?/*:id:text*/ AND local_base_path = "
                      "?/*:local_base_path:path*/;">;
using DeleteOfAccount = PreparedStatement<"DELETE FROM sync_info_table WHERE id = ?/*:id:text*/;">;
using TableNames = PreparedStatement<"SELECT name/*:text*/ FROM sqlite_master WHERE type = 'table';">;
using DropNamed = PreparedStatement<"DROP TABLE IF EXISTS <table_name_tag>;">;

// SQLite refuses to drop its own tables, all but the statistics tables.
bool IsReservedTable(const std::string& name) {
  // Only the name is folded to lower case, so the prefix passed in has to be lower case already.
  // The length test comes first and keeps the index inside the name.
  auto startsWith = [&](std::string_view prefix) {
    if (name.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      char c = name[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  // For example, sqlite_sequence matches the first prefix only and is reserved, while SQLITE_STAT1
  // matches both and may be dropped.
  return startsWith("sqlite_") && !startsWith("sqlite_stat");
}

// Both selects read the same columns into the same row record.
static_assert(std::is_same_v<SyncInfoSql::SelectOfAccount::Row, SyncInfoSql::SelectOfPath::Row>);

// Moves the strings and paths out of the record instead of copying them, so a record should be
// converted only once. Enum columns are cast without a range check, so a stored number outside the
// enum passes through as it is.
SyncInfoRow RowOf(SyncInfoSql::SelectOfAccount::Row& r) {
  SyncInfoRow row;
  row.id = std::move(r.Get<"id">());
  row.syncType = static_cast<SyncType>(r.Get<"sync_type">());
  row.syncOnOff = r.Get<"sync_on_off">();
  row.language = static_cast<ExplorerLanguage::Language>(r.Get<"language">());
  row.localBasePath = std::move(r.Get<"local_base_path">());
  row.serverBasePrefixPath = std::move(r.Get<"server_base_prefix_path">());
  row.virtualFolder = static_cast<VirtualFolder>(r.Get<"virtual_folder">());
  row.serverBasePostfixPath = std::move(r.Get<"server_base_postfix_path">());
  row.lastSyncTime = r.Get<"last_sync_time">();
  return row;
}

}  // namespace

namespace SyncInfoTable {

// An existing table is left as it stands, even if it lacks base_folder_deleted;
// AddBaseFolderDeletedColumn brings such a table up to date.
int Create(SQLite3Manager& db) { return CreateTable(db).Execute(); }

// SQLite has no "if not exists" for a column, so this returns an error code on a table that
// already has it, including one made new by Create. Existing rows take the default 0.
int AddBaseFolderDeletedColumn(SQLite3Manager& db) { return AddColumn(db).Execute(); }

int AddOrUpdate(SQLite3Manager& db, const SyncInfoRow& row) {
  // For a known pair only the switch is written. If the stored row is on and the caller passes off
  // with a new language and sync time, the row turns off and keeps its old language and time.
  if (SelectByPath(db, row.id, row.localBasePath)) return UpdateSyncOnOff(db, row.id, row.localBasePath, row.syncOnOff);
  return InsertRow(db).Execute(Arg<"id">(row.id), Arg<"sync_type">(row.syncType), Arg<"sync_on_off">(row.syncOnOff),
                               Arg<"language">(row.language), Arg<"local_base_path">(row.localBasePath),
                               Arg<"server_base_prefix_path">(row.serverBasePrefixPath),
                               Arg<"virtual_folder">(row.virtualFolder),
                               Arg<"server_base_postfix_path">(row.serverBasePostfixPath),
                               Arg<"last_sync_time">(row.lastSyncTime));
}

// An update that matches no row still completes normally, so the code returned does not show
// whether the pair exists.
int UpdateSyncOnOff(SQLite3Manager& db, const std::string& id, const WinPath& localBasePath, bool syncOnOff) {
  return UpdateSwitch(db).Execute(Arg<"sync_on_off">(syncOnOff), Arg<"id">(id), Arg<"local_base_path">(localBasePath));
}

// Every part of the pair must match, not just the key. A time measured against one server folder
// is therefore not stamped on a row that now points to another.
int UpdateLastSyncTime(SQLite3Manager& db, const std::string& id, const WinPath& localBasePath,
                       const WinPath& serverBasePrefixPath, VirtualFolder vf, const WinPath& serverBasePostfixPath,
                       OrbCommon::FileTime lastSyncTime) {
  return UpdateTime(db).Execute(Arg<"last_sync_time">(lastSyncTime), Arg<"id">(id),
                                Arg<"local_base_path">(localBasePath),
                                Arg<"server_base_prefix_path">(serverBasePrefixPath), Arg<"virtual_folder">(vf),
                                Arg<"server_base_postfix_path">(serverBasePostfixPath));
}

std::optional<OrbCommon::FileTime> GetLastSyncTime(SQLite3Manager& db, const std::string& id,
                                                   const WinPath& localBasePath, const WinPath& serverBasePrefixPath,
                                                   VirtualFolder vf, const WinPath& serverBasePostfixPath) {
  auto row = SelectTime(db).QueryOne(Arg<"id">(id), Arg<"local_base_path">(localBasePath),
                                     Arg<"server_base_prefix_path">(serverBasePrefixPath), Arg<"virtual_folder">(vf),
                                     Arg<"server_base_postfix_path">(serverBasePostfixPath));
  // No value means that no row has exactly this combination of local and server paths, which
  // differs from a stored time of zero.
  if (!row) return std::nullopt;
  return row->Get<"last_sync_time">();
}

std::uint64_t Count(SQLite3Manager& db) {
  auto row = CountAll(db).QueryOne();
  // COUNT yields a row even for an empty table, so the fallback 0 covers only a query that gave no
  // row.
  return row ? row->Get<"count">() : 0;
}

// Unlike Count, this keeps a query without a result (no value) apart from an account with no
// matching pairs (0).
std::optional<std::uint64_t> CountBySyncOnOff(SQLite3Manager& db, const std::string& id, bool syncOnOff) {
  auto row = CountSwitched(db).QueryOne(Arg<"id">(id), Arg<"sync_on_off">(syncOnOff));
  if (!row) return std::nullopt;
  return row->Get<"count">();
}

int Delete(SQLite3Manager& db, const std::string& id, const WinPath& localBasePath) {
  return DeletePair(db).Execute(Arg<"id">(id), Arg<"local_base_path">(localBasePath));
}

int DeleteAccount(SQLite3Manager& db, const std::string& id) { return DeleteOfAccount(db).Execute(Arg<"id">(id)); }

// Drops every table in the database that SQLite lets go, not just sync_info_table.
int Drop(SQLite3Manager& db) {
  std::vector<std::string> names;
  {
    // The names are collected first and the cursor is closed at the end of this block, because
    // SQLite refuses to drop a table while a select on the same connection is still open.
    RowCursor<TableNames> cursor{TableNames(db)};
    for (; cursor.HasRow(); cursor.Next()) names.push_back(std::move(cursor.Current().Get<"name">()));
  }
  for (const std::string& name : names) {
    if (IsReservedTable(name)) continue;
    // A table name cannot be bound as a parameter, so it is quoted and put into the statement
    // text. The optional lets the fragment outlive the try block.
    std::optional<SqlFragment> quoted;
    try {
      quoted = SqlFragment::QuotedIdentifier(name);
    } catch (const std::invalid_argument&) {
      SyncLogger().Error("Table name with NUL left in place");
      continue;
    }
    const int code = DropNamed(db, "<table_name_tag>", *quoted).Execute();
    // 101 is SQLITE_DONE. Any other code is logged and the loop goes on, so one refused table does
    // not keep the rest from being dropped.
    if (code != 101) SyncLogger().Error("SQLITE Error {}: {}", code, OrbDatabase::ErrorText(code));
  }
  // Returned whatever happened to the single tables; skipped names and failed drops show only in
  // the log.
  return 101;
}

// The cursor covers all pairs of the account, switched on or off; ReadSyncInfoRow turns its
// current row into a SyncInfoRow.
SyncInfoCursor Select(SQLite3Manager& db, const std::string& id) {
  return SyncInfoCursor(SyncInfoSql::SelectOfAccount(db), Arg<"id">(id));
}

// The two arguments form the primary key, so at most one row can match.
std::optional<SyncInfoRow> SelectByPath(SQLite3Manager& db, const std::string& id, const WinPath& localBasePath) {
  auto row = SyncInfoSql::SelectOfPath(db).QueryOne(Arg<"id">(id), Arg<"local_base_path">(localBasePath));
  if (!row) return std::nullopt;
  return RowOf(*row);
}

}  // namespace SyncInfoTable

// Call it only while the cursor has a row, and once per position, since the conversion moves the
// strings out of the current record.
SyncInfoRow ReadSyncInfoRow(SyncInfoCursor& cursor) { return RowOf(cursor.Current()); }
