// What the sync-settings pages ask of the sync-settings handler (registry
// kind 1): the sync pairs, their checks, and the server's folders. The
// documents in and out are JSON texts the handler reads and writes itself.
// The handler is made by the maker the sync-settings module puts in place;
// without one kind 1 has no handler and its requests do nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "NuExplorer/Sync/VirtualFolder.h"
#include "NuExplorer/UIInterfaces/UIHandler.h"
#include "Platform/MFC/CString.h"

class CWnd;
class FolderSyncManager;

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

// The result of a pair's path check: a message key per side.
struct SyncPathErrors {
  CString local = u"ok";
  CString server = u"ok";
  // {"localPathError", "serverPathError"}, compact, without a LF.
  CString ToJson() const;
};

// What the handler needs of the application besides the accounts and the
// main window's services (job queue, paused flag): the sync engine and the
// start of a pair. Either may be empty.
struct SyncSettingServices {
  std::function<FolderSyncManager*()> engine;
  // Starts the account's pair: account id, local base path, server postfix
  // path, virtual folder, server prefix path; true when it runs.
  std::function<bool(const std::string& accountId, const CString& local, const CString& postfix,
                     VirtualFolder folder, const CString& prefix)>
      attachPair;
};

// The sync-settings handler: the active account's one-to-one sync pairs,
// their checks, the notices of failed pairs and the server's folder tree.
// It keeps no state of its own beyond its services, which the work it
// queues shares, so queued work may outlive the handler.
class CSyncSettingHandler : public ISyncSettingHandler {
 public:
  explicit CSyncSettingHandler(SyncSettingServices services);
  // Puts a maker of handlers with these services in place, and has the
  // drive service's report of a switched-off personal drive stop the
  // pairs in My Drive.
  static void Register(SyncSettingServices services);
  // A handler of the maker in place when it makes this kind; else null.
  static std::unique_ptr<CSyncSettingHandler> Registered();

  CString GetSyncItems() override;
  void UpdateSyncItem(const CStringA& pair) override;
  void DeleteSyncItems(const CStringA& pairs) override;
  void AddSyncItem(const CStringA& pair) override;
  CString ValidateSyncItemPath(const CStringA& paths) override;
  CString ValidateServerPath(const CString& serverPath) override;
  CString ValidateLocalPath(const CString& localPath) override;
  void ValidateAllItems() override;
  CString GetRootFolders() override;
  CString GetChildFolderNames(const CString& serverPath) override;
  void LocateCloudFolder(const CString& serverPath) override;
  CString CreateFolder(const CString& serverPath) override;
  CString RenameFolder(const CStringA& paths) override;

  // The local folder the user picks, checked by the sync rules; the given
  // folder when the picker is cancelled. Modal on the calling thread.
  CString SelectLocalFolder(const CString& initialFolder, CWnd* parent);

  // A pair that can no longer sync: switched off, and the program told.
  void StopFolderSync(const CString& local, const CString& server, const CString& key);
  // Every switched-on pair in My Drive, once the personal drive is off.
  void StopSyncPersonalItem();

  struct Shared;

 private:
  std::shared_ptr<Shared> m_shared;
};
