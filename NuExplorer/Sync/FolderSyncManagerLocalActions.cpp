// The local road: each change the directory watcher saw in a synced folder
// becomes one real-time job that brings it to the server.
#include <deque>

#include "NuExplorer/Sync/FolderSyncManager.h"
#include "NuExplorer/Sync/LastSyncError.h"
#include "NuExplorer/Sync/LocalFileAttribute.h"
#include "NuExplorer/Sync/SyncLog.h"
#include "NuExplorer/Sync/SyncPathRules.h"
#include "NuExplorer/Sync/SyncTablePaths.h"
#include "OrbAsync/OrbAsyncJobQueue.h"
#include "OrbFileSystem/OrbFileSystem.h"
#include "Platform/Win32/FileSystem.h"

namespace {

// Splits the missing paths in AddedLocalFileActionHandler: below this length the item is taken as
// gone, from it on as too long to reach.
constexpr std::size_t kShortPathLimit = 260;

// Null, unreadable and absent all give false. Where an unreadable item must not pass for an absent
// one, the handlers test IsValid themselves.
bool Present(const FileAttributeInterface* attribute) {
  return attribute && attribute->IsValid() && attribute->Exists();
}

// The long-path prefix taken off an entry path.
WinPath WithoutLongPrefix(const std::u16string& path) {
  // The UNC form is tested first because it also begins with the shorter prefix. \\?\UNC\srv\share
  // loses 8 characters and gets two backslashes back, giving \\srv\share; \\?\C:\a loses 4 and
  // becomes C:\a.
  if (path.rfind(u"\\\\?\\UNC\\", 0) == 0) return WinPath(u"\\\\" + path.substr(8));
  if (path.rfind(u"\\\\?\\", 0) == 0) return WinPath(path.substr(4));
  return WinPath(path);
}

// The names of a folder's direct entries; false when it cannot be read.
bool ListNames(const WinPath& folder, std::vector<std::u16string>& names, DWORD& error) {
  // The search runs on the long form of the path, so a folder deep in the tree can still be
  // listed. The separator is added only where the path does not already end in one.
  std::u16string pattern = OrbFileSystem::ToLongPath(folder);
  if (pattern.back() != u'\\') pattern += u'\\';
  pattern += u'*';
  WIN32_FIND_DATAW data{};
  HANDLE handle = FindFirstFileW(pattern.c_str(), &data);
  if (handle == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    // No match at all means a folder without entries, as with an empty drive root, which yields no
    // dot entries. It counts as read, with no names; any other error returns false.
    return error == ERROR_FILE_NOT_FOUND;
  }
  do {
    const std::u16string name = data.cFileName;
    // The dot entries name the folder itself and its parent; kept, they would send the recursive
    // walk round in circles.
    if (name != u"." && name != u"..") names.push_back(name);
  } while (FindNextFileW(handle, &data));
  FindClose(handle);
  error = 0;
  return true;
}

WinPath ChildOf(const WinPath& folder, const std::u16string& name) {
  std::u16string text = folder.native();
  if (!text.empty() && text.back() != u'\\') text += u'\\';
  return WinPath(text + name);
}

}  // namespace

// The handler keeps ownership of what the pointers lead to. The lock covers only the lookup, so
// they hold only as long as the pair stays registered. A null folder1 tells the caller that no
// pair contains the path.
FolderSyncManager::PairParts FolderSyncManager::PairOfLocalPath(const WinPath& localPath) {
  std::lock_guard lock(m_handlers.Mutex());
  auto it = m_handlers.FindContaining(localPath);
  if (it == m_handlers.End()) return {};
  return {it->folder1.get(), it->folder2.get(), it->syncFolder.get(), it->accountId};
}

