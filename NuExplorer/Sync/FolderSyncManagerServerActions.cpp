// The server road: pushes about server changes, refined by the analyzer,
// become real-time jobs that bring each change to the local folders.
#include "NuExplorer/Sync/FolderSyncManager.h"
#include "NuExplorer/Sync/LastSyncError.h"
#include "NuExplorer/Sync/ServerNotificationAnalyzer.h"
#include "NuExplorer/Sync/SyncLog.h"
#include "NuExplorer/Sync/SyncMessages.h"
#include "NuExplorer/Sync/SyncRootBranches.h"
#include "NuExplorer/Sync/SyncRootGoneRecord.h"
#include "NuExplorer/Sync/SyncTablePaths.h"
#include "OrbFileSystem/OrbFileSystem.h"
#include "Platform/Window/MessageQueue.h"

namespace {

// A null pointer, a failed read and a missing item all count as not present, so callers may read
// size and kind after a true result.
bool Present(const FileAttributeInterface* attribute) {
  return attribute && attribute->IsValid() && attribute->Exists();
}

// Equal counts as inside here, while the handlers below test for PathInsideBase alone because the
// root of a pair needs other treatment than its contents.
bool Inside(ServerBaseRelation relation) {
  return relation == ServerBaseRelation::PathInsideBase || relation == ServerBaseRelation::Equal;
}

}  // namespace

// The server base is dropped and only the virtual folder and the relative part carry over to the
// local sync path. The virtual folder's name is built anew from folder1's language, so the two
// sides may name it differently.
WinPath FolderSyncManager::LocalPathOf(FileAttributesInterface& folder1, FileAttributesInterface& folder2,
                                       const WinPath& serverPath) {
  const auto [base, vf, relative] = folder2.GetDecompositor().DecomposeInto3Parts(serverPath);
  return MakeVirtualFolderPath(folder1.GetLanguage(), folder1.GetSyncPath(), vf, relative);
}

// The lock covers the lookup only. The returned pointers are borrowed from the entry, which goes
// on owning the objects. Without an entry the parts come back empty, so callers test folder1
// before they use any of them.
FolderSyncManager::PairParts FolderSyncManager::PairOfServerBase(const std::string& accountId,
                                                                 const WinPath& serverBase) {
  std::lock_guard lock(m_handlers.Mutex());
  auto it = m_handlers.FindByServerBase(accountId, serverBase);
  if (it == m_handlers.End()) return {};
  return {it->folder1.get(), it->folder2.get(), it->syncFolder.get(), it->accountId};
}

void FolderSyncManager::ApplyNotifyData(const ServerNotice& notice) {
  // Before the first pair nothing listens: dropped without a word.
  if (!m_started) return;
  // A notice that carries this instance's own key stops here and does not reach the analyzer, so
  // it starts no server job.
  if (notice.clientKey == m_instanceId) {
    SyncLogger().Info("The action of '{}' is not about sync action!", notice.action);
    return;
  }
  m_analyzer->Add(notice);
}

// Puts one change on the dispatcher, with a handler that does the work and a FinishServerAction
// callback that cleans up or arranges a retry. The callers have already folded the finer actions
// into three: Restore arrives as Add, Rename as Move and CancelShared as Delete. Any other action
// queues nothing.
void FolderSyncManager::QueueServerJob(const std::string& accountId, NotifyAction action, WinPath path,
                                       std::optional<WinPath> sourcePath, bool isFolder) {
  // The lock spans the check and the Add calls below. An account that is being removed, or a
  // manager without a dispatcher, gets no new job, and the request is dropped silently.
  std::lock_guard removal(m_removalMutex);
  if (!m_dispatcher || m_removingAccountIds.count(accountId)) return;
  // The real-time jobs queued here share one key per account, whichever pair the path belongs to;
  // the handler finds the pair when it runs.
  const JobKey key = MakeRealTimeJobKey(accountId);
  switch (action) {
    case NotifyAction::Add:
      m_dispatcher->Add(
          key,
          [this, accountId, path](const JobKey&, JobResult r) { FinishServerAction("Add", accountId, path, {}, r); },
          [this, accountId, path, isFolder] { return AddedCloudFileActionHandler(accountId, path, isFolder); });
      break;
    // The source path is dereferenced without a check, so whoever queues a Move must supply one.
    // AddRefinedServerNotification returns early when it is missing.
    case NotifyAction::Move:
      m_dispatcher->Add(
          key,
          [this, accountId, path, sourcePath](const JobKey&, JobResult r) {
            // The word Rename also stands for moves. FinishServerAction compares the text only
            // with Add and Delete and treats anything else as a rename.
            FinishServerAction("Rename", accountId, path, sourcePath, r);
          },
          [this, accountId, path, source = *sourcePath, isFolder] {
            return RenamedCloudFileActionHandler(accountId, source, path, isFolder);
          });
      break;
    case NotifyAction::Delete:
      m_dispatcher->Add(
          key,
          [this, accountId, path](const JobKey&, JobResult r) { FinishServerAction("Delete", accountId, path, {}, r); },
          [this, accountId, path, isFolder] { return RemovedCloudFileActionHandler(accountId, path, isFolder); });
      break;
    default:
      break;
  }
}

