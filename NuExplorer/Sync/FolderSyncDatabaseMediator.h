// Owns every connection to the sync databases: the main file with the sync
// pairs, and per registered account two connections to its file (the first
// for sync_table, the second for fail_table). Checks and upgrades the schema
// generation of both kinds of file (current generation 4).
//
// Lookups of the registry are safe while another account is registered or
// released: entries are shared, so a connection pair that a job holds stays
// open until the job lets it go.
#pragma once

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "NuExplorer/Sync/SyncInfoTable.h"
#include "OrbDatabase/SQLite3Manager.h"

// first: the SyncTable connection, second: the FailTable connection.
class DownloadJournal;

using AccountConnections = std::pair<OrbDatabase::SQLite3Manager, OrbDatabase::SQLite3Manager>;

class FolderSyncDatabaseMediator {
 public:
  static constexpr int kCurrentVersion = 4;

  // Opens the main file and brings it to the current generation. Throws when
  // the file cannot be opened or a statement cannot be compiled.
  explicit FolderSyncDatabaseMediator(const WinPath& mainFile);
  FolderSyncDatabaseMediator(const FolderSyncDatabaseMediator&) = delete;
  FolderSyncDatabaseMediator& operator=(const FolderSyncDatabaseMediator&) = delete;
  ~FolderSyncDatabaseMediator();

  // Opens, checks and registers an account's file; nothing when the account
  // is registered already. Throws when the file cannot be opened or its
  // tables cannot be made.
  void CreateSyncTables(const std::string& accountId, const WinPath& accountFile);

  // Records a sync pair and its root row in sync_table. Throws
  // std::out_of_range for an account that is not registered (the pair's row
  // is written by then).
  void Add(const std::string& accountId, SyncType syncType, bool syncOnOff, ExplorerLanguage::Language language,
           const WinPath& localBasePath, const WinPath& serverBasePrefixPath, VirtualFolder vf,
           const WinPath& serverBasePostfixPath, OrbCommon::FileTime lastSyncTime);

  // Clears the account's pairs and, when it is registered, both its tables.
  void DeleteAccountRows(const std::string& accountId);

  SyncInfoCursor GetSyncInfo(const std::string& accountId);
  std::optional<SyncInfoRow> GetSyncInfoByPath(const std::string& accountId, const WinPath& localBasePath);

  bool IsRegistered(const std::string& accountId) const;
  // The account's connections; std::out_of_range when it is not registered.
  std::shared_ptr<AccountConnections> GetAccountConnections(const std::string& accountId) const;
  // The account's download journal (replayed when the account was
  // registered); null when it could not be opened or the account is not
  // registered.
  std::shared_ptr<DownloadJournal> GetDownloadJournal(const std::string& accountId) const;
  // Removes the account's entry; its connections close once no holder is left.
  void ReleaseAccount(const std::string& accountId);

  OrbDatabase::SQLite3Manager& MainConnection() { return m_main; }

 private:
  void CreateSyncInfoTable();
  void FixStaleLocalVirtualFolderRows(const std::string& accountId, OrbDatabase::SQLite3Manager& syncTable);

  OrbDatabase::SQLite3Manager m_main;
  mutable std::shared_mutex m_registryMutex;
  std::unordered_map<std::string, std::shared_ptr<AccountConnections>> m_registry;
  std::unordered_map<std::string, std::shared_ptr<DownloadJournal>> m_journals;
};