// Runs as the job of one watcher action: it looks up the pair at run time and picks the handler.
// For a rename the pair is that of the new path; the handler finds the pair of the old one itself.
JobProgress FolderSyncManager::HandleLocalAction(RefinedAction action, WinPath serverPath) {
  const PairParts pair = PairOfLocalPath(action.path);
  if (!pair.folder1) {
    SyncLogger().Warn("Could not find folder_sync_handler ({})", action.path.native());
    return JobProgress::Failed;
  }
  FileAttributesInterface& f1 = *pair.folder1;
  FileAttributesInterface& f2 = *pair.folder2;
  SyncFolderInterface& sf = *pair.syncFolder;
  switch (action.action) {
    case FileAction::Added:
      return AddedLocalFileActionHandler(f1, f2, sf, action.path, serverPath);
    case FileAction::Removed:
      return RemovedLocalFileActionHandler(f1, f2, sf, action.path, serverPath);
    case FileAction::Modified:
      return ModifiedLocalFileActionHandler(f1, f2, sf, action.path, serverPath);
    case FileAction::Renamed:
    case FileAction::Moved:
      return RenamedLocalFileActionHandler(f1, f2, sf, action.oldPath, action.path, serverPath);
    // What the path is gets decided now, not when the action was queued. If it has become a file
    // or is gone, the plain handler for added items takes it.
    case FileAction::RecursiveAdded: {
      const LocalFileAttribute local(action.path);
      if (!local.IsValid()) {
        PublishState(sf, action.path, SyncStatus::Pending, std::nullopt, std::nullopt);
        SetSyncFailItem(SyncResult::LocalPathAttributeGetFail, action.path, f1, f2, sf);
        FinishSyncStatus(pair.accountId, action.path, SyncStatus::Failed);
        return JobProgress::Failed;
      }
      if (local.Exists() && local.IsDirectory())
        return RecursiveAddedLocalFileActionHandler(f1, f2, sf, action.path, serverPath);
      return AddedLocalFileActionHandler(f1, f2, sf, action.path, serverPath);
    }
    default:
      return JobProgress::Completed;
  }
}

// Looks the pair up again, since it may have been removed while the job ran. FinishLocalAction is
// not reached in that case, so the finished count is raised here to keep step.
void FolderSyncManager::HandleLocalActionCallback(const RefinedAction& action, const JobKey&, JobResult result) {
  const PairParts pair = PairOfLocalPath(action.path);
  if (!pair.folder1) {
    ++GetSyncJobCounters().finished;
    return;
  }
  const char* text = "Real time sync error in FileAction::Added: {} (job_result: {})";
  bool logFailure = true;
  switch (action.action) {
    case FileAction::Removed:
      text = "Real time sync error in FileAction::Removed: {}";
      break;
    case FileAction::Modified:
      text = "Real time sync error in FileAction::Modified: {} (job_result: {})";
      // The tilde only silences the log line; a result that asks for a retry still gets one.
      logFailure = !IsNameStartingWithTilde(action.path);
      break;
    case FileAction::Renamed:
    case FileAction::Moved:
      text = "Real time sync error in Renamed: {} (job_result: {})";
      break;
    case FileAction::RecursiveAdded:
      text = "Real time sync error in FileAction::RecursiveAdded: {} (job_result: {})";
      break;
    default:
      break;
  }
  FinishLocalAction(text, logFailure, action.path, *pair.folder1, *pair.folder2, *pair.syncFolder, result);
}

// Also called directly by RecursiveAddedLocalFileActionHandler, so each entry of a folder settles
// its own count, fail item and retry path.
void FolderSyncManager::AddedLocalFileActionHandlerCallback(WinPath localPath, FileAttributesInterface& folder1,
                                                            FileAttributesInterface& folder2,
                                                            SyncFolderInterface& syncFolder, const JobKey&,
                                                            JobResult result) {
  FinishLocalAction("Real time sync error in FileAction::Added: {} (job_result: {})", true, localPath, folder1,
                    folder2, syncFolder, result);
}

// The shared end of each local action: one more finished item whatever the result. Only a success
// clears earlier traces of failure, and only NeedToRetry starts a new try; a plain Failed rests
// with its fail item.
void FolderSyncManager::FinishLocalAction(const char* text, bool logFailure, const WinPath& localPath,
                                          FileAttributesInterface& folder1, FileAttributesInterface& folder2,
                                          SyncFolderInterface& syncFolder, JobResult result) {
  ++GetSyncJobCounters().finished;
  const std::string& accountId = syncFolder.GetAccountId();
  if (result != JobResult::Succeded) {
    if (logFailure) SyncLogger().Warn(std::string_view(text), localPath.native(), ToString(result));
    if (result == JobResult::NeedToRetry) RetrySync(localPath, folder1, folder2, syncFolder, 1);
    return;
  }
  // Both records of earlier trouble go together, so a path now in step is neither shown as failed
  // nor tried again.
  m_failList.Remove(accountId, folder1, localPath);
  RemoveRetryPath(localPath);
  SyncLogger().Info("Transaction Success: Path {} was successfully synchronized.", localPath.native());
}