// Decides whether a refined record concerns a pair at all, then turns it into a job. Add, Move and
// Delete go through QueueServerJob; Update and AutouploadClassifyComplete run a full DoSync of the
// place instead, because they do not say which single step would bring the two sides together.
void FolderSyncManager::AddRefinedServerNotification(const ServerNotificationInformation& record) {
  const std::string& accountId = record.accountId;
  bool target = false;
  // The new path counts when it lies in a server base or is the base itself.
  for (const auto& [base, relation] : m_handlers.GetRelatedServerBases(accountId, record.path))
    target = target || Inside(relation);
  // The source is asked only when the new path is outside, which is the case of an item moved out
  // of a pair. For a folder any related base is enough, whatever the relation, since moving a
  // folder can carry a pair's root along with it.
  if (!target && record.sourcePath) {
    for (const auto& [base, relation] : m_handlers.GetRelatedServerBases(accountId, *record.sourcePath))
      target = target || record.isFolder || Inside(relation);
  }
  if (!target) {
    if (record.sourcePath)
      SyncLogger().Info("The path ({}, {}) is not a target for synchronization.", record.sourcePath->native(),
                        record.path.native());
    else
      SyncLogger().Info("The path '{}' is not a synchronization target.", record.path.native());
    return;
  }
  switch (record.action) {
    case NotifyAction::Add:
    case NotifyAction::Restore:
      ++GetSyncJobCounters().queued;
      QueueServerJob(accountId, NotifyAction::Add, record.path, std::nullopt, record.isFolder);
      return;
    case NotifyAction::Rename:
    case NotifyAction::Move:
      if (!record.sourcePath) {
        SyncLogger().Warn("Server notification Move or Rename processing failed: source_path does not exist.");
        return;
      }
      ++GetSyncJobCounters().queued;
      QueueServerJob(accountId, NotifyAction::Move, record.path, record.sourcePath, record.isFolder);
      return;
    case NotifyAction::Delete:
    case NotifyAction::CancelShared:
      // A download may be running for the very path that is now gone, so it is told to abort
      // before the delete is queued. The count is raised by AddedCloudFileActionHandler around a
      // file download; at zero there is nothing to abort.
      if (m_realTimeDownloads > 0) AbortRunningTransfer(accountId, record.path);
      ++GetSyncJobCounters().queued;
      QueueServerJob(accountId, NotifyAction::Delete, record.path, std::nullopt, record.isFolder);
      return;
    case NotifyAction::AutouploadClassifyComplete:
    case NotifyAction::Update: {
      // These values are copied out under the lock so that the job holds no pointer into the pair.
      // DoSync looks the pair up again by its local base when it runs.
      WinPath localBase, relativeLocal;
      VirtualFolder vf = VirtualFolder::Nothing;
      {
        std::lock_guard lock(m_handlers.Mutex());
        auto it = m_handlers.FindContainingServer(accountId, record.path);
        if (it == m_handlers.End()) {
          SyncLogger().Error("Could not find folder_sync_handler({}, {})", "Secret ID", record.path.native());
          return;
        }
        const WinPath relative = OrbFileSystem::RelativeUri(record.path, it->ServerBasePath());
        // A relative path of a single dot, or an empty one, means that the record names the server
        // base itself. It then maps to the local base, with nothing joined on.
        const WinPath local = relative.native() == u"." || relative.empty()
                                  ? it->LocalBasePath()
                                  : OrbFileSystem::JoinRelative(relative, it->LocalBasePath());
        auto [base, v, r] = it->folder1->GetDecompositor().DecomposeInto3Parts(local);
        localBase = base;
        vf = v;
        relativeLocal = r;
      }
      // The lock on the handlers was released at the end of the block above, so the two mutexes
      // are not held together here.
      std::lock_guard removal(m_removalMutex);
      if (!m_dispatcher || m_removingAccountIds.count(accountId)) return;
      // The last argument asks for a recursive run, so for a folder everything below it is
      // compared too. For a file the run ends after the comparison of the path itself.
      m_dispatcher->Add(
          MakeRealTimeJobKey(accountId), [this](const JobKey& k, JobResult r) { DoSyncCallback(k, r); },
          [this, localBase, vf, relativeLocal] { return DoSync(localBase, vf, relativeLocal, true); });
      return;
    }
    case NotifyAction::ChangePermission: {
      std::lock_guard removal(m_removalMutex);
      if (!m_dispatcher || m_removingAccountIds.count(accountId)) return;
      // A permission change brings no data across: the job completes at once and its callback does
      // nothing.
      m_dispatcher->Add(
          MakeRealTimeJobKey(accountId), [](const JobKey&, JobResult) {}, [] { return JobProgress::Completed; });
      return;
    }
    default:
      return;
  }
}

