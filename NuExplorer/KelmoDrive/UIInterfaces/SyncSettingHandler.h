// What the sync-settings pages ask of the sync-settings handler (registry
// kind 1): the sync pairs, their checks, and the server's folders. The
// documents in and out are JSON texts the handler reads and writes itself.
// The handler is made by the maker the sync-settings module puts in place;
// without one kind 1 has no handler and its requests do nothing.
#pragma once

#include <functional>
#include <memory>

#include "NuExplorer/KelmoDrive/UIInterfaces/UIHandler.h"
#include "Platform/MFC/CString.h"

class ISyncSettingHandler : public ISettingHandlerInterface {
 public:
  virtual CString GetSyncItems() = 0;
  virtual void UpdateSyncItem(const CStringA& pair) = 0;
  virtual void DeleteSyncItems(const CStringA& pairs) = 0;
  virtual void AddSyncItem(const CStringA& pair) = 0;
  virtual CString ValidateSyncItemPath(const CStringA& paths) = 0;
  // "ok" or an alert key.
  virtual CString ValidateServerPath(const CString& serverPath) = 0;
  virtual CString ValidateLocalPath(const CString& localPath) = 0;
  virtual void ValidateAllItems() = 0;
  virtual CString GetRootFolders() = 0;
  virtual CString GetChildFolderNames(const CString& serverPath) = 0;
  virtual void LocateCloudFolder(const CString& serverPath) = 0;
  virtual CString CreateFolder(const CString& serverPath) = 0;
  virtual CString RenameFolder(const CStringA& paths) = 0;
};

using SyncSettingHandlerMaker = std::function<std::unique_ptr<ISyncSettingHandler>()>;
// Before the UI manager is made; null takes the maker away.
void SetSyncSettingHandlerMaker(SyncSettingHandlerMaker maker);
// A new handler, or null without a maker.
std::unique_ptr<ISyncSettingHandler> MakeSyncSettingHandler();
