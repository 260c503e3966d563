// Takes the sync settings and the lists of synced files of the previous
// client's database over into the current sync databases, so that the first
// comparison finds those files in step. Read-only towards the old database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "NuExplorer/Sync/VirtualFolder.h"
#include "OrbCommon/FileClock.h"
#include "OrbDatabase/SQLite3Manager.h"
#include "OrbFileSystem/WinPath.h"

using OrbFileSystem::WinPath;

class FolderSyncMigrator {
 public:
  struct SyncSettingInformation {
    std::int32_t syncType = 0;
    WinPath localPath;
    WinPath serverPath;  // in the current form
    OrbCommon::FileTime lastSyncTime{};
    std::string fileTableName;
    std::uint64_t syncNumber = 0;
  };
  struct SyncInformation {
    WinPath path;
    bool isDirectory = false;
    std::uint64_t size = 0;
    OrbCommon::FileTime time{};  // UTC
  };

  // Writes one sync pair per taken setting and one sync_table row per synced
  // file into "{folder}\folder_sync.db" and "{folder}\{account}\sync_info.db".
  // An empty list of local folders takes every setting. Throws when the old
  // database or one of its tables is missing, an old time is no number, the
  // account id is not a plain name or the current databases fail.
  void Migrate(std::string accountId, WinPath oldDatabase, WinPath databaseFolder,
               std::vector<WinPath> localFolders) const;

  std::vector<SyncSettingInformation> MakeSyncSettingInformation(OrbDatabase::SQLite3Manager& oldDatabase) const;
  // The rows of one file table; empty when a row's time cannot be read.
  // Throws when the table does not exist.
  std::vector<SyncInformation> MakeSyncTable(OrbDatabase::SQLite3Manager& oldDatabase,
                                             const std::string& tableName) const;
  // "\. personal_folder..." and "\. personal_folder\. shared_folder..." as
  // paths under the localized roots; none for anything else.
  std::optional<WinPath> ConvertServerBasePath(const WinPath& oldPath) const;
};

// "low:high" of a local FILETIME, each part read as a signed 32-bit decimal
// (std::invalid_argument "invalid stol argument" without digits,
// std::out_of_range "stol argument out of range" outside the range), as UTC;
// none without ":" or when the conversion fails.
std::optional<OrbCommon::FileTime> ParseOldFileTime(const std::string& text);

// A first element beginning with ". shared_folder" (any case) is dropped and
// marks the path as ShareShared.
std::pair<WinPath, VirtualFolder> TakeSharedFolderComponent(const WinPath& relative);
