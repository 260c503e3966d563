// The incremental sync run of a pair: after its first full run, only the
// server folders that changed since the last sync time are listed; the
// others are compared two-way against the stored rows. A folder deleted on
// one side goes after its subtree, when nothing in the run was kept.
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
#include "OrbCommon/FileClock.h"

namespace {

using ComparisonResult = FolderSyncManager::ComparisonResult;

// A null, invalid or missing attribute counts as no directory, so callers may pass an absent side
// without checking it first.
bool IsDirectoryPresent(const FileAttributeInterface* a) { return a && a->IsValid() && a->Exists() && a->IsDirectory(); }
bool IsPresent(const FileAttributeInterface* a) { return a && a->IsValid() && a->Exists(); }

}  // namespace

// Starts a run with no result to share and no deletion pending, so the folder named here is judged
// on its own state alone.
JobProgress FolderSyncManager::DoAdvancedSync(WinPath localBase, VirtualFolder vf, WinPath relative) {
  return RunAdvancedSync(std::move(localBase), vf, std::move(relative), nullptr, ComparisonResult::Synchronized);
}

// Handles one folder and then calls itself for each subfolder. The return value tells how this
// call ended, while aggregate is one shared cell that carries failures and cancelled deletions
// from anywhere in the run up to the folders above. pendingAbove tells a subfolder that its parent
// is waiting to be deleted, and on which side.
JobProgress FolderSyncManager::RunAdvancedSync(WinPath localBase, VirtualFolder vf, WinPath relative,
                                               ComparisonResult* aggregate, ComparisonResult pendingAbove) {
  SyncLogger().Info("DoAdvancedSync({}, {}, {}) Start!", localBase.native(), static_cast<int>(vf), relative.native());
  ComparisonResult own = ComparisonResult::Synchronized;
  // Only the outermost call uses its own cell; nested calls write into the one they were handed,
  // which must outlive them and their queued callbacks.
  if (!aggregate) aggregate = &own;
  FileAttributesInterface* folder1 = nullptr;
  FileAttributesInterface* folder2 = nullptr;
  SyncFolderInterface* syncFolder = nullptr;
  std::string accountId;
  SyncPairKey pairKey;
  SyncFailPairKey failKey;
  {
    // The lock covers only the lookup and the copying of keys and raw pointers. The folders are
    // used long after it is released, so the pair must stay registered until the run returns.
    std::lock_guard lock(m_handlers.Mutex());
    auto it = m_handlers.FindByLocalBase(localBase);
    if (it == m_handlers.End()) {
      *aggregate = ComparisonResult::Failed;
      return JobProgress::Failed;
    }
    folder1 = it->folder1.get();
    folder2 = it->folder2.get();
    syncFolder = it->syncFolder.get();
    accountId = it->accountId;
    pairKey = SyncPairKey{accountId, it->LocalBasePath(), it->ServerBasePath()};
    failKey = SyncFailPairKey{accountId,
                              syncFolder->GetSyncType(),
                              folder1->GetBasePath(),
                              folder2->GetBasePath(),
                              folder2->GetVirtualFolder(),
                              folder2->GetPostfixPath()};
  }
  const WinPath localPath = MakeVirtualFolderPath(folder1->GetLanguage(), localBase, vf, relative);
  const WinPath serverPath = MakeVirtualFolderPath(folder2->GetLanguage(), folder2->GetSyncPath(), vf, relative);

  const std::optional<OrbCommon::FileTime> lastSync =
      SyncInfoTable::GetLastSyncTime(m_mediator.MainConnection(), accountId, localBase, folder2->GetBasePath(),
                                     folder2->GetVirtualFolder(), folder2->GetPostfixPath());
  // Without a stored time, or with one of zero ticks, there is nothing to list changes against, so
  // the full run takes over.
  if (!lastSync || OrbCommon::TicksOf(*lastSync) == 0) {
    SyncLogger().Info("This folder the first sync('{}')!", localPath.native());
    return DoSync(localBase, vf, relative, true);
  }

  std::optional<OrbCommon::FileTime> listingTime;
  // Taken just before the server is listed, so a change made during the listing falls after the
  // stored time and is picked up by the next run. It runs on the listing thread, and its result is
  // read only after that thread has been waited for. Without a host the time stays empty and none
  // is stored at the end.
  auto serverNow = [&] {
    if (m_host) listingTime = OrbCommon::FileTimeFromUnixSeconds(m_host->GetServerTime());
  };
  // A folder deleted here has nothing to list here.
  const LocalFileAttribute before(localPath);
  // An attribute that is not valid does not count as deleted: the folder is then listed as usual,
  // and the listing's own result decides.
  const bool localGone = before.IsValid() && !before.Exists();
  // The three listings run side by side and capture locals by reference, so the results are
  // collected here before anything else uses them.
  auto localListing = std::async(std::launch::async, [&] {
    return localGone ? EmptyListing()
                     : folder1->ListAndMakeFileAttributesMap(vf, relative, [&] { return IsSyncStopped(pairKey); });
  });
  // Below a folder deleted on the server nothing is there to list; below
  // one deleted here the server side is listed whole, as changed or not.
  const bool serverGone = pendingAbove == ComparisonResult::LocalFolderDeletionConfirmationRequired;
  // A listing limited to changes would leave out the unchanged children, yet all of them have to
  // be compared before their parent may be deleted on the server.
  const bool serverWhole = pendingAbove == ComparisonResult::ServerFolderDeletionConfirmationRequired;
  auto serverListing = std::async(std::launch::async, [&]() -> std::optional<FileAttributesInterface::Listing> {
    if (serverGone) return EmptyListing();
    serverNow();
    if (serverWhole) return folder2->ListAndMakeFileAttributesMap(vf, relative, [] { return false; });
    // An empty optional means the server gave no listing for this folder, which sends it to the
    // two-way comparison. An empty listing is different: it is a value, and leads to the three-way
    // comparison with no server children.
    return folder2->ListAndMakeFileAttributesMap(vf, relative, *lastSync);
  });
  auto storedListing = std::async(std::launch::async, [&] {
    return ListAndMakeFileAttributesMapInSyncDB(vf, relative, *folder1, *folder2, *syncFolder);
  });
  localListing.wait();
  serverListing.wait();
  storedListing.wait();
  auto [localNames, localMap, localResult, sameNames] = localListing.get();
  std::optional<FileAttributesInterface::Listing> serverListed = serverListing.get();
  FolderListing storedList = storedListing.get();
  // Declared after the listings, so it is destroyed before them. Queued comparisons hold raw
  // pointers into those maps, and the early returns below leave without reaching WaitIdle.
  const ComparisonQueueDrain<SyncPairKey> drain(*m_syncJobQueue, pairKey);

  if (IsSyncStopped(pairKey)) return JobProgress::Stopped;
  // Checked before any comparison, because children absent from a failed listing would look like
  // children that were deleted.
  if (!ValidateFolder1Attributes(localResult, localPath, *folder1, *folder2, *syncFolder)) {
    *aggregate = ComparisonResult::Failed;
    return JobProgress::Failed;
  }

  const auto [baseHere, vfHere, relativeHere] = folder1->GetDecompositor().DecomposeInto3Parts(localPath);
  const auto local = folder1->MakeFileAttribute(localPath);
  const auto stored = GetDatabaseFileAttribute(localPath, *folder1, *folder2, *syncFolder);
  // A path on the fail list is compared three-way even if the server listed no change, since the
  // stored row alone cannot show what is still outstanding on the server.
  const bool threeWay = serverListed.has_value() || m_failList.Contains(failKey, SyncFailItemKey{vfHere, relativeHere});
  // A deletion pending above takes precedence; otherwise the comparison sees what the run has
  // gathered so far, including results from folders visited earlier.
  const ComparisonResult parent =
      pendingAbove != ComparisonResult::Synchronized ? pendingAbove : *aggregate;
  ComparisonResult b;
  bool isFile;
  if (threeWay) {
    const auto server = folder2->MakeFileAttribute(serverPath);
    b = TriangularComparison(localPath, serverPath, *folder1, *folder2, *syncFolder, local.get(), server.get(),
                             stored.get(), parent);
    // The local entry decides the kind if it exists, otherwise the other side does. If neither
    // exists, isFile is true and the call ends without looking for children.
    const FileAttributeInterface* first = IsPresent(local.get()) ? local.get() : server.get();
    isFile = !IsDirectoryPresent(first);
  } else {
    b = BinaryComparison2(localPath, serverPath, *folder1, *folder2, *syncFolder, local.get(), stored.get(), parent);
    const FileAttributeInterface* first = IsPresent(local.get()) ? local.get() : stored.get();
    isFile = !IsDirectoryPresent(first);
  }
  switch (b) {
    case ComparisonResult::Synchronized:
      m_failList.Remove(accountId, *folder1, localPath);
      RemoveRetryPath(localPath);
      break;
    case ComparisonResult::Failed:
      SyncLogger().Warn("Failed to synchronize start path. ({}, {})", localPath.native(), serverPath.native());
      *aggregate = ComparisonResult::Failed;
      return JobProgress::Failed;
    // Both deletion results are only logged here. The deletion itself waits until the subtree has
    // run and its outcome is known.
    case ComparisonResult::LocalFolderDeletionConfirmationRequired:
      SyncLogger().Info("ComparisonResult::LocalFolderDeletionConfirmationRequired: ({}, {})", localPath.native(),
                        serverPath.native());
      break;
    case ComparisonResult::ServerFolderDeletionConfirmationRequired:
      SyncLogger().Info("ComparisonResult::ServerFolderDeletionConfirmationRequired: ({}, {})", localPath.native(),
                        serverPath.native());
      break;
    default:
      *aggregate = b;  // an upload or download that keeps a pending deletion above
      break;
  }
  if (isFile) return JobProgress::Completed;

  // A folder the server deleted has nothing to list there.
  if (b == ComparisonResult::LocalFolderDeletionConfirmationRequired) serverListed = EmptyListing();
  // A folder deleted here while the server was not listed: its server
  // side is listed now, so that its children are compared three-way.
  if (!serverListed && b == ComparisonResult::ServerFolderDeletionConfirmationRequired) {
    serverNow();
    serverListed = folder2->ListAndMakeFileAttributesMap(vf, relative, [&] { return IsSyncStopped(pairKey); });
  }
  // The union of names makes a child missing on one side still come up once. With local {a, b},
  // stored {b, c} and server {c, d}, the loop visits a, b, c and d; c has a row and a server entry
  // but no local one.
  std::set<UniformPathComponent> names = localNames;
  names.insert(storedList.names.begin(), storedList.names.end());
  if (serverListed) {
    const auto& [serverNames, serverMap, serverResult, leftOut] = *serverListed;
    if (!ValidateFolder2Attributes(serverResult, localPath, *folder1, *folder2, *syncFolder)) {
      *aggregate = ComparisonResult::Failed;
      return JobProgress::Failed;
    }
    names.insert(serverNames.begin(), serverNames.end());
  }
  // A static empty map lets the reference bind to either choice without a copy, so the entry
  // pointers taken below point into the listing itself.
  static const FileAttributesInterface::AttributeMap kNone;
  const FileAttributesInterface::AttributeMap& serverMap = serverListed ? std::get<1>(*serverListed) : kNone;
  std::vector<UniformPathComponent> subfolders;
  SyncJobCounters& counters = GetSyncJobCounters();
  for (const UniformPathComponent& name : names) {
    if (IsSyncStopped(pairKey)) return JobProgress::Stopped;
    WinPath childLocal = ChildPath(*folder1, vf, relative, name);
    WinPath childServer = ChildPath(*folder2, vf, relative, name);
    const FileAttributeInterface* l = EntryOf(localMap, name);
    const FileAttributeInterface* d = EntryOf(storedList.attributes, name);
    const FileAttributeInterface* s = EntryOf(serverMap, name);
    // Paths are captured by value because the loop variables are gone when the callback runs.
    // Success leaves aggregate alone, so it cannot erase a sibling's failure; a name starting with
    // a tilde skips the warning but still counts as failed.
    auto callback = [this, accountId, folder1, childLocal, childServer, aggregate](ComparisonResult r) {
      ++GetSyncJobCounters().finished;
      if (r == ComparisonResult::Failed) {
        if (!IsNameStartingWithTilde(childLocal))
          SyncLogger().Warn("Path ('{}' ↔ '{}') failed to synchronize. ({})", childLocal.native(),
                            childServer.native(), static_cast<int>(r));
        *aggregate = r;
      } else if (r == ComparisonResult::LocalFolderDeletionCanceled ||
                 r == ComparisonResult::ServerFolderDeletionCanceled) {
        *aggregate = r;
      } else {
        m_failList.Remove(accountId, *folder1, childLocal);
        RemoveRetryPath(childLocal);
      }
    };
    if (serverListed) {
      // A folder on either side is left for the recursion. One known only from its stored row has
      // neither side left to walk, so it is compared through the queue like a file.
      if (IsFolderIn(localMap, name) || IsFolderIn(serverMap, name)) {
        subfolders.push_back(name);
        continue;
      }
      ++counters.queued;
      m_syncJobQueue->AddWithCallback(
          pairKey, std::move(callback),
          [this, childLocal, childServer, folder1, folder2, syncFolder, l, s, d, b] {
            return TriangularComparison(childLocal, childServer, *folder1, *folder2, *syncFolder, l, s, d, b);
          });
      continue;
    }
    // The stored row stands in for the unlisted server here, so a folder deleted locally is still
    // visited and its deletion can be carried over.
    if (IsFolderIn(localMap, name) || IsFolderIn(storedList.attributes, name)) {
      subfolders.push_back(name);
      continue;
    }
    const auto [childBase, childVf, childRelative] = folder1->GetDecompositor().DecomposeInto3Parts(childLocal);
    // Folders on the fail list were already set aside above and get their three-way comparison at
    // the start of their own call.
    if (m_failList.Contains(failKey, SyncFailItemKey{childVf, childRelative})) continue;
    ++counters.queued;
    m_syncJobQueue->AddWithCallback(
        pairKey, std::move(callback), [this, childLocal, childServer, folder1, folder2, syncFolder, l, d, b] {
          // The destructor clears the flag even if the comparison throws, so it does not stay set
          // for later work on the same thread.
          struct OnQueue {
            OnQueue() { t_onComparisonQueue = true; }
            ~OnQueue() { t_onComparisonQueue = false; }
          } onQueue;
          return BinaryComparison2(childLocal, childServer, *folder1, *folder2, *syncFolder, l, d, b);
        });
  }
  // All direct children must be finished before subfolders start, because aggregate feeds their
  // comparisons and the deletion decision below.
  m_syncJobQueue->WaitIdle(pairKey);
  // After the comparisons: the success of the listed name would take the
  // fail item of its case twin (the fail list ignores case).
  for (const WinPath& other : sameNames) RecordSameName(other, *folder1, *folder2, *syncFolder);

  JobProgress result = JobProgress::Completed;
  for (const UniformPathComponent& name : subfolders) {
    if (IsSyncStopped(pairKey)) return JobProgress::Stopped;
    const WinPath childLocal = ChildPath(*folder1, vf, relative, name);
    const auto [childBase, childVf, childRelative] = folder1->GetDecompositor().DecomposeInto3Parts(childLocal);
    // Only a pending deletion is handed down, where it also selects how the child lists the
    // server. Any other result, such as a transfer, reaches the child as Synchronized.
    const ComparisonResult pendingHere =
        b == ComparisonResult::LocalFolderDeletionConfirmationRequired ||
                b == ComparisonResult::ServerFolderDeletionConfirmationRequired
            ? b
            : ComparisonResult::Synchronized;
    // A failed subfolder does not end the loop, so its siblings still run. A stopped one is caught
    // by the check at the top of the next pass or after the loop.
    if (RunAdvancedSync(childBase, childVf, childRelative, aggregate, pendingHere) == JobProgress::Failed) {
      SyncLogger().Warn("Path '{}' failed to synchronize.", childLocal.native());
      result = JobProgress::Failed;
    }
  }
  // Read after the subtree ran: what was kept anywhere below keeps the
  // folder.
  ComparisonResult c = b;
  // For example, if b asks for the server folder's deletion and a file below failed, c becomes
  // Failed and the folder stays. As the cell is shared by the whole run, an earlier failure
  // outside this subtree keeps the folder too.
  const ComparisonResult a = *aggregate;
  if (b == ComparisonResult::ServerFolderDeletionConfirmationRequired &&
      (a == ComparisonResult::Failed || a == ComparisonResult::ServerFolderDeletionCanceled))
    c = a;
  if (b == ComparisonResult::LocalFolderDeletionConfirmationRequired &&
      (a == ComparisonResult::Failed || a == ComparisonResult::LocalFolderDeletionCanceled))
    c = a;
  if (!IsSyncStopped(pairKey) && (c == ComparisonResult::ServerFolderDeletionConfirmationRequired ||
                                  c == ComparisonResult::LocalFolderDeletionConfirmationRequired)) {
    // Nested calls have already handled their own folders, so deletion proceeds from the deepest
    // level upwards.
    const bool deleted =
        c == ComparisonResult::ServerFolderDeletionConfirmationRequired
            ? DeleteFolder2Path(localPath, serverPath, *folder1, *folder2, *syncFolder, stored.get(), true)
            : DeleteFolder1Path(localPath, *folder1, *folder2, *syncFolder, local.get(), true, true);
    if (deleted) {
      m_failList.Remove(accountId, *folder1, localPath);
      RemoveRetryPath(localPath);
    } else {
      // Recorded in aggregate as well, so that parents waiting for deletion are kept too.
      result = JobProgress::Failed;
      *aggregate = ComparisonResult::Failed;
    }
  }
  // Only the call for the root of the pair moves the time forward; a run started on a subfolder
  // has not looked at the rest. A stopped run keeps the old time, so the next one covers the same
  // span again.
  if (syncFolder->GetSyncType() == SyncType::Beta && vf == VirtualFolder::Nothing && relative.empty() &&
      listingTime && !IsSyncStopped(pairKey))
    StoreLastSyncTime(accountId, localBase, *folder2, *listingTime);
  // A stop takes precedence over a failure found earlier in the run.
  return IsSyncStopped(pairKey) ? JobProgress::Stopped : result;
}
