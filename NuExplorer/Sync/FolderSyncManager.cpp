/*
 * Registers, restarts and removes sync pairs, and turns local changes into dispatcher jobs. A new
 * pair enters the handler registry, the database and the stop flags before its folder is watched
 * and its runs are queued; the first one also brings up the workers. Taking a pair down starts
 * with its stop flag and its running transfers, then ends the watching, drops what is queued and
 * waits for what runs. The handler goes last, since jobs work through the interfaces it owns. The
 * removal lock and the set of accounts being removed keep new local changes from slipping in
 * meanwhile.
 */
#include "NuExplorer/Sync/FolderSyncManager.h"

#include <fmt/format.h>

#include "NuExplorer/ServerManager/ServerManagerIdRegistry.h"
#include "NuExplorer/Sync/DirectoryWatcher.h"
#include "NuExplorer/Sync/ServerNotificationAnalyzer.h"
#include "NuExplorer/Sync/SyncLog.h"
#include "OrbAsync/OrbAsyncJobQueue.h"
#include "OrbNetwork/NetworkLibrary.h"
#include "controls/OrbTheme.h"

namespace {

// Orders the retry set, so two spellings that differ only by letter case, such as C:\Docs and
// c:\docs, are one entry.
bool LessPathNoCase(const WinPath& a, const WinPath& b) { return LessNoCase(a.native(), b.native()); }

}  // namespace

// Both runs of a pair are queued under this one key, and the two predicates below compare the same
// four fields to find them again.
JobKey FolderSyncManager::PairJobKey(const std::string& accountId, SyncType syncType, const WinPath& localBase,
                  const WinPath& serverBase) {
  JobKey key;
  key.accountId = accountId;
  key.syncType = syncType;
  key.localBasePath = localBase;
  key.serverBasePath = serverBase;
  return key;
}

namespace {

// The pair's own jobs, and the real-time jobs of its account: those are
// dropped while the pair goes (the other accounts' stay).
JobDispatcher::KeyPredicate PairJobs(const std::string& accountId, SyncType syncType, const WinPath& localBase,
                                     const WinPath& serverBase) {
  // The captures are copies although the parameters are references, so the predicate stays valid
  // after this function returns.
  return [=](const JobKey& key) {
    if (key.accountId != accountId) return false;
    // Comes after the account test, otherwise the real-time jobs of other accounts would match
    // too.
    if (key.syncType == SyncType::RealTime) return true;
    return key.syncType == syncType && key.localBasePath == localBase && key.serverBasePath == serverBase;
  };
}

// The pair's own jobs only.
JobDispatcher::KeyPredicate OwnPairJobs(const std::string& accountId, SyncType syncType, const WinPath& localBase,
                                        const WinPath& serverBase) {
  return [=](const JobKey& key) {
    return key.accountId == accountId && key.syncType == syncType && key.localBasePath == localBase &&
           key.serverBasePath == serverBase;
  };
}

}  // namespace

FolderSyncManager::FolderSyncManager(const WinPath& mainDatabase, FolderSyncHost* host)
    : FolderSyncManager(mainDatabase, host, Options()) {}

// No worker starts here; that waits for the first pair. The instance id is the issued number as
// uppercase hex, zero-padded to 12 digits: 255 gives 0000000000FF.
FolderSyncManager::FolderSyncManager(const WinPath& mainDatabase, FolderSyncHost* host, Options options)
    : m_host(host),
      m_hostLink(std::make_shared<HostLink>()),
      m_options(options),
      m_retryPaths(&LessPathNoCase),
      m_mediator(mainDatabase),
      m_instanceId(fmt::format("{:012X}", ServerManagerIdRegistry::GetInstance().IssueId().second)) {
  // Pool work reaches the host through this shared link, which can outlive the manager; StopEngine
  // empties it.
  m_hostLink->host = host;
}

FolderSyncManager::~FolderSyncManager() { StopEngine(); }