// True means refused: the fail item is set and the status finished, and the caller only has to
// return Failed. When the parent folder cannot be listed no twin can be shown, so the change goes
// ahead.
bool FolderSyncManager::RefuseCaseTwin(FileAttributesInterface& folder1, FileAttributesInterface& folder2,
                                       SyncFolderInterface& syncFolder, const WinPath& localPath, bool isDirectory) {
  const std::u16string name = localPath.filename().native();
  std::vector<std::u16string> names;
  DWORD error = 0;
  if (!ListNames(OrbFileSystem::ParentDirectory(localPath), names, error)) return false;
  std::optional<std::u16string> twin;
  // The listing holds the item's own name too, so an exact match is passed over. A rename that
  // changes only the letter case leaves one entry and finds no twin.
  for (const std::u16string& other : names)
    if (other != name && EqualsNoCase(other, name)) twin = other;
  if (!twin) return false;
  // The name in step stays the pair's; with neither in step, the first.
  // Rows are found without regard to case: the row's own name tells.
  const std::optional<SyncTableRow> row =
      FindSyncTableRow(SyncTableOf(syncFolder.GetAccountId())->first, DecomposeSyncPath(folder1.GetDecompositor(), localPath));
  // With a row named Report.txt, report.txt is refused and Report.txt goes on. With no row, the
  // names are compared by code unit: R sorts before r, so Report.txt goes on again. Both items
  // reach the same answer whichever action runs first.
  const bool mine = row && row->pathComponent.native() == name;
  const bool theirs = row && !mine;
  if (mine || (!theirs && name < *twin)) return false;
  SyncLogger().Warn("A name that differs only by letter case exists beside ({})", localPath.native());
  PublishState(syncFolder, localPath, SyncStatus::PendingUpload, std::nullopt, isDirectory);
  // Replaces whatever error the thread still held. The code of 0 also keeps SetSyncFailItem from
  // its row deletion, so the twin's row stays.
  SetLastSyncError(SyncFailType::Logic, 0);
  SetSyncFailItem(isDirectory ? SyncResult::SameNameFolderExist : SyncResult::SameNameFileExist, localPath, folder1,
                  folder2, syncFolder, isDirectory);
  FinishSyncStatus(syncFolder.GetAccountId(), localPath, SyncStatus::FailedUpload);
  return true;
}

// Weighs three versions against each other: the local item, the server item and the stored row,
// which tells what was last in step. With the row at version 1: server 1 and local 2 upload,
// server 2 and local 1 download, server 2 and local 3 become a conflict. Without a row, two
// differing items are a conflict too. Callers pass a local item that they have already read.
JobProgress FolderSyncManager::UploadLocalChange(FileAttributesInterface& folder1, FileAttributesInterface& folder2,
                                                 SyncFolderInterface& syncFolder, const WinPath& localPath,
                                                 const WinPath& serverPath, const FileAttributeInterface& local) {
  const std::string& accountId = syncFolder.GetAccountId();
  auto result = [](bool done) { return done ? JobProgress::Completed : JobProgress::Failed; };
  if (RefuseCaseTwin(folder1, folder2, syncFolder, localPath, local.IsDirectory())) return JobProgress::Failed;
  const std::unique_ptr<FileAttributeInterface> server = folder2.MakeFileAttribute(serverPath);
  // An unreadable server item must not pass for an absent one, or the upload below could write
  // over a copy nobody has compared.
  if (!server || !server->IsValid()) {
    SyncLogger().Warn("Failed to get cloud path properties ({})", serverPath.native());
    if (server) {
      // SetSyncFailItem reads only the thread's last error, so the attribute's own error is copied
      // there first. The message is set separately because this call takes only type and code.
      SetLastSyncError(server->GetErrorType(), server->GetErrorCode());
      GetLastSyncError().message = server->GetErrorMessage();
    }
    PublishState(syncFolder, localPath, SyncStatus::PendingUpload, local.GetFileSize(), local.IsDirectory());
    SetSyncFailItem(SyncResult::CloudPathAttributeGetFail, localPath, folder1, folder2, syncFolder,
                    local.IsDirectory());
    FinishSyncStatus(accountId, localPath, SyncStatus::FailedUpload);
    return JobProgress::Failed;
  }
  // The row is not asked here: where the server has nothing, the local change goes up, even if the
  // item was synced before.
  if (!server->Exists()) return result(Upload(localPath, serverPath, folder1, folder2, syncFolder, local));
  const auto stored = GetDatabaseFileAttribute(localPath, folder1, folder2, syncFolder);

  if (server->IsDirectory() != local.IsDirectory()) {
    // A file replaced a folder or the reverse: the server item goes first,
    // as far as it is what was synced.
    SyncLogger().Warn(
        "Modified Local File Action: The local file ({}) has been modified, but the server file ({}) is different. "
        "Starting synchronization.",
        localPath.native(), serverPath.native());
    if (!DeleteFolder2Path(localPath, serverPath, folder1, folder2, syncFolder, stored ? stored.get() : &local,
                           false)) {
      SyncLogger().Error("Failed to delete the server file ({}) before uploading the modified local file ({})",
                         serverPath.native(), localPath.native());
      PublishState(syncFolder, localPath, SyncStatus::PendingUpload, local.GetFileSize(), local.IsDirectory());
      // For this reason SetSyncFailItem leaves the rows alone whatever the error code, so the
      // record of what was last in step survives a failed replacement.
      SetSyncFailItem(SyncResult::ConflictProcessFail, localPath, folder1, folder2, syncFolder, local.IsDirectory());
      FinishSyncStatus(accountId, localPath, SyncStatus::FailedUpload);
      return JobProgress::Failed;
    }
    return result(Upload(localPath, serverPath, folder1, folder2, syncFolder, local));
  }
  // Nothing is transferred; only the row is brought up to date. This also ends the echo when the
  // watcher reports a file that a download has just written.
  if (IsSameFileAttribute(local, *server)) {
    SyncLogger().Info("'{}' and '{}' are already in sync.", localPath.native(), serverPath.native());
    if (!UpdateDatabasePath(localPath, folder1, folder2, syncFolder)) return JobProgress::Failed;
    PublishState(syncFolder, localPath, SyncStatus::Pending, local.GetFileSize(), local.IsDirectory());
    FinishSyncStatus(accountId, localPath, SyncStatus::Done);
    return JobProgress::Completed;
  }
  // The server still holds what was last synced, so only the local side changed and overwriting
  // loses no one's work.
  if (stored && IsSameFileAttribute(*server, *stored))
    return result(Upload(localPath, serverPath, folder1, folder2, syncFolder, local));
  if (stored && IsSameFileAttribute(local, *stored)) {
    // Unchanged here since the last sync: the server's newer copy comes down.
    return result(Download(localPath, serverPath, folder1, folder2, syncFolder, *server));
  }
  // Another client changed the server copy: both versions are kept.
  SyncLogger().Info("The cloud path ({}) changed since the last sync; the two are kept as conflict copies.",
                    serverPath.native());
  // Both cases run the same process; the row only chooses the label passed along.
  return result(ConflictProcess(folder1, folder2, syncFolder, local, *server,
                                stored ? u"Scenario_14" : u"Scenario_9"));
}

