// The one implementation of SyncFolderInterface: local changes through the
// platform's file calls (entered into the owner's self-change registry),
// server changes through the account's server manager.
#pragma once

#include <memory>

#include "NuExplorer/Sync/SyncFolderInterface.h"

class CServerManager;
class SyncFolderOwner;

class SyncFolderProcessorBetweenLocalAndServer final : public SyncFolderInterface {
 public:
  SyncFolderProcessorBetweenLocalAndServer(std::string accountId, SyncType syncType,
                                           std::shared_ptr<CServerManager> server, SyncFolderOwner* owner);

  const std::string& GetAccountId() const override { return m_accountId; }
  SyncType GetSyncType() const override { return m_syncType; }
  bool IsFolder1Local() const override { return true; }
  // A locked server file is a failure (Server, 1058); nothing is deleted.
  bool CheckUpload(const OrbFileSystem::WinPath& serverPath, std::uint64_t size) override;
  // The six-step download transaction, journaled while it runs.
  using SyncFolderInterface::Download;
  bool Download(const OrbFileSystem::WinPath& serverPath, const OrbFileSystem::WinPath& localPath, std::uint64_t size,
                std::optional<OrbCommon::FileTime> lastWriteTime,
                std::optional<ExpectedLocalItem> expected) override;
  bool Upload(const OrbFileSystem::WinPath& localPath, const OrbFileSystem::WinPath& serverPath) override;
  // An existing target is never replaced (183).
  bool RenameForFolder1(const OrbFileSystem::WinPath& from, const OrbFileSystem::WinPath& to) override;
  // Never asks the server to replace what stands at the destination.
  bool RenameForFolder2(const OrbFileSystem::WinPath& from, const OrbFileSystem::WinPath& to) override;
  bool DeleteForFolder1(const OrbFileSystem::WinPath& path, bool allowUndo) override;
  bool DeleteForFolder2(const OrbFileSystem::WinPath& path, bool allowUndo, bool force) override;
  bool LastWriteTimeForFolder1(const OrbFileSystem::WinPath& path, OrbCommon::FileTime time) override;
  // Only the server's time is set; false when that fails.
  bool LastWriteTimeForFolder2(const OrbFileSystem::WinPath& path, OrbCommon::FileTime time) override;
  bool CreateDirectoryForFolder1(const OrbFileSystem::WinPath& path) override;
  bool CreateDirectoryForFolder2(const OrbFileSystem::WinPath& path) override;
  bool CreateDirectoriesForFolder1(const OrbFileSystem::WinPath& path) override;
  // A server file of the folder's name fails (Server, 1009); it stays.
  bool CreateDirectoriesForFolder2(const OrbFileSystem::WinPath& path) override;
  std::string PathToIDForFolder2(const OrbFileSystem::WinPath& path) override;
  bool GetFileHashForFolder2(const std::u16string& path, std::u16string& hash) override;
  bool IsFolder2Local() const override { return false; }

  const std::shared_ptr<CServerManager>& GetServerManager() const { return m_server; }
  SyncFolderOwner* GetOwner() const { return m_owner; }

  // Runs after each step of a download that succeeded (1 to 6); tests use
  // it to stop a process at a given point.
  static void SetDownloadStepObserver(void (*observer)(int step));

 private:
  bool UploadUsingAsyncSession(const OrbFileSystem::WinPath& localPath, const OrbFileSystem::WinPath& serverPath);

  std::string m_accountId;
  SyncType m_syncType;
  std::shared_ptr<CServerManager> m_server;
  SyncFolderOwner* m_owner;
};

// The server code of a server file standing where a folder is to be made.
constexpr std::int64_t kServerSameNameFileExists = 1009;
