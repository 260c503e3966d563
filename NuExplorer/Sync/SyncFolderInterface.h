// Every single change the sync engine makes to either side of a pair goes
// through this interface: Folder1 is the local folder, Folder2 the server
// folder. Failures return false and leave their cause in the thread's
// LastSyncError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "NuExplorer/Sync/SyncType.h"
#include "OrbCommon/FileClock.h"
#include "OrbFileSystem/WinPath.h"

// What a download may replace at its target: nothing, or a file of this
// size and last-write time.
struct ExpectedLocalItem {
  bool exists = false;
  std::uint64_t size = 0;
  OrbCommon::FileTime lastWriteTime{};
};

class SyncFolderInterface {
 public:
  virtual ~SyncFolderInterface() = default;

  virtual const std::string& GetAccountId() const = 0;
  virtual SyncType GetSyncType() const = 0;
  // Folder1 is on the local disk (true for this implementation).
  virtual bool IsFolder1Local() const = 0;
  virtual bool CheckUpload(const OrbFileSystem::WinPath& serverPath, std::uint64_t size) = 0;
  // Lands the server file at the local path. With an expectation, it lands
  // only while the local item is still as expected (checked before an
  // existing file is set aside); otherwise it fails (Logic, 0) and the
  // local item stays.
  bool Download(const OrbFileSystem::WinPath& serverPath, const OrbFileSystem::WinPath& localPath, std::uint64_t size,
                std::optional<OrbCommon::FileTime> lastWriteTime) {
    return Download(serverPath, localPath, size, lastWriteTime, std::nullopt);
  }
  virtual bool Download(const OrbFileSystem::WinPath& serverPath, const OrbFileSystem::WinPath& localPath,
                        std::uint64_t size, std::optional<OrbCommon::FileTime> lastWriteTime,
                        std::optional<ExpectedLocalItem> expected) = 0;
  virtual bool Upload(const OrbFileSystem::WinPath& localPath, const OrbFileSystem::WinPath& serverPath) = 0;
  virtual bool RenameForFolder1(const OrbFileSystem::WinPath& from, const OrbFileSystem::WinPath& to) = 0;
  virtual bool RenameForFolder2(const OrbFileSystem::WinPath& from, const OrbFileSystem::WinPath& to) = 0;
  virtual bool DeleteForFolder1(const OrbFileSystem::WinPath& path, bool allowUndo) = 0;
  virtual bool DeleteForFolder2(const OrbFileSystem::WinPath& path, bool allowUndo, bool force) = 0;
  virtual bool LastWriteTimeForFolder1(const OrbFileSystem::WinPath& path, OrbCommon::FileTime time) = 0;
  virtual bool LastWriteTimeForFolder2(const OrbFileSystem::WinPath& path, OrbCommon::FileTime time) = 0;
  virtual bool CreateDirectoryForFolder1(const OrbFileSystem::WinPath& path) = 0;
  virtual bool CreateDirectoryForFolder2(const OrbFileSystem::WinPath& path) = 0;
  virtual bool CreateDirectoriesForFolder1(const OrbFileSystem::WinPath& path) = 0;
  virtual bool CreateDirectoriesForFolder2(const OrbFileSystem::WinPath& path) = 0;
  virtual std::string PathToIDForFolder2(const OrbFileSystem::WinPath& path) = 0;
  virtual bool GetFileHashForFolder2(const std::u16string& path, std::u16string& hash) = 0;
  // Folder2 is on the local disk (false for this implementation).
  virtual bool IsFolder2Local() const = 0;
};