// May run twice, from a derived class's destructor and then from this one: the second pass finds
// null pointers and has nothing left to stop.
void FolderSyncManager::StopEngine() {
  {
    std::lock_guard lock(m_hostLink->mutex);
    m_hostLink->host = nullptr;
  }
  // What adds jobs goes first: the watcher (whose event runner may be
  // delivering a batch), then the dispatcher, then the comparison queue.
  m_watcher.reset();
  // The analyzer feeds the dispatcher as well, through AddRefinedServerNotification, so it must be
  // gone before the dispatcher is.
  m_analyzer.reset();
  m_dispatcher.reset();
  m_syncJobQueue.reset();
}

void FolderSyncManager::StartEngine() {
  // Has no folder to watch yet: Add hands it the first one after this method returns, when the
  // dispatcher exists.
  m_watcher = std::make_unique<DirectoryWatcher>(this, m_options.watcherQuietPeriodMs);
  auto dispatcher = std::make_unique<JobDispatcher>();
  // Attached before the dispatcher is stored in m_dispatcher, so the observer is in place before
  // the first job.
  dispatcher->SetBusyObserver(m_busyObserver);
  m_dispatcher = std::move(dispatcher);
  m_syncJobQueue = std::make_unique<OrbAsync::OrbAsyncJobQueue<SyncPairKey>>(u"JobQueueForSync");
  m_analyzer = std::make_unique<ServerNotificationAnalyzer>(
      *this, ServerNotificationAnalyzer::Options{m_options.analyzerQuietPeriodMs, m_options.analyzerMaxDelayMs});
  // Set last, so whoever reads true finds all the workers built.
  m_started = true;
}

SyncAdditionResult FolderSyncManager::Add(const std::string& accountId,
                                          std::unique_ptr<FileAttributesInterface>&& folder1,
                                          std::unique_ptr<FileAttributesInterface>&& folder2,
                                          std::unique_ptr<SyncFolderInterface>&& syncFolder, bool createMissing) {
  // Everything needed later is read now, because a successful registration moves the three
  // pointers away and leaves them null here.
  const WinPath localBase = folder1->GetSyncPath();
  const WinPath serverBase = folder2->GetSyncPath();
  const SyncType syncType = syncFolder->GetSyncType();
  const WinPath prefix = folder2->GetBasePath();
  const VirtualFolder vf = folder2->GetVirtualFolder();
  const WinPath postfix = folder2->GetPostfixPath();

  const SyncAdditionResult added =
      m_handlers.Add(std::move(folder1), std::move(folder2), std::move(syncFolder), createMissing);
  if (added != SyncAdditionResult::Success) return added;
  {
    std::lock_guard lock(m_handlers.Mutex());
    if (m_handlers.Find(accountId, localBase, serverBase) == m_handlers.End()) {
      // The account id is kept out of the log; a fixed text stands in its place.
      SyncLogger().Warn("Could not find Folder Sync Handler ({}, {}, {})", "Secret ID", localBase.native(),
                        serverBase.native());
      return SyncAdditionResult::HandlerNotFound;
    }
  }

  // A database failure does not undo the registration: it is logged, and the pair is still watched
  // and queued.
  try {
    // A pair registered before keeps its stored language and last sync time; a new one gets the
    // theme's current language and a default time.
    const std::optional<SyncInfoRow> stored = m_mediator.GetSyncInfoByPath(accountId, localBase);
    m_mediator.Add(accountId, syncType, true, stored ? stored->language : GetThemeInfo().GetLanguage(), localBase, prefix,
                   vf, postfix, stored ? stored->lastSyncTime : OrbCommon::FileTime{});
  } catch (const std::exception& e) {
    SyncLogger().Warn("Failed to store the sync pair ({}): {}", localBase.native(), std::string(e.what()));
  }
  {
    std::lock_guard lock(m_stopMutex);
    // Overwrites a true left by an earlier stop, before any run of the pair is queued.
    m_stopFlags.insert_or_assign(SyncPairKey{accountId, localBase, serverBase}, false);
  }
  if (!m_started) StartEngine();
  // Watching begins before the full comparison is queued, so a change made while that comparison
  // runs is still noticed.
  m_watcher->Add(localBase.native());
  if (syncType == SyncType::Beta) QueuePairRuns(accountId, syncType, localBase, serverBase);
  return SyncAdditionResult::Success;
}