// Sends one item up, if it may be synced at all and still exists. It does not look inside a
// folder; RecursiveAddedLocalFileActionHandler walks the contents and calls this for each entry.
JobProgress FolderSyncManager::AddedLocalFileActionHandler(FileAttributesInterface& folder1,
                                                           FileAttributesInterface& folder2,
                                                           SyncFolderInterface& syncFolder, WinPath localPath,
                                                           WinPath serverPath) {
  const std::string& accountId = syncFolder.GetAccountId();
  // Such a path counts as done without any contact with the server, so it leaves no fail item
  // here.
  if (IsExcludedFileName(localPath) || IsDownloadTemporaryFile(localPath)) {
    SyncLogger().Info("The path {} is an exception path.", localPath.native());
    return JobProgress::Completed;
  }
  const LocalFileAttribute local(localPath);
  if (local.IsValid() && local.Exists()) {
    if (!IsValidPath(localPath, serverPath, folder1, folder2, syncFolder)) {
      PublishState(syncFolder, localPath, SyncStatus::PendingUpload, local.GetFileSize(), local.IsDirectory());
      FinishSyncStatus(accountId, localPath, SyncStatus::FailedUpload);
      return JobProgress::Failed;
    }
    return UploadLocalChange(folder1, folder2, syncFolder, localPath, serverPath, local);
  }
  // A short-lived file is often gone before its job runs, and that is a success. At 259 characters
  // the action ends as Completed; from 260 on the item may exist yet be out of reach, so the user
  // is told through a fail item.
  if (localPath.native().size() < kShortPathLimit) {
    SyncLogger().Info("The event is not processed because the path ({}) does not exist.", localPath.native());
    return JobProgress::Completed;
  }
  PublishState(syncFolder, localPath, SyncStatus::PendingUpload, std::nullopt, std::nullopt);
  SetSyncFailItem(SyncResult::PathExceeds255Charaters, localPath, folder1, folder2, syncFolder);
  FinishSyncStatus(accountId, localPath, SyncStatus::FailedUpload);
  return JobProgress::Failed;
}