// Brings one server item to the local side of the pairs that contain it. A file is downloaded,
// recorded as already equal, or kept twice as a conflict. A folder is brought over first, then
// each of its children becomes a job of its own with this same handler, so a deep tree unfolds
// level by level through the queue rather than by recursion.
JobProgress FolderSyncManager::AddedCloudFileActionHandler(std::string accountId, WinPath serverPath, bool isFolder) {
  for (const auto& [root, relation] : m_handlers.GetRelatedServerBases(accountId, serverPath)) {
    // A path that is itself a root, or lies above one, is not content of the pair and is passed
    // over.
    if (relation != ServerBaseRelation::PathInsideBase) continue;
    // The bases were listed a moment ago without keeping the lock, so the pair may be gone by now.
    // Empty parts mean just that, and the next base is tried.
    const PairParts pair = PairOfServerBase(accountId, root);
    if (!pair.folder1) {
      SyncLogger().Warn("Folder Sync Handler is missing. (ID: {}, Folder2 base uri: {})", "Secret ID", root.native());
      continue;
    }
    FileAttributesInterface& folder1 = *pair.folder1;
    FileAttributesInterface& folder2 = *pair.folder2;
    SyncFolderInterface& syncFolder = *pair.syncFolder;
    const WinPath localPath = LocalPathOf(folder1, folder2, serverPath);
    const std::string& pairAccount = syncFolder.GetAccountId();
    SyncLogger().Info("Starts synchronization of '{}' and '{}'.", localPath.native(), serverPath.native());
    const std::unique_ptr<FileAttributeInterface> local = folder1.MakeFileAttribute(localPath);
    const std::unique_ptr<FileAttributeInterface> server = folder2.MakeFileAttribute(serverPath);
    // An invalid attribute means that the read failed, which is different from a valid one whose
    // item does not exist. Only the latter may go on to a download.
    if (!local || !local->IsValid()) {
      SyncLogger().Warn("Failed to get local file attribute({}): {}, {}", localPath.native(),
                        local ? static_cast<int>(local->GetErrorType()) : 0, local ? local->GetErrorCode() : 0);
      // Size and kind are published only when the server item could be read and exists; otherwise
      // they stay unset rather than showing made-up values.
      PublishState(syncFolder, localPath, SyncStatus::PendingDownload,
                   Present(server.get()) ? std::optional(server->GetFileSize()) : std::nullopt,
                   Present(server.get()) ? std::optional(server->IsDirectory()) : std::nullopt);
      if (local) SetLastSyncError(local->GetErrorType(), local->GetErrorCode());
      SetSyncFailItem(SyncResult::LocalPathCreateFail, localPath, folder1, folder2, syncFolder,
                      Present(server.get()) ? std::optional(server->IsDirectory()) : std::nullopt);
      FinishSyncStatus(pairAccount, localPath, SyncStatus::FailedDownload);
      return JobProgress::Failed;
    }
    if (!server || !server->IsValid()) {
      SyncLogger().Warn("Failed to get cloud path properties ({})", serverPath.native());
      if (server) {
        SetLastSyncError(server->GetErrorType(), server->GetErrorCode());
        // SetLastSyncError is given the type and the code only, so the server's text is filled in
        // separately.
        GetLastSyncError().message = server->GetErrorMessage();
      }
      SetSyncFailItem(SyncResult::CloudPathAttributeGetFail, localPath, folder1, folder2, syncFolder);
      PublishState(syncFolder, localPath, SyncStatus::PendingDownload, std::nullopt, isFolder);
      FinishSyncStatus(pairAccount, localPath, SyncStatus::FailedDownload);
      return JobProgress::Failed;
    }
    // The item has vanished from the server since the notice came, so there is nothing to bring
    // over and this is no failure.
    if (!server->Exists()) return JobProgress::Completed;
    if (IsCertificateFolderPath(serverPath)) {
      SyncLogger().Info("Synchronization exception {} path ({})", "Kelmo Drive", serverPath.native());
      return JobProgress::Completed;
    }
    // A refused server path takes one of two ways. Without a local item it ends as Failed. With
    // one, the local copy is deleted and then its row, in that order: if the first deletion fails,
    // the row is left alone. Completed needs both deletions and an encrypted server item; if one
    // is missing the job is Failed.
    if (!CheckServerPath(localPath, serverPath, folder1, folder2, syncFolder, *server)) {
      if (!local->Exists()) {
        PublishState(syncFolder, localPath, SyncStatus::Pending, server->GetFileSize(), isFolder);
        FinishSyncStatus(pairAccount, localPath, SyncStatus::Failed);
        return JobProgress::Failed;
      }
      const bool removed = DeleteFolder1PathForEncryption(localPath, folder1, folder2, syncFolder, *local, *server) &&
                           DeleteDatabasePath(localPath, folder1, folder2, syncFolder, true);
      return removed && server->IsEncrypted() ? JobProgress::Completed : JobProgress::Failed;
    }
    PublishState(syncFolder, localPath, SyncStatus::PendingDownload, server->GetFileSize(), isFolder);
    // An equal file needs no transfer. Its row is written only when there is none, so that later
    // comparisons have a last known state. An equal folder does not stop here, because its
    // children may still differ.
    if (local->Exists() && IsSameFileAttribute(*local, *server)) {
      SyncLogger().Info("'{}' and '{}' are already in sync.", localPath.native(), serverPath.native());
      if (!server->IsDirectory()) {
        if (!GetDatabaseFileAttribute(localPath, folder1, folder2, syncFolder))
          UpdateDatabasePath(localPath, folder1, folder2, syncFolder);
        FinishSyncStatus(pairAccount, localPath, SyncStatus::Done);
        continue;
      }
    }
    if (local->Exists() && !server->IsDirectory()) {
      // A local item that changed since its row (or was never synced) is
      // not overwritten: the two are kept.
      const auto stored = GetDatabaseFileAttribute(localPath, folder1, folder2, syncFolder);
      // The stored row tells who changed. If the local file still equals its row, only the server
      // side moved on and the download may overwrite it. If it differs from the row, both sides
      // changed and the conflict is Scenario_14. With no row at all it is Scenario_9.
      if (local->IsDirectory() || !stored || !IsSameFileAttribute(*local, *stored)) {
        SyncLogger().Info("The local path ({}) changed since the last sync; the two are kept as conflict copies.",
                          localPath.native());
        if (!ConflictProcess(folder1, folder2, syncFolder, *local, *server, stored ? u"Scenario_14" : u"Scenario_9"))
          return JobProgress::Failed;
        continue;
      }
    }
    if (!server->IsDirectory()) {
      // The count tells AddRefinedServerNotification that a transfer may need aborting. It has to
      // come down on every way out, so the catch block lowers it before it passes the exception
      // on; a count left above zero would make each later delete try to abort a transfer.
      ++m_realTimeDownloads;
      bool done = false;
      try {
        done = Download(localPath, serverPath, folder1, folder2, syncFolder, *server);
      } catch (...) {
        --m_realTimeDownloads;
        throw;
      }
      --m_realTimeDownloads;
      if (!done) return JobProgress::Failed;
      continue;
    }
    // The folder goes before its contents, and if it fails no child is queued.
    if (!Download(localPath, serverPath, folder1, folder2, syncFolder, *server)) return JobProgress::Failed;
    const auto [base, vf, relative] = folder2.GetDecompositor().DecomposeInto3Parts(serverPath);
    auto listing = folder2.ListAndMakeFileAttributesMap(vf, relative, [] { return false; });
    // A listing that failed is reported here and ends the job, so that children are never queued
    // from an incomplete list.
    if (!ValidateFolder2Attributes(std::get<2>(listing), localPath, folder1, folder2, syncFolder))
      return JobProgress::Failed;
    // Children run under the pair's key narrowed to this folder: the tag holds the virtual folder
    // as a number and subPath the relative path. RemoveRetryPathOfJob reads keys by the same
    // convention.
    const JobKey childKey = [&] {
      JobKey key = PairJobKey(accountId, syncFolder.GetSyncType(), folder1.GetSyncPath(), folder2.GetSyncPath());
      key.tag = static_cast<std::int32_t>(vf);
      key.subPath = relative;
      return key;
    }();
    // Taken only after the download and the listing, so the mutex is not held during slow work. If
    // the account began to be removed meanwhile, the job reports Stopped and queues no children.
    std::lock_guard removal(m_removalMutex);
    if (!m_dispatcher || m_removingAccountIds.count(accountId)) return JobProgress::Stopped;
    for (const auto& name : std::get<0>(listing)) {
      const auto& attribute = std::get<1>(listing).at(name);
      // The path is copied because the attribute belongs to the listing, which is gone by the time
      // the child's job runs.
      const WinPath child = attribute->GetPath();
      m_dispatcher->Add(
          childKey,
          [this, accountId, child](const JobKey&, JobResult r) { FinishServerAction("Add", accountId, child, {}, r); },
          [this, accountId, child, isFolder] { return AddedCloudFileActionHandler(accountId, child, isFolder); });
    }
  }
  return JobProgress::Completed;
}

