/*
 * Opens the main file and the account files of the sync database, brings their tables to the
 * current generation and hands out the connections. The constructor upgrades the main file first,
 * because CreateSyncTables measures an account file against the main file's version and reads the
 * account's pairs from there. An account file is migrated or reset, given its tables and journal,
 * and only then entered in the registry. Callers get shared entries, so m_registryMutex guards
 * just the two maps and not the work done over a connection.
 */
#include "NuExplorer/Sync/FolderSyncDatabaseMediator.h"

#include <exception>
#include <mutex>
#include <vector>

#include "NuExplorer/Sync/DownloadJournal.h"
#include "NuExplorer/Sync/FailTable.h"
#include "NuExplorer/Sync/PathDecompositor.h"
#include "NuExplorer/Sync/SyncLog.h"
#include "NuExplorer/Sync/SyncPathRules.h"
#include "NuExplorer/Sync/SyncTable.h"
#include "OrbDatabase/UserVersion.h"
#include "OrbFileSystem/OrbFileSystem.h"
#include "Platform/Win32/FileTime.h"

using namespace OrbDatabase::SQLite3;
using OrbDatabase::GetUserVersion;
using OrbDatabase::SetUserVersion;
using OrbDatabase::SQLite3Manager;

namespace {

using Begin = PreparedStatement<"BEGIN;">;
using Commit = PreparedStatement<"COMMIT;">;
using Rollback = PreparedStatement<"ROLLBACK;">;
// Every transfer writes a row: with a write-ahead log a commit needs no
// flush of its own, and the file stays whole after a crash (only the last
// commits may be lost; the next comparison finds their items again).
using Wal = PreparedStatement<"PRAGMA journal_mode=WAL;">;
using Normal = PreparedStatement<"PRAGMA synchronous=NORMAL;">;

OrbCommon::FileTime FileTimeOf(const FILETIME& time) {
  return OrbCommon::FileTimeFromTicks(static_cast<std::int64_t>(Platform::FileTimeToUInt64(time)));
}

void DropAccountTables(SQLite3Manager& failTable, SQLite3Manager& syncTable) {
  FailTable::Drop(failTable);
  SyncTable::Drop(syncTable);
}

}  // namespace

FolderSyncDatabaseMediator::FolderSyncDatabaseMediator(const WinPath& mainFile) : m_main(mainFile) {
  CreateSyncInfoTable();
}

FolderSyncDatabaseMediator::~FolderSyncDatabaseMediator() {
  // The account connections close before the main connection (member order).
  std::unique_lock<std::shared_mutex> lock(m_registryMutex);
  // The map is emptied under the lock and cleared after it, which keeps the closing of files out
  // of the locked part. A pair that a job still holds closes with the last reference to it.
  auto registry = std::move(m_registry);
  lock.unlock();
  registry.clear();
}

// Version 4 needs no upgrade, 3 is only stamped anew, 2 gains a column, and any other value, such
// as the 0 of a new file, has the table dropped and made again.
void FolderSyncDatabaseMediator::CreateSyncInfoTable() {
  const int version = GetUserVersion(m_main);
  SyncLogger().Info("Current sync DB version: {}", version);
  if (version != kCurrentVersion) {
    if (version == 2) {
      // The statement throws when the column is there already, for example after a run that
      // stopped between adding it and stamping the version; the table is then kept as it is.
      try {
        SyncInfoTable::AddBaseFolderDeletedColumn(m_main);
      } catch (const std::exception&) {
        SyncLogger().Warn("base_folder_deleted column already exists - skipping ALTER TABLE (old_version={})", version);
      }
    } else if (version != 3) {
      SyncLogger().Info("Resetting Main Sync DB due to sync DB version change ({} -> {})", version, kCurrentVersion);
      SyncInfoTable::Drop(m_main);
    }
    // Stamped after the change, so a run cut short repeats it at the next start.
    SetUserVersion(m_main, kCurrentVersion);
  }
  SyncInfoTable::Create(m_main);
}