// Sends the folder up first, then walks its contents level by level, so a parent has been handled
// before its entries. If the top folder fails, nothing below it is tried. Later failures do not
// end the walk, but turn the final result into Failed.
JobProgress FolderSyncManager::RecursiveAddedLocalFileActionHandler(FileAttributesInterface& folder1,
                                                                    FileAttributesInterface& folder2,
                                                                    SyncFolderInterface& syncFolder,
                                                                    WinPath localPath, WinPath serverPath) {
  const JobProgress first = AddedLocalFileActionHandler(folder1, folder2, syncFolder, localPath, serverPath);
  if (first != JobProgress::Completed) return first;
  const std::string accountId = syncFolder.GetAccountId();
  const SyncPairKey pairKey{accountId, folder1.GetSyncPath(), folder2.GetSyncPath()};
  const JobKey key = MakeRealTimeJobKey(accountId);
  std::deque<WinPath> folders{localPath};
  bool allGood = true;
  while (!folders.empty()) {
    const WinPath folder = folders.front();
    folders.pop_front();
    std::vector<std::u16string> names;
    DWORD error = 0;
    const bool listed = ListNames(folder, names, error);
    for (const std::u16string& name : names) {
      // Asked before each entry, so a stop takes effect within a large folder.
      if (IsSyncStopped(pairKey)) {
        // What still waits is dropped first; otherwise the wait would last until the whole queue
        // had been worked off.
        m_syncJobQueue->RemoveQueued(pairKey);
        m_syncJobQueue->WaitIdle(pairKey);
        return JobProgress::Stopped;
      }
      // The prefix comes off so that the path can be split against the pair's base. The server
      // path is then built anew from the virtual folder and relative part, not by adding names to
      // the server path of the top folder.
      const WinPath entry = WithoutLongPrefix(ChildOf(folder, name).native());
      const auto [base, vf, relative] = folder1.GetDecompositor().DecomposeInto3Parts(entry);
      const WinPath entryServer =
          MakeVirtualFolderPath(folder2.GetLanguage(), folder2.GetSyncPath(), vf, relative);
      const JobProgress progress = AddedLocalFileActionHandler(folder1, folder2, syncFolder, entry, entryServer);
      if (progress != JobProgress::Completed) allGood = false;
      // Entries have no job of their own, so their callback is called by hand. The result passed
      // is never NeedToRetry, so no retry is started from here.
      AddedLocalFileActionHandlerCallback(entry, folder1, folder2, syncFolder, key,
                                          progress == JobProgress::Completed ? JobResult::Succeded
                                                                             : JobResult::Failed);
      // A folder that failed is not entered, since its contents would have no parent on the
      // server.
      if (progress != JobProgress::Completed) continue;
      // An entry that vanished also returns Completed, so it is read again and queued only if it
      // exists and is a folder.
      const LocalFileAttribute status(entry);
      if (!status.IsValid()) throw std::runtime_error("The status of an entry could not be read.");
      if (status.Exists() && status.IsDirectory()) folders.push_back(entry);
    }
    // When the listing failed, names is empty and the loop above did nothing. The fail item names
    // the folder that could not be read, while the status shown is that of the folder the action
    // was for. Folders still in the queue are visited all the same.
    if (!listed) {
      SyncLogger().Error("An exception was thrown in std::filesystem::directory_iterator: {}", error);
      PublishState(syncFolder, localPath, SyncStatus::PendingUpload, std::nullopt, true);
      SetLastSyncError(SyncFailType::System, error);
      SetSyncFailItem(SyncResult::FileSystemError, folder, folder1, folder2, syncFolder, true);
      FinishSyncStatus(accountId, localPath, SyncStatus::FailedUpload);
      allGood = false;
    }
  }
  return allGood ? JobProgress::Completed : JobProgress::Failed;
}

