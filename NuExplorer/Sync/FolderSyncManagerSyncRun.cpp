// The full sync run of a folder of a pair: the folder itself, then its
// three listings compared name by name on the comparison queue, then its
// subfolders depth first; at the pair's root the last sync time.
#include <atomic>
#include <future>
#include <memory>
#include <set>
#include <vector>

#include "NuExplorer/Sync/FolderSyncManager.h"
#include "NuExplorer/Sync/LocalFileAttribute.h"
#include "NuExplorer/Sync/SyncInfoTable.h"
#include "NuExplorer/Sync/SyncLog.h"
#include "NuExplorer/Sync/SyncPathRules.h"
#include "NuExplorer/Sync/SyncRunSupport.h"
#include "OrbAsync/OrbAsyncJobQueue.h"
#include "OrbCommon/FileClock.h"
#include "OrbDatabase/SQLite3Manager.h"
#include "OrbNetwork/NetworkLibrary.h"

namespace {

using ComparisonResult = FolderSyncManager::ComparisonResult;

// StoreLastSyncTime takes this code for success and logs any other as a database error.
constexpr int kDone = 101;

// In both cases one side has lost the folder, and the other side's copy may go only after its
// contents were compared.
bool IsPendingDeletion(ComparisonResult r) {
  return r == ComparisonResult::LocalFolderDeletionConfirmationRequired ||
         r == ComparisonResult::ServerFolderDeletionConfirmationRequired;
}

// Something was brought across or failed: a pending deletion above stays.
bool Keeps(ComparisonResult r) {
  return r == ComparisonResult::Failed || r == ComparisonResult::LocalFolderDeletionCanceled ||
         r == ComparisonResult::ServerFolderDeletionCanceled;
}

}  // namespace

// Entry for a run that has no folder above it: no deletion is pending from a parent, and nobody
// needs to hear whether something was kept.
JobProgress FolderSyncManager::DoSync(WinPath localBase, VirtualFolder vf, WinPath relative, bool recursive) {
  return RunSync(std::move(localBase), vf, std::move(relative), recursive, ComparisonResult::Synchronized, nullptr);
}

// Also calls off a waiting retry: the delayed job of RetrySync finds its mark gone and skips the
// comparison.
void FolderSyncManager::RemoveRetryPath(const WinPath& localPath) {
  std::lock_guard lock(m_retryMutex);
  m_retryPaths.erase(localPath);
}