// Sorts the move by where its two ends lie. From outside into a pair it becomes an Add, out of a
// pair a Delete, and with both ends outside nothing is left to do. Only with both ends inside
// pairs is the local item renamed, followed by its row in the sync table. The two ends may belong
// to different pairs.
JobProgress FolderSyncManager::RenamedCloudFileActionHandler(std::string accountId, WinPath sourcePath, WinPath newPath,
                                                             bool isFolder) {
  const auto sources = m_handlers.GetRelatedServerBases(accountId, sourcePath);
  const auto targets = m_handlers.GetRelatedServerBases(accountId, newPath);
  WinPath sourceRoot, targetRoot;
  // The first base that truly contains the path wins; the test for empty keeps later ones from
  // replacing it.
  for (const auto& [root, relation] : sources)
    if (relation == ServerBaseRelation::PathInsideBase && sourceRoot.empty()) sourceRoot = root;
  for (const auto& [root, relation] : targets)
    if (relation == ServerBaseRelation::PathInsideBase && targetRoot.empty()) targetRoot = root;
  // Here the moved item is a pair's root or is related to it in some way other than lying inside.
  // A Delete for that root is queued, and RemovedCloudFileActionHandler answers it by reporting
  // the lost root instead of deleting files.
  for (const auto& [root, relation] : sources)
    if (relation != ServerBaseRelation::PathInsideBase)
      QueueServerJob(accountId, NotifyAction::Delete, root, std::nullopt, isFolder);
  if (sourceRoot.empty()) {
    if (!targetRoot.empty()) QueueServerJob(accountId, NotifyAction::Add, newPath, std::nullopt, isFolder);
    return JobProgress::Completed;
  }
  if (targetRoot.empty()) {
    QueueServerJob(accountId, NotifyAction::Delete, sourcePath, std::nullopt, isFolder);
    return JobProgress::Completed;
  }
  const PairParts source = PairOfServerBase(accountId, sourceRoot);
  const PairParts target = PairOfServerBase(accountId, targetRoot);
  if (!source.folder1 || !target.folder1) return JobProgress::Completed;
  // Each end is mapped through its own pair, since the local bases can differ.
  const WinPath oldLocal = LocalPathOf(*source.folder1, *source.folder2, sourcePath);
  const WinPath newLocal = LocalPathOf(*target.folder1, *target.folder2, newPath);
  FileAttributesInterface& folder1 = *target.folder1;
  FileAttributesInterface& folder2 = *target.folder2;
  SyncFolderInterface& syncFolder = *target.syncFolder;
  const std::string& pairAccount = syncFolder.GetAccountId();
  SyncLogger().Info("Starts synchronization of '{}' and '{}'.", newLocal.native(), newPath.native());
  const bool sameParent = EqualsNoCase(OrbFileSystem::ParentDirectory(oldLocal).native(),
                                       OrbFileSystem::ParentDirectory(newLocal).native());
  SyncStatusInformation record;
  record.state = SyncStatus::PendingRename;
  record.isDirectory = isFolder;
  record.oldPath = oldLocal;
  record.occurrenceTime = SyncStatusNow();
  PublishSyncStatus(pairAccount, newLocal, record);
  // The fail item follows the path to its new name before anything below can fail, so it is not
  // left behind under a name that no longer exists.
  m_failList.Rename(accountId, *source.folder1, folder1, oldLocal, newLocal);

  const OrbFileSystem::OrbFileSystem oldState(WinPath(OrbFileSystem::ToLongPath(oldLocal)));
  const OrbFileSystem::OrbFileSystem newState(WinPath(OrbFileSystem::ToLongPath(newLocal)));
  // The old path gone and the new one present means that the local rename has already happened.
  // Both probes must be valid, because a failed probe says nothing about whether the item exists.
  if (oldState.valid && !oldState.exists && newState.valid && newState.exists) {
    SyncLogger().Info("'{}' and '{}' are already in sync.", newLocal.native(), newPath.native());
    FinishSyncStatus(pairAccount, newLocal, SyncStatus::Renamed);
    return JobProgress::Completed;
  }
  const std::unique_ptr<FileAttributeInterface> local = source.folder1->MakeFileAttribute(oldLocal);
  // Shared ending for failures filed under the new path in the target pair. The next branch does
  // not use it, because its fail item belongs to the old path in the source pair.
  auto fail = [&](SyncResult reason, SyncStatus state) {
    SetSyncFailItem(reason, newLocal, folder1, folder2, syncFolder, local ? std::optional(local->IsDirectory())
                                                                          : std::nullopt);
    FinishSyncStatus(pairAccount, newLocal, state);
    return JobProgress::Failed;
  };
  if (!local || !local->IsValid()) {
    SyncLogger().Warn("Failed to get local path property ({})", newPath.native());
    SetSyncFailItem(SyncResult::LocalPathAttributeGetFail, oldLocal, *source.folder1, *source.folder2,
                    *source.syncFolder, local ? std::optional(local->IsDirectory()) : std::nullopt);
    FinishSyncStatus(pairAccount, newLocal, SyncStatus::FailedRename);
    return JobProgress::Failed;
  }
  const SyncStatus done = sameParent ? SyncStatus::Renamed : SyncStatus::Moved;
  const SyncPathKey from = DecomposeSyncPath(source.folder1->GetDecompositor(), oldLocal);
  // With no local item there is nothing to rename. The row of the old path is removed, as it would
  // otherwise describe an item that is on neither side under that name.
  if (!local->Exists()) {
    const int code = SyncTable::Delete(SyncTableOf(accountId)->first, from.basePath, from.virtualFolder,
                                       from.parentRelativePath, from.pathComponent);
    if (code != 101) {
      SyncLogger().Warn("Failed to update sync DB ({})", oldLocal.native());
      return fail(SyncResult::DatabaseUpdateFail, SyncStatus::Failed);
    }
    FinishSyncStatus(pairAccount, newLocal, done);
    return JobProgress::Completed;
  }
  // Copied from the first record so that the old path stays in it; state, size, kind and time are
  // then replaced with what was read from disk.
  SyncStatusInformation renaming = record;
  renaming.state = SyncStatus::Renaming;
  renaming.fileSize = local->GetFileSize();
  renaming.isDirectory = local->IsDirectory();
  renaming.occurrenceTime = SyncStatusNow();
  PublishSyncStatus(pairAccount, newLocal, renaming);
  // The disk comes before the table. If this rename fails, the row still matches the item under
  // its old name.
  if (!syncFolder.RenameForFolder1(oldLocal, newLocal)) {
    SyncLogger().Warn("Failed to change local path name ({} → {})", oldLocal.native(), newLocal.native());
    return fail(SyncResult::LocalPathRenameFail, SyncStatus::FailedRename);
  }
  const SyncPathKey to = DecomposeSyncPath(folder1.GetDecompositor(), newLocal);
  // Both keys are given in full, because the base, the virtual folder and the parent can all
  // change in one move.
  const int code = SyncTable::Rename(
      SyncTableOf(accountId)->first,
      SyncTableKey{from.basePath, from.virtualFolder, from.parentRelativePath, from.pathComponent},
      SyncTableKey{to.basePath, to.virtualFolder, to.parentRelativePath, to.pathComponent});
  // The item already has its new name on disk at this point and is not renamed back. The fail item
  // under the new path records that the row did not follow.
  if (code != 101) {
    SyncLogger().Warn("Failed to update sync DB ({})", newLocal.native());
    return fail(SyncResult::DatabaseUpdateFail, SyncStatus::Failed);
  }
  FinishSyncStatus(pairAccount, newLocal, done);
  return JobProgress::Completed;
}