// Checks in a fixed order: unreadable, gone, excluded, not valid as a path. Only what passes all
// four goes to UploadLocalChange. RemovedLocalFileActionHandler also comes here when the item
// exists again.
JobProgress FolderSyncManager::ModifiedLocalFileActionHandler(FileAttributesInterface& folder1,
                                                              FileAttributesInterface& folder2,
                                                              SyncFolderInterface& syncFolder, WinPath localPath,
                                                              WinPath serverPath) {
  const std::string& accountId = syncFolder.GetAccountId();
  const LocalFileAttribute local(localPath);
  if (!local.IsValid()) {
    SyncLogger().Error("Unable to get local path ({}).", localPath.native());
    PublishState(syncFolder, localPath, SyncStatus::Pending, std::nullopt, std::nullopt);
    SetSyncFailItem(SyncResult::LocalPathAttributeGetFail, localPath, folder1, folder2, syncFolder);
    FinishSyncStatus(accountId, localPath, SyncStatus::Failed);
    return JobProgress::Failed;
  }
  // Success, with nothing done on the server: a modification gives no ground to delete there.
  if (!local.Exists()) {
    SyncLogger().Info("After modification, the path ({}) is gone. (Success processing)", localPath.native());
    SyncStatusInformation record;
    record.state = SyncStatus::Pending;
    record.fileSize = local.GetFileSize();
    record.isDirectory = local.IsDirectory();
    record.updateOnly = true;
    PublishSyncStatus(accountId, localPath, record);
    FinishSyncStatus(accountId, localPath, SyncStatus::Done);
    return JobProgress::Completed;
  }
  if (IsExcludedFileName(localPath) || IsDownloadTemporaryFile(localPath)) {
    SyncLogger().Info("The path {} is an exception path.", localPath.native());
    const std::unique_ptr<FileAttributeInterface> server = folder2.MakeFileAttribute(serverPath);
    // An excluded name without a server copy has nothing to keep in step and is done. With a copy,
    // the local change stays here and the two drift apart, so it is shown as failed. Download
    // temporaries are done in both cases.
    if (!Present(server.get()) || IsDownloadTemporaryFile(localPath)) return JobProgress::Completed;
    PublishState(syncFolder, localPath, SyncStatus::Pending, std::nullopt, local.IsDirectory());
    SetSyncFailItem(SyncResult::Fail, localPath, folder1, folder2, syncFolder, server->IsDirectory());
    FinishSyncStatus(accountId, localPath, SyncStatus::Failed);
    return JobProgress::Failed;
  }
  if (!IsValidPath(localPath, serverPath, folder1, folder2, syncFolder)) {
    PublishState(syncFolder, localPath, SyncStatus::PendingUpload, local.GetFileSize(), local.IsDirectory());
    FinishSyncStatus(accountId, localPath, SyncStatus::FailedUpload);
    return JobProgress::Failed;
  }
  return UploadLocalChange(folder1, folder2, syncFolder, localPath, serverPath, local);
}

// Deletes on the server only what is known to have been in step: an item with a row and no fail
// item. An item with a fail item is never deleted there; if the server still has it, it comes down
// again.
JobProgress FolderSyncManager::RemovedLocalFileActionHandler(FileAttributesInterface& folder1,
                                                             FileAttributesInterface& folder2,
                                                             SyncFolderInterface& syncFolder, WinPath localPath,
                                                             WinPath serverPath) {
  const std::string accountId = syncFolder.GetAccountId();
  // An action that is stale by the time it runs: the item was made anew.
  const LocalFileAttribute local(localPath);
  // Deleting on the server now would take away the copy of an item that stands here again, so the
  // action is handled as a modification.
  if (local.IsValid() && local.Exists())
    return ModifiedLocalFileActionHandler(folder1, folder2, syncFolder, localPath, serverPath);
  if (IsDownloadTemporaryFile(localPath)) return JobProgress::Completed;

  // A fail item means that the local and server versions may have differed, so the local deletion
  // says nothing about the server's version.
  const std::optional<SyncFailItem> failed = m_failList.Take(accountId, folder1, localPath);
  if (!failed) {
    const auto stored = GetDatabaseFileAttribute(localPath, folder1, folder2, syncFolder);
    // Neither a fail item nor a row: the pair has no record of the item, so there is nothing it
    // may delete on the server.
    if (!stored) return JobProgress::Completed;
    if (DeleteFolder2Path(localPath, serverPath, folder1, folder2, syncFolder, stored.get(), true))
      return JobProgress::Completed;
    // A server copy changed since its row was kept (its rows are gone):
    // it comes back. A deletion that failed stays failed.
    if (GetDatabaseFileAttribute(localPath, folder1, folder2, syncFolder)) return JobProgress::Failed;
    const std::unique_ptr<FileAttributeInterface> server = folder2.MakeFileAttribute(serverPath);
    if (!Present(server.get())) return JobProgress::Failed;
    // The item is on its way back, so a fail item left by the refused deletion would be out of
    // date.
    m_failList.Remove(accountId, folder1, localPath);
    return AddedCloudFileActionHandler(accountId, serverPath, server->IsDirectory());
  }
  PublishState(syncFolder, localPath, SyncStatus::Pending, std::nullopt, failed->isDirectory);
  const std::unique_ptr<FileAttributeInterface> server = folder2.MakeFileAttribute(serverPath);
  if (!server || !server->IsValid()) {
    // Nothing is deleted on an unreadable server item: it is tried again.
    SyncLogger().Warn("Unable to get property of path ({}).", serverPath.native());
    if (server) {
      SetLastSyncError(server->GetErrorType(), server->GetErrorCode());
      GetLastSyncError().message = server->GetErrorMessage();
    }
    SetSyncFailItem(SyncResult::CloudPathAttributeGetFail, localPath, folder1, folder2, syncFolder,
                    failed->isDirectory);
    FinishSyncStatus(accountId, localPath, SyncStatus::FailedDelete);
    return JobProgress::Failed;
  }
  if (server->Exists()) return AddedCloudFileActionHandler(accountId, serverPath, server->IsDirectory());
  // Gone on both sides, so there is nothing left to bring into step.
  FinishSyncStatus(accountId, localPath, SyncStatus::Deleted);
  return JobProgress::Completed;
}