void FolderSyncManager::SetBusyObserver(JobDispatcher::BusyObserver observer) {
  // Kept for StartEngine, and passed on at once when a dispatcher already exists. This is a copy,
  // so the parameter can still be moved below.
  m_busyObserver = observer;
  if (m_dispatcher) m_dispatcher->SetBusyObserver(std::move(observer));
}

void FolderSyncManager::QueuePairRuns(const std::string& accountId, SyncType syncType, const WinPath& localBase,
                                      const WinPath& serverBase) {
  const JobKey key = PairJobKey(accountId, syncType, localBase, serverBase);
  // The base path is captured by copy because the job runs after this call has returned. Nothing
  // and the empty relative path address the whole pair.
  m_dispatcher->Add(
      key, [this](const JobKey& k, JobResult r) { DoSyncFailListCallback(k, r); },
      [this, localBase] { return DoSyncFailList(localBase, VirtualFolder::Nothing, WinPath()); });
  m_dispatcher->Add(
      key, [this](const JobKey& k, JobResult r) { DoAdvancedSyncCallback(k, r); },
      [this, localBase] { return DoAdvancedSync(localBase, VirtualFolder::Nothing, WinPath()); });
}

// The engine must have started, as the queue and the dispatcher are used without a null check.
void FolderSyncManager::StopPairJobs(const std::vector<SyncPairKey>& pairs,
                                     const JobDispatcher::KeyPredicate& matches) {
  // All queued comparisons are dropped before the first wait. With pairs A and B in one loop, B
  // could start a queued comparison while A is being waited for.
  for (const SyncPairKey& pair : pairs) m_syncJobQueue->RemoveQueued(pair);
  for (const SyncPairKey& pair : pairs) m_syncJobQueue->WaitIdle(pair);
  m_dispatcher->DeleteJobs(matches);
  m_dispatcher->WaitUntilIdle(matches);
}

bool FolderSyncManager::RemoveUsingID(const std::string& accountId) {
  {
    std::lock_guard lock(m_stopMutex);
    // Raised before anything is waited for, so that runs asking IsStopRequested can end early.
    for (auto& [key, stopped] : m_stopFlags)
      if (std::get<0>(key) == accountId) stopped = true;
  }
  AbortRunningTransfers(accountId);
  std::vector<SyncPairKey> pairs;
  {
    // The keys are copied out under the lock and used after it is released, since a running job
    // may need this lock to finish.
    std::lock_guard lock(m_handlers.Mutex());
    for (auto it : m_handlers.FindAll(accountId)) {
      const WinPath localBase = it->LocalBasePath(), serverBase = it->ServerBasePath();
      if (m_started) m_watcher->Remove(localBase.native());
      pairs.emplace_back(accountId, localBase, serverBase);
      SyncLogger().Warn("Remove folder sync ({} ↔ {})", localBase.native(), serverBase.native());
    }
  }
  if (m_started) {
    for (const SyncPairKey& pair : pairs) m_syncJobQueue->RemoveQueued(pair);
    for (const SyncPairKey& pair : pairs) m_syncJobQueue->WaitIdle(pair);
    {
      // AddLocalAction queues under this same lock. A local change is therefore either queued
      // already and deleted here, or it finds the account marked and is refused.
      std::lock_guard lock(m_removalMutex);
      m_removingAccountIds.insert(accountId);
      m_dispatcher->DeleteJobs(accountId);
    }
    // Waits without the removal lock, which a running job may itself need.
    m_dispatcher->WaitUntilIdle(accountId);
  }
  {
    // Handlers and mark go in one step under the lock. A local change arriving afterwards finds no
    // handler and is dropped.
    std::lock_guard lock(m_removalMutex);
    m_handlers.RemoveUsingID(accountId);
    m_removingAccountIds.erase(accountId);
  }
  std::lock_guard lock(m_stopMutex);
  // The flags stay up until the jobs are over and the handlers gone, so no run sees the stop
  // withdrawn halfway.
  std::erase_if(m_stopFlags, [&](const auto& entry) { return std::get<0>(entry.first) == accountId; });
  return true;
}