// Takes a server deletion to the local side, with three exceptions: a lost root is only reported,
// an item on the fail list is uploaded instead, and so is what the local deletion chose to keep.
JobProgress FolderSyncManager::RemovedCloudFileActionHandler(std::string accountId, WinPath serverPath, bool isFolder) {
  for (const auto& [root, relation] : m_handlers.GetRelatedServerBases(accountId, serverPath)) {
    const PairParts pair = PairOfServerBase(accountId, root);
    if (!pair.folder1) continue;
    FileAttributesInterface& folder1 = *pair.folder1;
    FileAttributesInterface& folder2 = *pair.folder2;
    SyncFolderInterface& syncFolder = *pair.syncFolder;
    if (relation != ServerBaseRelation::PathInsideBase) {
      // The pair's root went: the pair is switched off, nothing deleted.
      auto* gone = new SyncRootGoneRecord{root, folder1.GetSyncPath(), syncFolder.GetSyncType(), accountId};
      HWND window = GetMainWindow();
      if (!window || !PostMessageW(window, UM_SYNC_ROOT_GONE, reinterpret_cast<WPARAM>(gone), 0)) delete gone;
      continue;
    }
    const WinPath localPath = LocalPathOf(folder1, folder2, serverPath);
    const std::string& pairAccount = syncFolder.GetAccountId();
    SyncLogger().Info("Starts synchronization of '{}' and '{}'.", localPath.native(), serverPath.native());
    const std::unique_ptr<FileAttributeInterface> local = folder1.MakeFileAttribute(localPath);
    if (!local || !local->IsValid()) {
      SyncLogger().Warn("Failed to get local path({}) attribute.", localPath.native());
      SetSyncFailItem(SyncResult::LocalPathAttributeGetFail, localPath, folder1, folder2, syncFolder, isFolder);
      FinishSyncStatus(pairAccount, localPath, SyncStatus::FailedDelete);
      return JobProgress::Failed;
    }
    // Both sides are already without the item, so only its row is left to drop. The deleted state
    // is still published, so that the status ends properly.
    if (!local->Exists()) {
      SyncLogger().Info("'{}' and '{}' are already in sync.", localPath.native(), serverPath.native());
      DeleteDatabasePath(localPath, folder1, folder2, syncFolder, false);
      SyncStatusInformation pending;
      pending.updateOnly = true;
      pending.occurrenceTime = SyncStatusNow();
      PublishSyncStatus(pairAccount, localPath, pending);
      FinishSyncStatus(pairAccount, localPath, SyncStatus::Deleted);
      return JobProgress::Completed;
    }
    // Remove clears the fail item and also tells whether there was one, and that answer picks the
    // upload. A folder is uploaded with its contents, a file alone.
    if (m_failList.Remove(accountId, folder1, localPath)) {
      // It never reached the server: it stays and goes up.
      return local->IsDirectory()
                 ? RecursiveAddedLocalFileActionHandler(folder1, folder2, syncFolder, localPath, serverPath)
                 : AddedLocalFileActionHandler(folder1, folder2, syncFolder, localPath, serverPath);
    }
    if (!DeleteFolder1Path(localPath, folder1, folder2, syncFolder, local.get(), true, true)) {
      // What it kept (new or edited) goes up; its rows were dropped.
      if (GetDatabaseFileAttribute(localPath, folder1, folder2, syncFolder)) return JobProgress::Failed;
      // The earlier attribute dates from before the deletion attempt, so the item is read again.
      // Reaching this point means that its row is gone; if the item is gone too there is nothing
      // to upload, and the job fails.
      const std::unique_ptr<FileAttributeInterface> kept = folder1.MakeFileAttribute(localPath);
      if (!Present(kept.get())) return JobProgress::Failed;
      m_failList.Remove(accountId, folder1, localPath);
      return kept->IsDirectory()
                 ? RecursiveAddedLocalFileActionHandler(folder1, folder2, syncFolder, localPath, serverPath)
                 : AddedLocalFileActionHandler(folder1, folder2, syncFolder, localPath, serverPath);
    }
  }
  return JobProgress::Completed;
}

