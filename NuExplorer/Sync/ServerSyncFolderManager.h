// The server side of a sync pair: one-level listings of server folders
// through the account's server manager, and whether a folder changed on the
// server since a time.
#pragma once

#include "NuExplorer/ServerManager/KelmoDriveServerOperations.h"
#include "NuExplorer/Sync/FileAttributesInterface.h"

class CServerManager;

class ServerSyncFolderManager final : public FileAttributesInterface {
 public:
  ServerSyncFolderManager(WinPath serverBasePrefixPath, VirtualFolder virtualFolder, WinPath serverBasePostfixPath,
                          ExplorerLanguage::Language language, std::shared_ptr<CServerManager> server);

  OrbCommon::Generator<std::unique_ptr<FileAttributeInterface>> GenerateFileAttribute(WinPath path) override;
  // Asks the server once per distinct time; a failed request is not kept
  // as asked. Not for two threads at once on one manager.
  std::optional<Listing> ListAndMakeFileAttributesMap(VirtualFolder vf, const WinPath& relative,
                                                      OrbCommon::FileTime since) override;
  // stop is never asked: one request lists the folder.
  Listing ListAndMakeFileAttributesMap(VirtualFolder vf, const WinPath& relative,
                                       const std::function<bool()>& stop) override;
  std::unique_ptr<FileAttributeInterface> MakeFileAttribute(const WinPath& path) override;

 private:
  std::shared_ptr<CServerManager> m_server;
  std::optional<OrbCommon::FileTime> m_lastAskedTime;
  UpdatedFolderSet m_updatedFolders;
};