// Compares the folder itself, then its entries on the queue, then calls itself for each subfolder.
// The parent argument carries a deletion pending above down the tree. The kept flag carries the
// answer back up: it is only ever set to true, and one kept item is enough to save every folder
// above it that awaits deletion.
JobProgress FolderSyncManager::RunSync(WinPath localBase, VirtualFolder vf, WinPath relative, bool recursive,
                                       ComparisonResult parent, bool* kept) {
  SyncLogger().Info("DoSync({}, {}, {}) Start!", localBase.native(), static_cast<int>(vf), relative.native());
  FileAttributesInterface* folder1 = nullptr;
  FileAttributesInterface* folder2 = nullptr;
  SyncFolderInterface* syncFolder = nullptr;
  std::string accountId;
  SyncPairKey pairKey;
  {
    // The members are copied out under the lock and used after it is released, so the long run
    // does not block other lookups.
    std::lock_guard lock(m_handlers.Mutex());
    auto it = m_handlers.FindByLocalBase(localBase);
    if (it == m_handlers.End()) return JobProgress::Failed;
    folder1 = it->folder1.get();
    folder2 = it->folder2.get();
    syncFolder = it->syncFolder.get();
    accountId = it->accountId;
    pairKey = SyncPairKey{accountId, it->LocalBasePath(), it->ServerBasePath()};
  }
  auto keep = [&] {
    if (kept) *kept = true;
  };
  // Only a recursive run from the very root covers the pair, so only such a run may move the last
  // sync time forward.
  const bool wholePair = vf == VirtualFolder::Nothing && relative.empty() && recursive;
  // Changes made during the run in folders already listed fall after this
  // time, so that the next incremental run asks for them.
  const std::optional<std::int64_t> serverTime =
      wholePair && m_host ? std::optional<std::int64_t>(m_host->GetServerTime()) : std::nullopt;

  const WinPath localPath = MakeVirtualFolderPath(folder1->GetLanguage(), localBase, vf, relative);
  const WinPath serverPath = MakeVirtualFolderPath(folder2->GetLanguage(), folder2->GetSyncPath(), vf, relative);
  // An excluded path is not compared. Traces of it in the fail list and in the table are cleared,
  // so that neither refers to it any longer.
  if (IsExcludedFileName(localPath)) {
    SyncLogger().Info("The path {} is an exception path.", localPath.native());
    m_failList.Remove(accountId, *folder1, localPath);
    DeleteDatabasePath(localPath, *folder1, *folder2, *syncFolder, false);
    return JobProgress::Completed;
  }
  const auto local = folder1->MakeFileAttribute(localPath);
  const auto server = folder2->MakeFileAttribute(serverPath);
  const auto stored = GetDatabaseFileAttribute(localPath, *folder1, *folder2, *syncFolder);
  // Both items must be readable and present before their kinds are compared. A missing side is an
  // ordinary addition or deletion, which CompareThree decides.
  if (local && server && local->IsValid() && local->Exists() && server->IsValid() && server->Exists() &&
      local->IsDirectory() != server->IsDirectory()) {
    SyncLogger().Warn("({}, {}) is an attribute mismatch (file != directory)", localPath.native(), serverPath.native());
    PublishState(*syncFolder, localPath, SyncStatus::Pending, std::nullopt, std::nullopt);
    SetSyncFailItem(SyncResult::ConflictProcessFail, localPath, *folder1, *folder2, *syncFolder, local->IsDirectory());
    FinishSyncStatus(accountId, localPath, SyncStatus::Failed);
    keep();
    return JobProgress::Failed;
  }
  const ComparisonResult self = CompareThree(CompareMode::Trigonometric, localPath, serverPath, *folder1, *folder2,
                                             *syncFolder, local.get(), server.get(), stored.get(), parent, recursive);
  if (self == ComparisonResult::Failed) {
    // The failure counts in any case; only the log line is held back, for names that start with a
    // tilde and while the network is down.
    if (!IsNameStartingWithTilde(localPath) && NetworkLibrary::IsNetworkAvailableCached())
      SyncLogger().Warn("Failed to synchronize start path. ({}, {})", localPath.native(), serverPath.native());
    keep();
    return JobProgress::Failed;
  }
  if (Keeps(self)) keep();
  m_failList.Remove(accountId, *folder1, localPath);
  RemoveRetryPath(localPath);

  // A folder deleted on one side is compared below before it goes: what
  // was added or changed inside keeps it.
  const ComparisonResult pending = IsPendingDeletion(self) ? self : ComparisonResult::Synchronized;
  // The comparison may just have created, replaced or deleted the local item, so it is read again.
  // A file or a missing item has nothing below it. The test is skipped when the server folder
  // awaits deletion, because the local folder is then already gone.
  if (pending != ComparisonResult::ServerFolderDeletionConfirmationRequired) {
    const LocalFileAttribute now(localPath);
    if (!now.IsValid() || !now.Exists() || !now.IsDirectory()) return JobProgress::Completed;
  }
  // The side that lost the folder is not listed and gets an empty listing instead. Entries on the
  // other side are then compared against nothing there, with the stored rows showing what was once
  // synced.
  const bool listLocal = pending != ComparisonResult::ServerFolderDeletionConfirmationRequired;
  const bool listServer = pending != ComparisonResult::LocalFolderDeletionConfirmationRequired;
  // The three listings run at the same time. Their lambdas refer to locals of this method, so they
  // must finish before it returns.
  auto localListing = std::async(std::launch::async, [&] {
    return listLocal ? folder1->ListAndMakeFileAttributesMap(vf, relative, [&] { return IsSyncStopped(pairKey); })
                     : EmptyListing();
  });
  auto serverListing = std::async(std::launch::async, [&] {
    return listServer ? folder2->ListAndMakeFileAttributesMap(vf, relative, [] { return false; }) : EmptyListing();
  });
  auto storedListing = std::async(std::launch::async, [&] {
    return ListAndMakeFileAttributesMapInSyncDB(vf, relative, *folder1, *folder2, *syncFolder);
  });
  // Each is waited for before any can leave by an exception.
  localListing.wait();
  serverListing.wait();
  storedListing.wait();
  auto [localNames, localMap, localResult, sameNames] = localListing.get();
  auto [serverNames, serverMap, serverResult, serverLeftOut] = serverListing.get();
  FolderListing storedList = storedListing.get();

  // The jobs queued below point into the maps above: every exit, also by
  // an exception, drops and waits for them first.
  const ComparisonQueueDrain<SyncPairKey> drain(*m_syncJobQueue, pairKey);

  if (IsSyncStopped(pairKey)) return JobProgress::Stopped;
  // A failed listing ends the run before any comparison, because names it lacks would look like
  // deletions on that side.
  if (!ValidateFolder1Attributes(localResult, localPath, *folder1, *folder2, *syncFolder) ||
      !ValidateFolder2Attributes(serverResult, localPath, *folder1, *folder2, *syncFolder)) {
    keep();
    return JobProgress::Failed;
  }
  // A second local name that differs only by letter case is compared with
  // nothing: merging the two would lose one.
  std::set<UniformPathComponent> names = localNames;
  // The union also takes in names found only in the table, so rows whose items are gone from both
  // sides are compared as well.
  names.insert(serverNames.begin(), serverNames.end());
  names.insert(storedList.names.begin(), storedList.names.end());
  // The callbacks run on the queue, hence the atomic flag, and each callback shares ownership of
  // it.
  auto keptBelow = std::make_shared<std::atomic<bool>>(false);
  std::vector<UniformPathComponent> subfolders;
  SyncJobCounters& counters = GetSyncJobCounters();
  for (const UniformPathComponent& name : names) {
    if (IsSyncStopped(pairKey)) return JobProgress::Stopped;
    WinPath childLocal = ChildPath(*folder1, vf, relative, name);
    WinPath childServer = ChildPath(*folder2, vf, relative, name);
    const bool isFolder = IsFolderIn(localMap, name) || IsFolderIn(serverMap, name);
    // Folders wait for the recursion below. Without recursion a folder is compared here as a
    // single entry, like a file.
    if (isFolder && recursive) {
      subfolders.push_back(name);
      continue;
    }
    const FileAttributeInterface* l = EntryOf(localMap, name);
    const FileAttributeInterface* s = EntryOf(serverMap, name);
    const FileAttributeInterface* d = EntryOf(storedList.attributes, name);
    ++counters.queued;
    // Queued under the pair's key, which is what WaitIdle and the drain use to find these jobs
    // again.
    m_syncJobQueue->AddWithCallback(
        pairKey,
        [this, accountId, folder1, childLocal, childServer, keptBelow](ComparisonResult result) {
          ++GetSyncJobCounters().finished;
          if (Keeps(result)) keptBelow->store(true);
          if (result != ComparisonResult::Failed) {
            m_failList.Remove(accountId, *folder1, childLocal);
            RemoveRetryPath(childLocal);
          } else if (NetworkLibrary::IsNetworkAvailableCached()) {
            SyncLogger().Warn("Path ('{}' ↔ '{}') failed to synchronize.", childLocal.native(), childServer.native());
          }
        },
        [this, childLocal, childServer, folder1, folder2, syncFolder, l, s, d, pending] {
          // The flag is up only while this comparison runs. The destructor lowers it even when
          // CompareThree throws, so the next job on the thread does not inherit it.
          struct OnQueue {
            OnQueue() { t_onComparisonQueue = true; }
            ~OnQueue() { t_onComparisonQueue = false; }
          } onQueue;
          return CompareThree(CompareMode::Trigonometric, childLocal, childServer, *folder1, *folder2, *syncFolder, l,
                              s, d, pending, false);
        });
  }
  // After this no comparison of the folder is running, so the kept flag is final and the
  // subfolders start from a settled parent.
  m_syncJobQueue->WaitIdle(pairKey);
  // After the comparisons: the success of the listed name would take the
  // fail item of its case twin (the fail list ignores case).
  for (const WinPath& other : sameNames) {
    RecordSameName(other, *folder1, *folder2, *syncFolder);
    keep();
  }

  JobProgress result = JobProgress::Completed;
  bool keptHere = keptBelow->load();
  for (const UniformPathComponent& name : subfolders) {
    if (IsSyncStopped(pairKey)) return JobProgress::Stopped;
    const WinPath childLocal = ChildPath(*folder1, vf, relative, name);
    // The child is decomposed anew because it may itself be a virtual folder, which changes the
    // virtual folder and the relative path of its run.
    const auto [childBase, childVf, childRelative] = folder1->GetDecompositor().DecomposeInto3Parts(childLocal);
    // A child that resolves to the folder being run is skipped, as the recursion would otherwise
    // never end.
    if (childVf == vf && EqualsNoCase(childBase.native(), localBase.native()) &&
        EqualsNoCase(childRelative.native(), relative.native()))
      continue;
    if (RunSync(childBase, childVf, childRelative, true, pending, &keptHere) == JobProgress::Failed) {
      SyncLogger().Warn("Path '{}' failed to synchronize.", childLocal.native());
      result = JobProgress::Failed;
      keptHere = true;
    }
  }
  if (keptHere) keep();

  // The postponed deletion happens last. If a new file was found in a subfolder, its comparison
  // set the kept flag, and the folder stays. If nothing was kept, the copy on the remaining side
  // is deleted. A failed deletion sets the flag for the folders above.
  if (pending != ComparisonResult::Synchronized && !IsSyncStopped(pairKey)) {
    if (keptHere) {
      SyncLogger().Info("The folder ({}) stays: something below it was kept.", localPath.native());
    } else if (pending == ComparisonResult::LocalFolderDeletionConfirmationRequired) {
      if (!DeleteFolder1Path(localPath, *folder1, *folder2, *syncFolder, local.get(), true, true)) {
        result = JobProgress::Failed;
        keep();
      }
    } else if (!DeleteFolder2Path(localPath, serverPath, *folder1, *folder2, *syncFolder, stored.get(), true)) {
      result = JobProgress::Failed;
      keep();
    }
  }

  // A stopped run stores no time, since part of the pair was not compared and a later time would
  // skip its changes.
  if (wholePair && serverTime && !IsSyncStopped(pairKey))
    StoreLastSyncTime(accountId, localBase, *folder2, OrbCommon::FileTimeFromUnixSeconds(*serverTime));
  return IsSyncStopped(pairKey) ? JobProgress::Stopped : result;
}