// Renames on the server first, then the row and the fail items. If the server refuses, an item it
// never had goes up as new; otherwise the local rename is undone, so that both sides carry the old
// name again. An old path from another account cannot be renamed and becomes an upload and a
// removal.
JobProgress FolderSyncManager::RenamedLocalFileActionHandler(FileAttributesInterface& folder1,
                                                             FileAttributesInterface& folder2,
                                                             SyncFolderInterface& syncFolder, WinPath oldPath,
                                                             WinPath newPath, WinPath newServerPath) {
  const std::string accountId = syncFolder.GetAccountId();
  // Only the parent folders are compared, and the answer only chooses the status values.
  // C:\S\a.txt to C:\S\b.txt is a rename; to C:\S\D\b.txt it is a move, although the name changed
  // as well.
  const bool sameParent = EqualsNoCase(OrbFileSystem::ParentDirectory(oldPath).native(),
                                       OrbFileSystem::ParentDirectory(newPath).native());
  const SyncStatus pending = sameParent ? SyncStatus::PendingRename : SyncStatus::PendingMove;
  const SyncStatus running = sameParent ? SyncStatus::Renaming : SyncStatus::Moving;
  const SyncStatus done = sameParent ? SyncStatus::Renamed : SyncStatus::Moved;
  const SyncStatus failedState = sameParent ? SyncStatus::FailedRename : SyncStatus::FailedMove;

  const LocalFileAttribute first(newPath);
  // Under its new name the item is no longer synced, so the fail item and row of the old path are
  // dropped. No server call is made here.
  if (IsExcludedFileName(newPath) || IsDownloadTemporaryFile(newPath)) {
    SyncLogger().Info("The path {} is an exception path.", newPath.native());
    m_failList.Remove(accountId, folder1, oldPath);
    DeleteDatabasePath(oldPath, folder1, folder2, syncFolder, false);
    return JobProgress::Completed;
  }
  SyncStatusInformation record;
  record.state = pending;
  record.isDirectory = first.IsDirectory();
  record.oldPath = oldPath;
  record.occurrenceTime = SyncStatusNow();
  PublishSyncStatus(accountId, newPath, record);
  if (!IsValidPath(newPath, newServerPath, folder1, folder2, syncFolder)) {
    FinishSyncStatus(accountId, newPath, failedState);
    return JobProgress::Failed;
  }

  // The old path can belong to another pair, or to none by now, so it needs its own lookup; the
  // folders passed in are those of the new path.
  PairParts old;
  {
    std::lock_guard lock(m_handlers.Mutex());
    auto it = m_handlers.FindContaining(oldPath);
    if (it != m_handlers.End()) old = {it->folder1.get(), it->folder2.get(), it->syncFolder.get(), it->accountId};
  }
  if (!old.folder1) {
    SyncLogger().Warn(
        "Failed to change cloud path name because previous path name could not be retrieved. (??? → {})",
        newServerPath.native());
    // Set so that the fail item does not carry an error left over from earlier work; the code of 0
    // also leaves the rows as they are.
    SetLastSyncError(SyncFailType::Logic, 0);
    SetSyncFailItem(SyncResult::CloudPathRenameFail, newPath, folder1, folder2, syncFolder, first.IsDirectory());
    FinishSyncStatus(accountId, newPath, failedState);
    return JobProgress::Failed;
  }
  if (old.accountId != accountId) {
    // Another account's server: an upload here, a removal there (as a job
    // of that account, which its pair outlives).
    SyncLogger().Info("({} → {}) moved in from another account's folder: uploaded here.", oldPath.native(),
                      newPath.native());
    RefinedAction removal{FileAction::Removed, {}, oldPath};
    AddLocalAction(std::move(removal));
    // Read once more, as the item may have changed since the first look. If it is gone, the
    // removal queued above is all that is left to do.
    const LocalFileAttribute now(newPath);
    if (!now.IsValid() || !now.Exists()) return JobProgress::Completed;
    const JobProgress progress = now.IsDirectory()
                                     ? RecursiveAddedLocalFileActionHandler(folder1, folder2, syncFolder, newPath,
                                                                            newServerPath)
                                     : AddedLocalFileActionHandler(folder1, folder2, syncFolder, newPath,
                                                                   newServerPath);
    if (progress == JobProgress::Completed) FinishSyncStatus(accountId, newPath, done);
    return progress;
  }
  // Stands before any server call, so a refused name leaves the server item under its old one.
  if (RefuseCaseTwin(folder1, folder2, syncFolder, newPath, first.IsDirectory())) return JobProgress::Failed;

  const auto [oldBase, oldVf, oldRelative] = old.folder1->GetDecompositor().DecomposeInto3Parts(oldPath);
  // Built with the language and base path of the old pair, because the two pairs may differ in
  // both.
  const WinPath oldServerPath =
      MakeVirtualFolderPath(old.folder2->GetLanguage(), old.folder2->GetSyncPath(), oldVf, oldRelative);
  const LocalFileAttribute second(newPath);
  UpdateSyncStatus(accountId, newPath, running);

  // The row follows only after the server has agreed. After a refusal it still describes the item
  // under its old name, which the rollback restores.
  if (syncFolder.RenameForFolder2(oldServerPath, newServerPath)) {
    const SyncPathKey from = DecomposeSyncPath(old.folder1->GetDecompositor(), oldPath);
    const SyncPathKey to = DecomposeSyncPath(folder1.GetDecompositor(), newPath);
    const int code = SyncTable::Rename(
        SyncTableOf(accountId)->first,
        SyncTableKey{from.basePath, from.virtualFolder, from.parentRelativePath, from.pathComponent},
        SyncTableKey{to.basePath, to.virtualFolder, to.parentRelativePath, to.pathComponent});
    // The same success value that Upload compares with kDone.
    if (code == 101) {
      FinishSyncStatus(accountId, newPath, done);
      // The fail item of the old path is settled by the rename, so it is removed before Rename
      // moves fail items to the new path.
      m_failList.Remove(accountId, *old.folder1, oldPath);
      m_failList.Rename(accountId, *old.folder1, folder1, oldPath, newPath);
      return JobProgress::Completed;
    }
    SyncLogger().Warn("Failed to update sync DB ({})", newPath.native());
    // The server already has the new name here; only the row is behind, so nothing is rolled back.
    SetSyncFailItem(SyncResult::DatabaseUpdateFail, newPath, folder1, folder2, syncFolder, second.IsDirectory());
    FinishSyncStatus(accountId, newPath, failedState);
    return JobProgress::Failed;
  }

  // Nothing to move on the server (it never went up): it goes up as a new
  // item, weighed against whatever another client put at its name meanwhile.
  const LastSyncError renameError = GetLastSyncError();
  // If this upload does not complete, control falls through to the rollback below.
  if (renameError.code == 100006 &&
      UploadLocalChange(folder1, folder2, syncFolder, newPath, newServerPath, second) == JobProgress::Completed)
    return JobProgress::Completed;
  // Undo the local change; the server's item of the new name comes down
  // only where the user's item no longer stands.
  const bool renamedBack = syncFolder.RenameForFolder1(newPath, oldPath);
  if (renamedBack)
    SyncLogger().Info("Rollback processing success ({} → {})", newPath.native(), oldPath.native());
  else
    SyncLogger().Warn("Rollback processing failed ({} → {})", newPath.native(), oldPath.native());
  // After a rename that changed only the letter case, both names mean the same item on Windows:
  // undoing a.txt to A.txt leaves a.txt standing, and a download to A.txt would land on it.
  if (renamedBack && !EqualsNoCase(newPath.native(), oldPath.native())) {
    const std::unique_ptr<FileAttributeInterface> server = folder2.MakeFileAttribute(newServerPath);
    if (!server || !server->IsValid()) {
      SyncLogger().Warn("Failed to get the attributes of the cloud path ({}).", newServerPath.native());
    } else if (server->Exists()) {
      // A folder is only created, its contents are not fetched here. The outcome decides just the
      // log line, since the rename has failed in any case.
      const bool fetched = server->IsDirectory()
                               ? syncFolder.CreateDirectoriesForFolder1(newPath)
                               : syncFolder.Download(newServerPath, newPath, server->GetFileSize(),
                                                     server->GetLastWriteTime());
      if (fetched)
        SyncLogger().Info("Rollback processing succeeded.({} → {})", newServerPath.native(), newPath.native());
      else
        SyncLogger().Warn("Rollback processing failed.({} → {})", newServerPath.native(), newPath.native());
    }
  }
  SyncLogger().Warn("Failed to change cloud path name ({} → {})", oldServerPath.native(), newServerPath.native());
  // The upload attempt and the rollback calls may have replaced or cleared the thread's error. It
  // is put back so that the fail item shows why the rename failed.
  GetLastSyncError() = renameError;
  SetSyncFailItem(SyncResult::CloudPathRenameFail, newPath, folder1, folder2, syncFolder, second.IsDirectory());
  FinishSyncStatus(accountId, newPath, failedState);
  return JobProgress::Failed;
}