// Runs when a job of QueueServerJob or a child job ends. Success clears the fail item and the
// waiting mark of the path, a failure is logged by kind, and only NeedToRetry leads to another
// attempt. For a move serverPath is the new path, so the clean-up applies to the new name.
void FolderSyncManager::FinishServerAction(const char* kind, const std::string& accountId, const WinPath& serverPath,
                                           const std::optional<WinPath>& sourcePath, JobResult result) {
  ++GetSyncJobCounters().finished;
  PairParts pair;
  {
    std::lock_guard lock(m_handlers.Mutex());
    // Only the changed path is known here, not its root, so the pair is found by containment.
    auto it = m_handlers.FindContainingServer(accountId, serverPath);
    if (it != m_handlers.End()) pair = {it->folder1.get(), it->folder2.get(), it->syncFolder.get(), it->accountId};
  }
  // Made a string so that the comparisons below look at the text and not at the pointer.
  const std::string what = kind;
  // The pair may have been removed while the job ran, or the path may lie in none. Without it
  // there is no local path to clean up or retry.
  if (!pair.folder1) {
    if (result != JobResult::Succeded && what == "Add")
      SyncLogger().Warn("Real time sync error in NotifyAction::Add: Unknown path (job_result: {})", ToString(result));
    return;
  }
  const WinPath localPath = LocalPathOf(*pair.folder1, *pair.folder2, serverPath);
  if (result == JobResult::Succeded) {
    m_failList.Remove(accountId, *pair.folder1, localPath);
    RemoveRetryPath(localPath);
    if (what == "Delete")
      SyncLogger().Info("Transaction Success: {} Path was successfully synchronized.", localPath.native());
    else
      SyncLogger().Info("Transaction Success: Path {} was successfully synchronized.", localPath.native());
    return;
  }
  if (what == "Add")
    SyncLogger().Warn("Real time sync error in NotifyAction::Add: {} (job_result: {})", localPath.native(),
                      ToString(result));
  else if (what == "Delete")
    SyncLogger().Warn("Real time sync error in NotifyAction::Delete: {} (job_result: {})", localPath.native(),
                      ToString(result));
  else
    SyncLogger().Warn("Real time sync error in NotifyAction::Rename or NotifyAction::Move: {} -> {} (job_result: {})",
                      sourcePath ? sourcePath->native() : std::u16string(), serverPath.native(), ToString(result));
  // One retry is allowed. The delayed job compares local, server and stored state afresh instead
  // of repeating the action that failed.
  if (result == JobResult::NeedToRetry) RetrySync(localPath, *pair.folder1, *pair.folder2, *pair.syncFolder, 1);
}