// Files the second of two names that differ only by case as a failure, without touching the item.
// An item that can no longer be read as a folder is recorded as a file.
void FolderSyncManager::RecordSameName(const WinPath& other, FileAttributesInterface& folder1,
                                       FileAttributesInterface& folder2, SyncFolderInterface& syncFolder) {
  const LocalFileAttribute attribute(other);
  const bool isDirectory = attribute.IsValid() && attribute.Exists() && attribute.IsDirectory();
  SyncLogger().Warn("A name that differs only by letter case exists beside ({})", other.native());
  PublishState(syncFolder, other, SyncStatus::Pending, std::nullopt, isDirectory);
  SetSyncFailItem(isDirectory ? SyncResult::SameNameFolderExist : SyncResult::SameNameFileExist, other, folder1,
                  folder2, syncFolder, isDirectory);
  FinishSyncStatus(syncFolder.GetAccountId(), other, SyncStatus::Failed);
}

// A failed update is only logged and does not change the result of the run.
void FolderSyncManager::StoreLastSyncTime(const std::string& accountId, const WinPath& localBase,
                                          FileAttributesInterface& folder2, OrbCommon::FileTime time) {
  const int code = SyncInfoTable::UpdateLastSyncTime(m_mediator.MainConnection(), accountId, localBase,
                                                     folder2.GetBasePath(), folder2.GetVirtualFolder(),
                                                     folder2.GetPostfixPath(), time);
  if (code == kDone)
    SyncLogger().Info("Last sync time update('{}' ↔ '{}'): {}", localBase.native(), folder2.GetSyncPath().native(),
                      OrbCommon::TicksOf(time));
  else
    SyncLogger().Warn("Database Error({}[{}]): could not insert the last sync time of '{}'",
                      std::string(OrbDatabase::ErrorText(code)), code, folder2.GetSyncPath().native());
}

