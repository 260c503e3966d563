// What the sync folder processor and the transactions need of the manager
// that owns the sync pairs: its self-change registry, its list of running
// transfers and the synced-item rows of a path.
#pragma once

#include <memory>
#include <string>

#include "OrbFileSystem/WinPath.h"

class DownloadJournal;
class FileAttributesInterface;
class SelfChangeRegistry;
class SyncFolderInterface;
struct SAsyncTransfer;

class SyncFolderOwner {
 public:
  virtual ~SyncFolderOwner() = default;

  virtual SelfChangeRegistry& GetSelfChangeRegistry() = 0;
  // The journal of the account's downloads; null when it has none.
  virtual std::shared_ptr<DownloadJournal> GetDownloadJournal(const std::string& accountId) = 0;
  // Registers a transfer so that it can be stopped; false when no pair of
  // the account holds the local path.
  virtual bool AddRunningTransfer(const std::string& accountId, const OrbFileSystem::WinPath& localPath,
                                  const OrbFileSystem::WinPath& serverPath, SAsyncTransfer* transfer) = 0;
  // Returns only after the transfer can no longer be reached through the
  // list, so that the caller may free it.
  virtual bool RemoveRunningTransfer(const OrbFileSystem::WinPath& localPath,
                                     const OrbFileSystem::WinPath& serverPath) = 0;
  // Writes the synced-item row of a local path from both sides.
  virtual bool UpdateDatabasePath(const OrbFileSystem::WinPath& localPath, FileAttributesInterface& folder1,
                                  FileAttributesInterface& folder2, SyncFolderInterface& processor) = 0;
  // Deletes the rows of a local path and of everything below it.
  virtual bool DeleteTuples(const std::string& accountId, FileAttributesInterface& folder1,
                            const OrbFileSystem::WinPath& localPath) = 0;
};
