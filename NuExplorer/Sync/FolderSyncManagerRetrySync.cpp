// The delayed retry of one path of a pair that failed to sync in real time.
#include "NuExplorer/Sync/FolderSyncManager.h"

#include "NuExplorer/Sync/SyncLog.h"
#include "NuExplorer/Sync/SyncStatusPublisher.h"

namespace {

// The wait is the same before every attempt; it does not grow with the number of retries.
constexpr std::int64_t kRetryDelaySeconds = 5;

}  // namespace

// Each attempt is one delayed job under the pair's key. Its completion callback calls this method
// again with one retry less when the result is NeedToRetry, so the chain ends at zero.
// FinishServerAction passes 1: one job runs after 5 seconds, and if that also asks for a retry,
// the call with 0 only logs and returns.
void FolderSyncManager::RetrySync(WinPath localPath, FileAttributesInterface& folder1, FileAttributesInterface& folder2,
                                  SyncFolderInterface& syncFolder, int retriesLeft) {
  if (retriesLeft <= 0) {
    SyncLogger().Warn("Real time sync error in RetrySync: The number of sync retries for path '{}' was exceeded.",
                      localPath.native());
    return;
  }
  SyncLogger().Warn("Path '{}' failed to sync, retrying.", localPath.native());
  {
    // The entry marks the path as still waiting. Another job that syncs the path in the meantime
    // erases it through RemoveRetryPath, and the delayed job looks for it before it compares
    // anything.
    std::lock_guard lock(m_retryMutex);
    m_retryPaths.insert(localPath);
  }
  const std::string accountId = syncFolder.GetAccountId();
  // The lock stays held from the check of the account until the job is queued, so the answer
  // cannot go stale in between.
  std::lock_guard removal(m_removalMutex);
  if (!m_dispatcher || m_removingAccountIds.count(accountId)) return;
  ++GetSyncJobCounters().queued;
  m_dispatcher->AddDelayed(
      PairJobKey(accountId, syncFolder.GetSyncType(), folder1.GetSyncPath(), folder2.GetSyncPath()),
      [this, localPath, &folder1, &folder2, &syncFolder, retriesLeft, accountId](const JobKey&, JobResult result) {
        ++GetSyncJobCounters().finished;
        if (result == JobResult::Succeded) {
          m_failList.Remove(accountId, folder1, localPath);
          RemoveRetryPath(localPath);
          SyncLogger().Info("Transaction Success: Path {} was successfully synchronized.", localPath.native());
          return;
        }
        SyncLogger().Warn("Real time sync error in RetrySync: {} (job_result: {})", localPath.native(),
                          ToString(result));
        if (result == JobResult::NeedToRetry) RetrySync(localPath, folder1, folder2, syncFolder, retriesLeft - 1);
      },
      [this, localPath, &folder1, &folder2, &syncFolder, accountId] {
        // Only the local path is handed in; the server path is rebuilt from its virtual folder and
        // relative part, in the server side's language.
        const auto [base, vf, relative] = folder1.GetDecompositor().DecomposeInto3Parts(localPath);
        const WinPath serverPath = MakeVirtualFolderPath(folder2.GetLanguage(), folder2.GetSyncPath(), vf, relative);
        bool pending;
        {
          std::lock_guard lock(m_retryMutex);
          pending = m_retryPaths.count(localPath) > 0;
        }
        // With the mark gone the comparison is skipped and the job still completes, which clears
        // the fail item below.
        if (pending) {
          UpdateSyncStatus(accountId, localPath, SyncStatus::Retry);
          SyncLogger().Info("Starts synchronization of '{}' and '{}'.", localPath.native(), serverPath.native());
          const auto local = folder1.MakeFileAttribute(localPath);
          const auto server = folder2.MakeFileAttribute(serverPath);
          const auto stored = GetDatabaseFileAttribute(localPath, folder1, folder2, syncFolder);
          // Local path first, as every other caller passes them.
          if (!TrigonometricComparison(localPath, serverPath, folder1, folder2, syncFolder, local.get(), server.get(),
                                       stored.get()))
            return JobProgress::Failed;
        }
        if (!m_failList.Remove(accountId, folder1, localPath))
          SyncLogger().Info("sync_fail_handler에 이미 정보가 없습니다. ({}, {}, {})", "Secret ID", localPath.native(),
                            serverPath.native());
        return JobProgress::Completed;
      },
      kRetryDelaySeconds);
}