bool FolderSyncManager::Remove(const std::string& accountId, SyncType syncType, const WinPath& localBase,
                               const WinPath& serverBase) {
  // Adds the entry even for a pair that has none; ClearSyncStopped at the end takes it out again.
  SetSyncStopped(accountId, localBase, serverBase);
  AbortPairTransfers(accountId, localBase);
  if (m_started) {
    m_watcher->Remove(localBase.native());
    SyncLogger().Warn("Remove folder sync ({} ↔ {})", localBase.native(), serverBase.native());
    const SyncPairKey pair{accountId, localBase, serverBase};
    m_syncJobQueue->RemoveQueued(pair);
    m_syncJobQueue->WaitIdle(pair);
    const auto matches = PairJobs(accountId, syncType, localBase, serverBase);
    {
      std::lock_guard lock(m_removalMutex);
      // The mark covers the account, not just the pair: until it is erased, local changes of the
      // account's other pairs are refused too.
      m_removingAccountIds.insert(accountId);
      m_dispatcher->DeleteJobs(matches);
    }
    m_dispatcher->WaitUntilIdle(matches);
  }
  {
    std::lock_guard removal(m_removalMutex);
    {
      // Taken inside the removal lock, the same order as in AddLocalAction; the reverse order
      // could deadlock the two.
      std::lock_guard handlers(m_handlers.Mutex());
      m_handlers.Remove(accountId, localBase, serverBase);
    }
    m_removingAccountIds.erase(accountId);
  }
  ClearSyncStopped(accountId, localBase, serverBase);
  return true;
}

void FolderSyncManager::Restart(const std::u16string& path) {
  std::string accountId;
  SyncType syncType = SyncType::Beta;
  WinPath localBase, serverBase;
  {
    // The path may be anything inside the pair. Its data is copied here because the iterator may
    // be used only while the lock is held.
    std::lock_guard lock(m_handlers.Mutex());
    auto it = m_handlers.FindContaining(WinPath(path));
    if (it == m_handlers.End()) {
      SyncLogger().Error("Synchronization restart failed({}).", path);
      return;
    }
    accountId = it->accountId;
    syncType = it->syncFolder->GetSyncType();
    localBase = it->LocalBasePath();
    serverBase = it->ServerBasePath();
  }
  SyncLogger().Warn("Restart folder sync ({} ↔ {})", localBase.native(), serverBase.native());
  SetSyncStopped(accountId, localBase, serverBase);
  AbortPairTransfers(accountId, localBase);
  if (!m_started) return;
  m_watcher->Remove(localBase.native());
  // The account's real-time jobs run after the restart: their changes
  // belong to the pair too.
  StopPairJobs({SyncPairKey{accountId, localBase, serverBase}},
               OwnPairJobs(accountId, syncType, localBase, serverBase));
  // Lowered only after the old runs have ended; sooner, they could carry on beside the new ones.
  ClearSyncStopped(accountId, localBase, serverBase);
  {
    std::lock_guard lock(m_stopMutex);
    m_stopFlags.insert_or_assign(SyncPairKey{accountId, localBase, serverBase}, false);
  }
  m_watcher->Add(localBase.native());
  if (syncType == SyncType::Beta) QueuePairRuns(accountId, syncType, localBase, serverBase);
}

// Raises a flag and waits for nothing; the callers abort transfers and wait for jobs themselves.
void FolderSyncManager::SetSyncStopped(const std::string& accountId, const WinPath& localBase,
                                       const WinPath& serverBase) {
  std::lock_guard lock(m_stopMutex);
  m_stopFlags.insert_or_assign(SyncPairKey{accountId, localBase, serverBase}, true);
}

void FolderSyncManager::ClearSyncStopped(const std::string& accountId, const WinPath& localBase,
                                         const WinPath& serverBase) {
  std::lock_guard lock(m_stopMutex);
  m_stopFlags.erase(SyncPairKey{accountId, localBase, serverBase});
}

bool FolderSyncManager::IsStopRequested(const SyncPairKey& key) {
  std::lock_guard lock(m_stopMutex);
  // Looks up without inserting: a pair with no entry counts as not stopped, which is why clearing
  // can simply erase.
  auto it = m_stopFlags.find(key);
  return it != m_stopFlags.end() && it->second;
}

