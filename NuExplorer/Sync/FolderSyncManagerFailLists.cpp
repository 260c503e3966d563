// The fail-list sync of a pair and the user's retry of an account's failed
// items.
#include <atomic>
#include <memory>
#include <utility>

#include "NuExplorer/Sync/FolderSyncManager.h"
#include "NuExplorer/Sync/SyncLog.h"
#include "NuExplorer/Sync/SyncStatusPublisher.h"

namespace {

// Calls its function once: when told to, or else when the last copy of the
// job holding it goes (a job dropped before it ran).
class CallOnce {
 public:
  explicit CallOnce(std::function<void()> call) : m_call(std::move(call)) {}
  ~CallOnce() { Call(); }
  // Copies are barred because each would hold its own flag and call the function again; the
  // holders share one object through a shared_ptr.
  CallOnce(const CallOnce&) = delete;
  CallOnce& operator=(const CallOnce&) = delete;
  void Call() {
    // The exchange hands back the old value, so only the first of several callers, on whatever
    // thread, sees false and goes on. An empty function is skipped.
    if (!m_called.exchange(true) && m_call) m_call();
  }

 private:
  std::function<void()> m_call;
  std::atomic<bool> m_called{false};
};

}  // namespace

// Finds the pair by its local base and runs DoSync on each of its fail entries. The virtual folder
// and relative path serve only the log line. An entry that fails again does not change the result:
// Failed means that no pair was found.
JobProgress FolderSyncManager::DoSyncFailList(WinPath localBase, VirtualFolder vf, WinPath relative) {
  SyncLogger().Info("DoSyncFailList({}, {}, {}) Start!", localBase.native(), static_cast<int>(vf), relative.native());
  SyncFailPairKey failKey;
  SyncPairKey pairKey;
  {
    std::lock_guard lock(m_handlers.Mutex());
    auto it = m_handlers.FindByLocalBase(localBase);
    if (it == m_handlers.End()) {
      SyncLogger().Warn("DoSyncFailList Error: No matching sync handler found for folder1_base_path '{}'",
                        localBase.native());
      return JobProgress::Failed;
    }
    // Both keys are built under the lock, since the iterator must not be used after it is released
    // and the run below is long.
    failKey = SyncFailPairKey{it->accountId,           it->syncFolder->GetSyncType(),    it->folder1->GetBasePath(),
                              it->folder2->GetBasePath(), it->folder2->GetVirtualFolder(), it->folder2->GetPostfixPath()};
    pairKey = SyncPairKey{it->accountId, it->LocalBasePath(), it->ServerBasePath()};
  }
  // The entries are taken once, so an item that fails again during the run is not visited twice.
  const std::vector<SyncFailPathEntry> entries = m_failList.GetPairItems(failKey);
  SyncJobCounters& counters = GetSyncJobCounters();
  counters.queued += static_cast<std::int32_t>(entries.size());
  std::size_t run = 0;
  bool stopped = false;
  while (run < entries.size()) {
    if (IsSyncStopped(pairKey)) {
      stopped = true;
      break;
    }
    // The index moves on before DoSync, so an entry that ends in Stopped counts as finished. With
    // 5 entries and a stop inside the third, run is 3, the loop has counted 3, and the rest adds
    // 2.
    const SyncFailPathEntry& entry = entries[run++];
    const JobProgress progress = DoSync(localBase, entry.localVirtualFolder, entry.relativePath, true);
    ++counters.finished;
    if (progress == JobProgress::Stopped) {
      stopped = true;
      break;
    }
  }
  // Queued and finished stay equal also when the run ends early.
  counters.finished += static_cast<std::int32_t>(entries.size() - run);
  return stopped ? JobProgress::Stopped : JobProgress::Completed;
}

// The done function runs once on each road: after the job, when the job is dropped, or directly
// when there is no dispatcher or the account is being removed.
void FolderSyncManager::RetrySyncFailItems(const std::string& accountId, std::function<void()> done) {
  auto once = std::make_shared<CallOnce>(std::move(done));
  {
    std::lock_guard removal(m_removalMutex);
    if (m_dispatcher && !m_removingAccountIds.count(accountId)) {
      const JobKey key = MakeFailListJobKey(accountId);
      // The callback and the job both hold the shared CallOnce, so it lives until the last of them
      // goes.
      m_dispatcher->Add(
          key, [once](const JobKey&, JobResult) { once->Call(); },
          [this, accountId, key, once] {
            for (const SyncInfoRecord& pair : GetSyncInformation(accountId)) {
              const JobProgress progress = DoSyncFailList(pair.localBasePath, VirtualFolder::Nothing, WinPath());
              // Each pair reports its own result, a stopped one as Failed, and the next pair is
              // still tried.
              DoSyncFailListCallback(key, progress == JobProgress::Completed ? JobResult::Succeded : JobResult::Failed);
            }
            return JobProgress::Completed;
          });
      return;
    }
    if (!m_dispatcher)
      SyncLogger().Warn("RetrySyncFailItems ignored: job_dispatcher is null (sync not initialized, id={})", "Secret ID");
  }
  // Called after the lock's scope has ended, so done does not run here with m_removalMutex held.
  once->Call();
}