void FolderSyncDatabaseMediator::CreateSyncTables(const std::string& accountId, const WinPath& accountFile) {
  if (IsRegistered(accountId)) return;
  SQLite3Manager failTable(accountFile);
  SQLite3Manager syncTable(accountFile);
  // The account file is measured against the main file, which the constructor has already
  // upgraded.
  const int mainVersion = GetUserVersion(m_main);
  const int accountVersion = GetUserVersion(syncTable);
  const std::u16string& file = accountFile.native();

  if (mainVersion == 2) {
    if (SyncInfoTable::Count(m_main) == 0) DropAccountTables(failTable, syncTable);
  } else if (accountVersion == mainVersion) {
  } else if (mainVersion == 3) {
    SetUserVersion(syncTable, 3);
  } else if (mainVersion == 4 && (accountVersion == 0 || accountVersion == 2 || accountVersion == 3)) {
    // Versions 0, 2 and 3 are repaired in place so that stored rows can survive. An account
    // without pairs passes through with nothing to rewrite, and a throw costs only this account's
    // tables, which are made anew below.
    try {
      FixStaleLocalVirtualFolderRows(accountId, syncTable);
    } catch (const std::exception& error) {
      SyncLogger().Warn("v4 migration failed ({}) - resetting {} Sync DB ({} -> {}): {}", error.what(), accountId,
                        accountVersion, mainVersion, file);
      DropAccountTables(failTable, syncTable);
    }
    // The stamp follows the repair: if the process ends midway, the next start still reads the old
    // version and runs the repair again.
    SetUserVersion(syncTable, 4);
  } else if (mainVersion == 4) {
    SyncLogger().Info("Resetting {} Sync DB due to sync DB version change ({} -> {}): {}", accountId, accountVersion,
                      mainVersion, file);
    DropAccountTables(failTable, syncTable);
    SetUserVersion(syncTable, 4);
  } else {
    SyncLogger().Info("동기화 DB 버전 변경({} → {})으로 인한 {} Sync DB 초기화: {}", accountVersion, mainVersion,
                      accountId, file);
    DropAccountTables(failTable, syncTable);
    SetUserVersion(syncTable, mainVersion);
  }

  // Runs whatever the version was. A failure drops both tables and tries once more; a second throw
  // leaves the function before the account is registered.
  try {
    FailTable::Create(failTable);
    SyncTable::Create(syncTable);
  } catch (const std::exception& error) {
    SyncLogger().Warn("Exception thrown: {}", error.what());
    SyncLogger().Info("Failed to create sync DB, will be recreated.");
    DropAccountTables(failTable, syncTable);
    SetUserVersion(syncTable, mainVersion);
    FailTable::Create(failTable);
    SyncTable::Create(syncTable);
  }

  // The journal mode belongs to the database file, so one connection sets it, while synchronous
  // belongs to a connection and is set on both. A failure here is logged and does not stop the
  // registration.
  try {
    Wal(syncTable).Execute();
    Normal(syncTable).Execute();
    Normal(failTable).Execute();
  } catch (const std::exception& error) {
    SyncLogger().Warn("The sync DB keeps its rollback journal ({}): {}", error.what(), file);
  }

  // Downloads that a killed process left half done are put right before
  // any pair of the account is watched.
  std::shared_ptr<DownloadJournal> journal;
  try {
    journal = std::make_shared<DownloadJournal>(DownloadJournal::PathBeside(accountFile));
    journal->Replay();
  } catch (const std::exception& error) {
    SyncLogger().Error("Download journal unavailable ({}): {}", error.what(), file);
    journal.reset();
  }

  // The account becomes visible only here, with its tables made and its journal replayed. One
  // exclusive lock covers both maps, so no reader sees the connections without the entry of a
  // journal that opened.
  auto connections = std::make_shared<AccountConnections>(std::move(syncTable), std::move(failTable));
  std::unique_lock<std::shared_mutex> lock(m_registryMutex);
  m_registry.emplace(accountId, std::move(connections));
  if (journal) m_journals.emplace(accountId, std::move(journal));
}

std::shared_ptr<DownloadJournal> FolderSyncDatabaseMediator::GetDownloadJournal(const std::string& accountId) const {
  std::shared_lock<std::shared_mutex> lock(m_registryMutex);
  auto found = m_journals.find(accountId);
  return found == m_journals.end() ? nullptr : found->second;
}

// Takes each row filed under a virtual folder, rebuilds its full path, takes that apart again with
// the decompositor and stores the row under the parts that come out. A row whose delete or insert
// returns an error code is logged and left as it was; exceptions go up to CreateSyncTables, which
// then resets the tables.
void FolderSyncDatabaseMediator::FixStaleLocalVirtualFolderRows(const std::string& accountId,
                                                                SQLite3Manager& syncTable) {
  std::vector<SyncInfoRow> pairs;
  for (SyncInfoCursor cursor = GetSyncInfo(accountId); cursor.HasRow(); cursor.Next())
    pairs.push_back(ReadSyncInfoRow(cursor));

  for (const SyncInfoRow& pair : pairs) {
    const WinPath& base = pair.localBasePath;
    if (OrbFileSystem::IsRootPath(base)) continue;
    const PathDecompositor decompositor(base, pair.language);
    unsigned rewritten = 0;
    for (const auto& [name, vf] : GetVirtualFolderNames(GetVirtualFolderNameTable(), pair.language)) {
      if (vf == VirtualFolder::Nothing || name.empty()) continue;
      // The rows are collected before the first write, because the loop below deletes and inserts
      // in the table that the cursor reads.
      std::vector<SyncTableRow> rows;
      for (auto cursor = SelectSyncTableRowsOfFolder(syncTable, base, vf); cursor.HasRow(); cursor.Next())
        rows.push_back(ReadSyncTableRow(cursor));

      for (const SyncTableRow& row : rows) {
        // For parent A\B and component c.txt this gives the virtual folder's path under base,
        // followed by A\B\c.txt. The decompositor then chooses the folder anew, and c.txt is split
        // off again as the last component of the relative part.
        WinPath rebuilt = MakeVirtualFolderPath(pair.language, base, vf, row.localParentRelativePath);
        if (!row.pathComponent.empty()) rebuilt /= row.pathComponent;
        const auto [newBase, newFolder, relative] = decompositor.DecomposeInto3Parts(rebuilt);
        const WinPath newParent = relative.parent_path();
        const WinPath newComponent = relative.filename();

        // The delete and the insert of one row stand or fall together.
        Begin(syncTable).Execute();
        // The delete goes first since the new key can equal the old one, and deleting afterwards
        // would then remove the row just written.
        const int deleted = DeleteSyncTableRow(syncTable, base, vf, row.localParentRelativePath, row.pathComponent);
        if (deleted != 101) {
          Rollback(syncTable).Execute();
          SyncLogger().Warn("v4 migration: failed to delete stale row ({}, vf={}, parent='{}', comp='{}'): {}",
                            base.native(), VirtualFolderName(vf), row.localParentRelativePath.native(),
                            row.pathComponent.native(), deleted);
          continue;
        }
        int inserted = InsertSyncTableRow(syncTable, newBase, newFolder, newParent, newComponent, row.isDirectory,
                                          row.fileSize, row.creationTime, row.lastWriteTime, row.lastAccessTime);
        // A failed commit is folded into the same code as a failed insert, so both roll back and
        // the old row stays.
        if (inserted == 101) inserted = Commit(syncTable).Execute();
        if (inserted == 101) {
          ++rewritten;
        } else {
          Rollback(syncTable).Execute();
          SyncLogger().Warn("v4 migration: failed to insert fixed row ({}, parent='{}', comp='{}'): {}",
                            newBase.native(), newParent.native(), newComponent.native(), inserted);
        }
      }
    }
    if (rewritten != 0)
      SyncLogger().Info("v4 migration: rewrote {} stale virtual-folder row(s) under '{}'", rewritten, base.native());
  }
}