void FolderSyncManager::AddLocalAction(RefinedAction action) {
  switch (action.action) {
    case FileAction::Added:
    case FileAction::Removed:
    case FileAction::Modified:
    case FileAction::Renamed:
    case FileAction::Moved:
    case FileAction::RecursiveAdded:
      break;
    case FileAction::Unknown:
    case FileAction::RenamedOldName:
    case FileAction::RenamedNewName:
      SyncLogger().Error("Logic error: the local action {} is not handled ({})", static_cast<int>(action.action),
                         action.path.native());
      return;
    // Catches values outside the enumeration, which a cast can produce.
    default:
      SyncLogger().Error("Unknown local action {} ({})", static_cast<int>(action.action), action.path.native());
      return;
  }
  // Held until the job is queued, so a removal cannot delete the account's jobs between the check
  // of the mark and the queuing.
  std::lock_guard removal(m_removalMutex);
  std::string accountId;
  WinPath serverPath;
  {
    std::lock_guard lock(m_handlers.Mutex());
    auto it = m_handlers.FindContaining(action.path);
    if (it == m_handlers.End()) {
      SyncLogger().Warn("Could not find folder_sync_handler ({})", action.path.native());
      return;
    }
    accountId = it->accountId;
    // The local base is discarded; the virtual folder and the relative part are put under the
    // server base instead. This happens under the handler lock because both listings belong to the
    // handler.
    const auto [vf, relative] = [&] {
      auto [base, v, r] = it->folder1->GetDecompositor().DecomposeInto3Parts(action.path);
      return std::pair(v, r);
    }();
    serverPath = MakeVirtualFolderPath(it->folder2->GetLanguage(), it->ServerBasePath(), vf, relative);
  }
  // A null dispatcher means the engine has not started or has already stopped; the change is then
  // dropped without a log entry.
  if (m_removingAccountIds.count(accountId) || !m_dispatcher) return;
  ++GetSyncJobCounters().queued;
  // The key names the account alone, so changes from all its pairs share it. Action and server
  // path are copied into the job, which looks nothing up from this call.
  m_dispatcher->Add(
      MakeRealTimeJobKey(accountId),
      [this, action](const JobKey& k, JobResult r) { HandleLocalActionCallback(action, k, r); },
      [this, action, serverPath] { return HandleLocalAction(action, serverPath); });
}

void FolderSyncManager::AttachSyncStatusObserver(std::shared_ptr<SyncStatusMapObserver> observer) {
  m_status.Attach(std::move(observer));
}

void FolderSyncManager::PublishSyncStatus(const std::string& accountId, const WinPath& localPath,
                                          SyncStatusInformation record) {
  m_status.Publish(accountId, localPath, std::move(record));
}

void FolderSyncManager::UpdateSyncStatus(const std::string& accountId, const WinPath& localPath, SyncStatus state) {
  m_status.Update(accountId, localPath, state);
}

void FolderSyncManager::FinishSyncStatus(const std::string& accountId, const WinPath& localPath, SyncStatus state) {
  m_status.Finish(accountId, localPath, state);
}

void FolderSyncManager::DoSyncFailListCallback(const JobKey& key, JobResult result) {
  // A failure while the network is down is no news.
  if (result != JobResult::Succeded) {
    // While the network is down the failure is not logged at all; DoAdvancedSyncCallback logs its
    // failures either way.
    if (NetworkLibrary::IsNetworkAvailableCached())
      SyncLogger().Warn("DoSyncFailList Error: {} (job_result: {})", ToString(key), ToString(result));
  } else {
    SyncLogger().Info("DoSyncFailList('{}') Complete!", ToString(key));
  }
}

void FolderSyncManager::DoAdvancedSyncCallback(const JobKey& key, JobResult result) {
  if (result != JobResult::Succeded) {
    SyncLogger().Warn("DoAdvancedSync Error: {} (job_result: {})", ToString(key), ToString(result));
    // Leaves the folder in the retry set, so a pending retry still has its reason to run.
    return;
  }
  RemoveRetryPathOfJob(key);
  SyncLogger().Info("DoAdvancedSync({}) Complete!", ToString(key));
}