// The key does not hold the language that the virtual folder's name depends on, so the pair's row
// is read for it. Without a row nothing is erased. An exception is caught and logged here, so it
// does not leave the job's callback.
void FolderSyncManager::RemoveRetryPathOfJob(const JobKey& key) {
  try {
    if (const auto row = m_mediator.GetSyncInfoByPath(key.accountId, key.localBasePath))
      RemoveRetryPath(
          MakeVirtualFolderPath(row->language, key.localBasePath, static_cast<VirtualFolder>(key.tag), key.subPath));
  } catch (const std::exception& e) {
    SyncLogger().Warn("The pair's row of '{}' could not be read: {}", ToString(key), std::string(e.what()));
  }
}

void FolderSyncManager::DoSyncCallback(const JobKey& key, JobResult result) {
  if (result != JobResult::Succeded) {
    SyncLogger().Warn("DoSync Error: {} (job_result: {})", ToString(key), ToString(result));
    return;
  }
  RemoveRetryPathOfJob(key);
  SyncLogger().Info("DoSync('{}') Complete!", ToString(key));
}

// Queues a full run of the pair from its root. The job carries only the local base; if the pair is
// gone when it starts, RunSync finds no entry and returns Failed.
void FolderSyncManager::QueuePairSync(const std::string& accountId, SyncType syncType, const WinPath& localBase,
                                      const WinPath& serverBase) {
  std::lock_guard removal(m_removalMutex);
  if (!m_dispatcher || m_removingAccountIds.count(accountId)) return;
  m_dispatcher->Add(
      PairJobKey(accountId, syncType, localBase, serverBase),
      [this](const JobKey& k, JobResult r) { DoSyncCallback(k, r); },
      [this, localBase] { return DoSync(localBase, VirtualFolder::Nothing, WinPath(), true); });
}