void FolderSyncDatabaseMediator::Add(const std::string& accountId, SyncType syncType, bool syncOnOff,
                                     ExplorerLanguage::Language language, const WinPath& localBasePath,
                                     const WinPath& serverBasePrefixPath, VirtualFolder vf,
                                     const WinPath& serverBasePostfixPath, OrbCommon::FileTime lastSyncTime) {
  SyncInfoTable::AddOrUpdate(m_main, SyncInfoRow{accountId, syncType, syncOnOff, language, localBasePath,
                                                 serverBasePrefixPath, vf, serverBasePostfixPath, lastSyncTime});
  const std::shared_ptr<AccountConnections> connections = GetAccountConnections(accountId);
  const OrbFileSystem::OrbFileSystem entry(localBasePath);
  const WIN32_FILE_ATTRIBUTE_DATA& data = entry.attributes;
  // The root row has an empty parent and component. The high half of the size is widened before
  // the shift, since shifting a 32-bit value by 32 is undefined: high 1 and low 5 give 4294967301.
  const int code = InsertSyncTableRow(
      connections->first, localBasePath, VirtualFolder::Nothing, WinPath(), WinPath(),
      (data.dwFileAttributes & 0x10) != 0,
      (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) + data.nFileSizeLow, FileTimeOf(data.ftCreationTime),
      FileTimeOf(data.ftLastWriteTime), FileTimeOf(data.ftLastAccessTime));
  if (code != 101) SyncLogger().Warn("Failed to add data to the synchronization table.");
}

void FolderSyncDatabaseMediator::DeleteAccountRows(const std::string& accountId) {
  SyncInfoTable::DeleteAccount(m_main, accountId);
  if (!IsRegistered(accountId)) return;
  const std::shared_ptr<AccountConnections> connections = GetAccountConnections(accountId);
  FailTable::DeleteAll(connections->second);
  SyncTable::DeleteAll(connections->first);
}

SyncInfoCursor FolderSyncDatabaseMediator::GetSyncInfo(const std::string& accountId) {
  return SyncInfoTable::Select(m_main, accountId);
}

std::optional<SyncInfoRow> FolderSyncDatabaseMediator::GetSyncInfoByPath(const std::string& accountId,
                                                                         const WinPath& localBasePath) {
  return SyncInfoTable::SelectByPath(m_main, accountId, localBasePath);
}

bool FolderSyncDatabaseMediator::IsRegistered(const std::string& accountId) const {
  std::shared_lock<std::shared_mutex> lock(m_registryMutex);
  return m_registry.count(accountId) != 0;
}

std::shared_ptr<AccountConnections> FolderSyncDatabaseMediator::GetAccountConnections(
    const std::string& accountId) const {
  std::shared_lock<std::shared_mutex> lock(m_registryMutex);
  return m_registry.at(accountId);
}

void FolderSyncDatabaseMediator::ReleaseAccount(const std::string& accountId) {
  // Declared outside the block so that it outlives the lock: if this is the last reference, the
  // connections close when other threads can use the registry again.
  std::shared_ptr<AccountConnections> released;
  {
    std::unique_lock<std::shared_mutex> lock(m_registryMutex);
    const auto found = m_registry.find(accountId);
    if (found == m_registry.end()) return;
    released = std::move(found->second);
    m_registry.erase(found);
    m_journals.erase(accountId);
  }
}
