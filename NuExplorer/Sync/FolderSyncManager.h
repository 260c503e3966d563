// The folder sync engine: the registered sync pairs of every signed-in
// account, the engine's workers (directory watcher, job dispatcher and the
// comparison queue "JobQueueForSync"), the sync-pair database operations,
// the published item states, the list of running transfers and the stored
// state of items.
//
// Lock order: the removal lock, then the folder sync handler lock, then the
// job dispatcher's locks. Every other lock (status, retry, transfer, stop)
// is taken for one operation and never nested with another; no lock is held
// across a server request, an abort's wait or a wait for jobs.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "NuExplorer/Sync/ConflictList.h"
#include "NuExplorer/Sync/DatabaseFileAttribute.h"
#include "NuExplorer/Sync/DirectoryWatcherOwner.h"
#include "NuExplorer/Sync/FolderSyncDatabaseMediator.h"
#include "NuExplorer/Sync/FolderSyncHandlers.h"
#include "NuExplorer/Sync/FolderSyncHost.h"
#include "NuExplorer/Sync/JobDispatcher.h"
#include "NuExplorer/Sync/JobKey.h"
#include "NuExplorer/Sync/SelfChangeRegistry.h"
#include "NuExplorer/Sync/ServerNotification.h"
#include "NuExplorer/Sync/SyncFailHandler.h"
#include "NuExplorer/Sync/SyncFolderOwner.h"
#include "NuExplorer/Sync/SyncStatusPublisher.h"
#include "NuExplorer/Sync/SyncTable.h"
#include "OrbCommon/Generator.h"
#include "Platform/Win32/Types.h"
#include "controls/NoCase.h"

class DirectoryWatcher;
class ServerNotificationAnalyzer;
namespace OrbAsync {
template <class Key>
class OrbAsyncJobQueue;
}

// (account id, local base path, server base path).
using SyncPairKey = std::tuple<std::string, WinPath, WinPath>;

// The stored names of one folder and their attributes.
struct FolderListing {
  std::set<UniformPathComponent> names;
  FileAttributesInterface::AttributeMap attributes;
};

// One sync pair as stored in sync_info_table.
struct SyncInfoRecord {
  SyncType syncType = SyncType::Beta;
  bool syncOnOff = false;
  ExplorerLanguage::Language language = ExplorerLanguage::English;
  WinPath localBasePath;
  WinPath serverBasePrefixPath;
  VirtualFolder virtualFolder = VirtualFolder::Nothing;
  WinPath serverBasePostfixPath;
};

class FolderSyncManager : public DirectoryWatcherOwner, public SyncFolderOwner, public ServerNotificationSink {
 public:
  // The outcome of one item's comparison during a sync run.
  enum class ComparisonResult : std::int32_t {
    Synchronized = 0,
    Failed = 1,
    // A folder deleted on the other side, unchanged on this one: it goes
    // after its subtree, when nothing below it was kept.
    LocalFolderDeletionConfirmationRequired = 2,
    ServerFolderDeletionConfirmationRequired = 3,
    // A child below such a folder was brought across: the folder stays.
    LocalFolderDeletionCanceled = 4,
    ServerFolderDeletionCanceled = 5,
  };

  struct Options {
    // The directory watcher's quiet period before it delivers changes.
    DWORD watcherQuietPeriodMs = 5000;
    // The server notification analyzer's quiet period and the longest a
    // pending server change waits for it.
    DWORD analyzerQuietPeriodMs = 5000;
    DWORD analyzerMaxDelayMs = 60000;
  };

  // Opens the main sync database (throws when it cannot be opened). The
  // host outlives the manager; it may be null where nothing needs it.
  FolderSyncManager(const WinPath& mainDatabase, FolderSyncHost* host);
  FolderSyncManager(const WinPath& mainDatabase, FolderSyncHost* host, Options options);
  // Stops the watcher, then the dispatcher, then the comparison queue; the
  // owner detaches the accounts first.
  ~FolderSyncManager() override;
  FolderSyncManager(const FolderSyncManager&) = delete;
  FolderSyncManager& operator=(const FolderSyncManager&) = delete;

  // Registers a pair: checks its base folders, stores it, watches its local
  // folder and, for sync type 0, queues its fail-list run and its full
  // comparison. The first pair starts the engine's workers. The pointers
  // are moved in only on success.
  SyncAdditionResult Add(const std::string& accountId, std::unique_ptr<FileAttributesInterface>&& folder1,
                         std::unique_ptr<FileAttributesInterface>&& folder2,
                         std::unique_ptr<SyncFolderInterface>&& syncFolder, bool createMissing);
  // Stops and removes every pair of the account; returns once none of its
  // jobs runs.
  bool RemoveUsingID(const std::string& accountId);
  // Stops and removes one pair; returns once none of its jobs (nor of its
  // account's real-time jobs) runs.
  bool Remove(const std::string& accountId, SyncType syncType, const WinPath& localBase, const WinPath& serverBase);

  // The sync-pair database.
  void CreateSyncTables(const std::string& accountId);
  // Deletes the pair's rows of sync_table, fail_table and sync_info_table,
  // each even when an earlier one failed; true when all three were done.
  bool DeleteSyncFolder(const std::string& accountId, SyncType syncType, const WinPath& localBase,
                        const WinPath& serverBase);
  bool DeleteSyncInformation(const std::string& accountId, SyncType syncType, const WinPath& localBase);
  bool DeleteAccountSyncInfo(const std::string& accountId);
  bool DeleteTuples(const std::string& accountId, FileAttributesInterface& folder1, const WinPath& localPath) override;
  bool UpdateSyncInfo(const std::string& accountId, const WinPath& localBase, bool on);
  bool SaveSyncInfo(const std::string& accountId, const WinPath& localBase, const WinPath& serverPath, bool on);
  std::vector<SyncInfoRecord> GetSyncInformation(const std::string& accountId);
  bool HasEnabledSyncFolder(const std::string& accountId);

  // Item states.
  void AttachSyncStatusObserver(std::shared_ptr<SyncStatusMapObserver> observer);
  void PublishSyncStatus(const std::string& accountId, const WinPath& localPath, SyncStatusInformation record);
  void UpdateSyncStatus(const std::string& accountId, const WinPath& localPath, SyncStatus state);
  void FinishSyncStatus(const std::string& accountId, const WinPath& localPath, SyncStatus state);

  // Running transfers.
  bool AddRunningTransfer(const std::string& accountId, const WinPath& localPath, const WinPath& serverPath,
                          SAsyncTransfer* transfer) override;
  // Returns once no abort holds the records any more.
  bool RemoveRunningTransfer(const WinPath& localPath, const WinPath& serverPath) override;
  // Each record is told to stop and waited for, in list order, without the
  // transfer lock.
  void AbortRunningTransfers(const std::string& accountId);
  void AbortPairTransfers(const std::string& accountId, const WinPath& localBase);
  void AbortRunningTransfer(const std::string& accountId, const WinPath& serverPath);
  // For a test that waits for a state before it acts: until exactly that
  // many records are being aborted; false at the time-out.
  bool WaitForTransferAborts(std::size_t inProgress, std::chrono::milliseconds timeout);

  // After a failed upload: a full storage stops the pair through the host.
  void AlertIfDataCapacityExceeded(const WinPath& localBase, const WinPath& serverBase);

  // Fail items. Records the failure of the path with the reason refined
  // from the thread's last sync error, which it consumes; always true.
  bool SetSyncFailItem(SyncResult reason, const WinPath& localPath, FileAttributesInterface& folder1,
                       FileAttributesInterface& folder2, SyncFolderInterface& syncFolder,
                       std::optional<bool> isDirectory = std::nullopt);
  // Stores the current local attributes of the path as its row; false when
  // the item is missing or the row could not be written.
  bool UpdateSyncInformation(FileAttributesInterface& folder1, SyncFolderInterface& syncFolder,
                             const WinPath& localPath);
  // The account's shown fail items and conflict items.
  std::uint64_t GetFailAndConflictCount(const std::string& accountId);

  // Path upkeep. The row operations fail with DatabaseUpdateFail recorded.
  bool DeleteDatabasePath(const WinPath& localPath, FileAttributesInterface& folder1, FileAttributesInterface& folder2,
                          SyncFolderInterface& syncFolder, bool publish);
  // Deletions of an item on one side with its rows. Only what still
  // matches its row goes: a file whose current attributes match it, a
  // folder whose every item below matches its own. What is new or changed
  // stays, with the folders above it; their rows are dropped so that the
  // next comparison brings them across; the call then returns false.
  bool DeleteFolder1Path(const WinPath& localPath, FileAttributesInterface& folder1, FileAttributesInterface& folder2,
                         SyncFolderInterface& syncFolder, const FileAttributeInterface* attribute, bool toRecycleBin,
                         bool publish);
  bool DeleteFolder2Path(const WinPath& localPath, const WinPath& serverPath, FileAttributesInterface& folder1,
                         FileAttributesInterface& folder2, SyncFolderInterface& syncFolder,
                         const FileAttributeInterface* attribute, bool publish);
  // Removes, for good, the local copy of an item the server will not let
  // sync (encrypted, malware, restricted), when it is the engine's own.
  bool DeleteFolder1PathForEncryption(const WinPath& localPath, FileAttributesInterface& folder1,
                                      FileAttributesInterface& folder2, SyncFolderInterface& syncFolder,
                                      const FileAttributeInterface& local, const FileAttributeInterface& server);
  // Checks whether an item may sync at all.
  bool IsValidPath(const WinPath& localPath, const WinPath& serverPath, FileAttributesInterface& folder1,
                   FileAttributesInterface& folder2, SyncFolderInterface& syncFolder);
  bool CheckServerPath(const WinPath& localPath, const WinPath& serverPath, FileAttributesInterface& folder1,
                       FileAttributesInterface& folder2, SyncFolderInterface& syncFolder,
                       const FileAttributeInterface& server);
  // A failed folder listing of one side as a fail item; true on success.
  bool ValidateFolder1Attributes(FileAttributesInterface::Result result, const WinPath& localPath,
                                 FileAttributesInterface& folder1, FileAttributesInterface& folder2,
                                 SyncFolderInterface& syncFolder);
  bool ValidateFolder2Attributes(FileAttributesInterface::Result result, const WinPath& localPath,
                                 FileAttributesInterface& folder1, FileAttributesInterface& folder2,
                                 SyncFolderInterface& syncFolder);

  // Transfers of one item, with the free-space check, its states, its row
  // and its fail item: true when the item is in step afterwards or its
  // transfer was cancelled. The attribute is the local one for an upload,
  // the server one for a download.
  bool Upload(const WinPath& localPath, const WinPath& serverPath, FileAttributesInterface& folder1,
              FileAttributesInterface& folder2, SyncFolderInterface& syncFolder,
              const FileAttributeInterface& attribute);
  bool Download(const WinPath& localPath, const WinPath& serverPath, FileAttributesInterface& folder1,
                FileAttributesInterface& folder2, SyncFolderInterface& syncFolder,
                const FileAttributeInterface& attribute);

  // Settles an item changed on both sides (the attributes name the paths);
  // true when it is in step or kept in two copies on each side.
  bool ConflictProcess(FileAttributesInterface& folder1, FileAttributesInterface& folder2,
                       SyncFolderInterface& syncFolder, const FileAttributeInterface& local,
                       const FileAttributeInterface& server, const std::u16string& scenario);

  // The comparisons of one item's local, server and stored attributes (any
  // may be null), each carrying out the one action its case calls for.
  // Trigonometric: true when the item is in step afterwards. Triangular:
  // as Trigonometric, but a folder deleted on one side and unchanged on the
  // other is only reported, for its deletion after its subtree. Binary2:
  // the server side was not listed (it did not change).
  bool TrigonometricComparison(WinPath localPath, WinPath serverPath, FileAttributesInterface& folder1,
                               FileAttributesInterface& folder2, SyncFolderInterface& syncFolder,
                               const FileAttributeInterface* local, const FileAttributeInterface* server,
                               const FileAttributeInterface* stored);
  ComparisonResult TriangularComparison(WinPath localPath, WinPath serverPath, FileAttributesInterface& folder1,
                                        FileAttributesInterface& folder2, SyncFolderInterface& syncFolder,
                                        const FileAttributeInterface* local, const FileAttributeInterface* server,
                                        const FileAttributeInterface* stored, ComparisonResult parent);
  ComparisonResult BinaryComparison2(WinPath localPath, WinPath serverPath, FileAttributesInterface& folder1,
                                     FileAttributesInterface& folder2, SyncFolderInterface& syncFolder,
                                     const FileAttributeInterface* local, const FileAttributeInterface* stored,
                                     ComparisonResult parent);

  // Stored state.
  std::unique_ptr<DatabaseFileAttribute> GetDatabaseFileAttribute(const WinPath& localPath,
                                                                  FileAttributesInterface& folder1,
                                                                  FileAttributesInterface& folder2,
                                                                  SyncFolderInterface& syncFolder);
  FolderListing ListAndMakeFileAttributesMapInSyncDB(VirtualFolder vf, WinPath relative,
                                                     FileAttributesInterface& folder1,
                                                     FileAttributesInterface& folder2,
                                                     SyncFolderInterface& syncFolder) const;
  bool UpdateDatabasePath(const WinPath& localPath, FileAttributesInterface& folder1,
                          FileAttributesInterface& folder2, SyncFolderInterface& syncFolder) override;

  // Stop flags of the pairs.
  void SetSyncStopped(const std::string& accountId, const WinPath& localBase, const WinPath& serverBase);
  void ClearSyncStopped(const std::string& accountId, const WinPath& localBase, const WinPath& serverBase);
  bool IsStopRequested(const SyncPairKey& key);
  bool IsSyncStopped(const SyncPairKey& key) { return IsStopRequested(key); }

  // The owners' interfaces.
  SelfChangeRegistry& GetSelfChangeRegistry() override { return m_selfChanges; }
  std::shared_ptr<DownloadJournal> GetDownloadJournal(const std::string& accountId) override;
  void AddLocalAction(RefinedAction action) override;
  // Stops the pair of the path (its own pair-level jobs are dropped, the
  // running one waited for), then queues its two runs again. The account's
  // real-time and retry jobs stay.
  void Restart(const std::u16string& path) override;
  // Retries the path after 5 s with a full comparison while it is still
  // pending; a retry that asks for another runs with one retry fewer.
  void RetrySync(WinPath localPath, FileAttributesInterface& folder1, FileAttributesInterface& folder2,
                 SyncFolderInterface& syncFolder, int retriesLeft);
  // The user's retry of an account's failed items: one job runs the
  // fail-list sync of each of its pairs. Done is called exactly once: after
  // the job, when the job is dropped (removal, destruction) or at once when
  // the engine has not started.
  void RetrySyncFailItems(const std::string& accountId, std::function<void()> done);
  HWND GetMainWindow() override { return m_host ? m_host->GetMainWindow() : nullptr; }

  // The local road: the jobs of the watcher's actions. Each returns whether
  // the item is in step afterwards; the upload of an added or modified item
  // goes only where the server has none or still holds what its row says.
  JobProgress AddedLocalFileActionHandler(FileAttributesInterface& folder1, FileAttributesInterface& folder2,
                                          SyncFolderInterface& syncFolder, WinPath localPath, WinPath serverPath);
  JobProgress RecursiveAddedLocalFileActionHandler(FileAttributesInterface& folder1, FileAttributesInterface& folder2,
                                                   SyncFolderInterface& syncFolder, WinPath localPath,
                                                   WinPath serverPath);
  JobProgress ModifiedLocalFileActionHandler(FileAttributesInterface& folder1, FileAttributesInterface& folder2,
                                             SyncFolderInterface& syncFolder, WinPath localPath, WinPath serverPath);
  JobProgress RemovedLocalFileActionHandler(FileAttributesInterface& folder1, FileAttributesInterface& folder2,
                                            SyncFolderInterface& syncFolder, WinPath localPath, WinPath serverPath);
  JobProgress RenamedLocalFileActionHandler(FileAttributesInterface& folder1, FileAttributesInterface& folder2,
                                            SyncFolderInterface& syncFolder, WinPath oldPath, WinPath newPath,
                                            WinPath newServerPath);
  void AddedLocalFileActionHandlerCallback(WinPath localPath, FileAttributesInterface& folder1,
                                           FileAttributesInterface& folder2, SyncFolderInterface& syncFolder,
                                           const JobKey& key, JobResult result);

  // The server road. A push another client caused goes to the analyzer
  // once the engine has started; the refined changes become real-time jobs.
  void ApplyNotifyData(const ServerNotice& notice);
  void AddRefinedServerNotification(const ServerNotificationInformation& record) override;
  JobProgress AddedCloudFileActionHandler(std::string accountId, WinPath serverPath, bool isFolder);
  JobProgress RenamedCloudFileActionHandler(std::string accountId, WinPath sourcePath, WinPath newPath,
                                            bool isFolder);
  JobProgress RemovedCloudFileActionHandler(std::string accountId, WinPath serverPath, bool isFolder);
  // Null until the engine starts.
  ServerNotificationAnalyzer* Analyzer() { return m_analyzer.get(); }

  // Told true while the job dispatcher works and false when it goes idle;
  // set before the first Add.
  void SetBusyObserver(JobDispatcher::BusyObserver observer);

  const std::string& GetInstanceId() const { return m_instanceId; }
  bool IsStarted() const { return m_started.load(); }
  FolderSyncHandlers& Handlers() { return m_handlers; }
  FolderSyncDatabaseMediator& Mediator() { return m_mediator; }
  SyncFailHandler& FailList() { return m_failList; }
  ConflictList& Conflicts() { return m_conflicts; }
  // Null until the engine starts.
  JobDispatcher* Dispatcher() { return m_dispatcher.get(); }

 protected:
  // The pair-level runs queued for a pair of sync type 0 and their
  // callbacks.
  // Runs the full sync of every fail-list entry of the pair.
  virtual JobProgress DoSyncFailList(WinPath localBase, VirtualFolder vf, WinPath relative);
  // The full sync run of a path of the pair, synchronously.
  virtual JobProgress DoSync(WinPath localBase, VirtualFolder vf, WinPath relative, bool recursive);
  virtual void DoSyncFailListCallback(const JobKey& key, JobResult result);
  virtual void DoSyncCallback(const JobKey& key, JobResult result);
  virtual JobProgress DoAdvancedSync(WinPath localBase, VirtualFolder vf, WinPath relative);
  virtual void DoAdvancedSyncCallback(const JobKey& key, JobResult result);
  // The real-time job of one local change of a pair.
  virtual JobProgress HandleLocalAction(RefinedAction action, WinPath serverPath);
  virtual void HandleLocalActionCallback(const RefinedAction& action, const JobKey& key, JobResult result);
  // Stops the watcher, the dispatcher and the comparison queue, waiting for
  // their running work; the destructor does it too. A class that overrides
  // the runs calls it in its own destructor, before its part is gone.
  void StopEngine();

 private:
  struct TransferRecord {
    SAsyncTransfer* transfer = nullptr;
    WinPath serverPath;
    WinPath localPath;
  };
  using TransferListKey = std::pair<std::string, WinPath>;
  // The host as pool work sees it: cleared, under its lock, when the
  // manager goes.
  struct HostLink {
    std::mutex mutex;
    FolderSyncHost* host = nullptr;
  };

  enum class CompareMode { Trigonometric, Triangular };
  // The pair's three interfaces, found under the handler lock; null when
  // the path lies in no pair. A pair outlives its account's real-time jobs.
  struct PairParts {
    FileAttributesInterface* folder1 = nullptr;
    FileAttributesInterface* folder2 = nullptr;
    SyncFolderInterface* syncFolder = nullptr;
    std::string accountId;
  };
  PairParts PairOfLocalPath(const WinPath& localPath);
  PairParts PairOfServerBase(const std::string& accountId, const WinPath& serverBase);
  // The local road's checked upload of an added or modified item.
  JobProgress UploadLocalChange(FileAttributesInterface& folder1, FileAttributesInterface& folder2,
                                SyncFolderInterface& syncFolder, const WinPath& localPath, const WinPath& serverPath,
                                const FileAttributeInterface& local);
  // A local name with a sibling that differs only by letter case and is
  // the one in step: a fail item, nothing sent.
  bool RefuseCaseTwin(FileAttributesInterface& folder1, FileAttributesInterface& folder2,
                      SyncFolderInterface& syncFolder, const WinPath& localPath, bool isDirectory);
  void FinishLocalAction(const char* text, bool logFailure, const WinPath& localPath, FileAttributesInterface& folder1,
                         FileAttributesInterface& folder2, SyncFolderInterface& syncFolder, JobResult result);
  void FinishServerAction(const char* kind, const std::string& accountId, const WinPath& serverPath,
                          const std::optional<WinPath>& sourcePath, JobResult result);
  void QueueServerJob(const std::string& accountId, NotifyAction action, WinPath path,
                      std::optional<WinPath> sourcePath, bool isFolder);
  // The local path of a server path inside the pair.
  static WinPath LocalPathOf(FileAttributesInterface& folder1, FileAttributesInterface& folder2,
                             const WinPath& serverPath);

  static JobKey PairJobKey(const std::string& accountId, SyncType syncType, const WinPath& localBase,
                           const WinPath& serverBase);
  // The attribute reads that end a comparison; true, with the result set,
  // when one failed.
  bool CompareGuards(const WinPath& localPath, FileAttributesInterface& folder1, FileAttributesInterface& folder2,
                     SyncFolderInterface& syncFolder, const FileAttributeInterface* local,
                     const FileAttributeInterface* stored, ComparisonResult& result);
  // The three-way comparison; deferFolders reports a folder deleted on one
  // side instead of deleting it; parent is the pending deletion above.
  ComparisonResult CompareThree(CompareMode mode, const WinPath& localPath, const WinPath& serverPath,
                                FileAttributesInterface& folder1, FileAttributesInterface& folder2,
                                SyncFolderInterface& syncFolder, const FileAttributeInterface* local,
                                const FileAttributeInterface* server, const FileAttributeInterface* stored,
                                ComparisonResult parent, bool deferFolders);
  // The full sync run of one folder below a pending deletion (parent);
  // kept is set when something below was brought across or failed.
  JobProgress RunSync(WinPath localBase, VirtualFolder vf, WinPath relative, bool recursive, ComparisonResult parent,
                      bool* kept);
  // The incremental run of one folder; the aggregate result is shared by
  // the whole run (null at its top); pendingAbove is the deletion pending
  // for the folder above, whose side is then gone below it too.
  JobProgress RunAdvancedSync(WinPath localBase, VirtualFolder vf, WinPath relative, ComparisonResult* aggregate,
                              ComparisonResult pendingAbove);
  // Queues the full run of a whole pair on the dispatcher.
  void QueuePairSync(const std::string& accountId, SyncType syncType, const WinPath& localBase,
                     const WinPath& serverBase);
  void RemoveRetryPath(const WinPath& localPath);
  // After a pair-level run of the key succeeded: its folder leaves the
  // retry set.
  void RemoveRetryPathOfJob(const JobKey& key);
  // A second local name that differs from a listed one only by letter case
  // is compared with nothing (merging the two would lose one): a fail item.
  void RecordSameName(const WinPath& other, FileAttributesInterface& folder1, FileAttributesInterface& folder2,
                      SyncFolderInterface& syncFolder);
  void StoreLastSyncTime(const std::string& accountId, const WinPath& localBase, FileAttributesInterface& folder2,
                         OrbCommon::FileTime time);
  void StartEngine();
  void QueuePairRuns(const std::string& accountId, SyncType syncType, const WinPath& localBase,
                     const WinPath& serverBase);
  // Drops the pair's comparison jobs and the dispatcher jobs of the keys
  // and waits for the running ones.
  void StopPairJobs(const std::vector<SyncPairKey>& pairs, const JobDispatcher::KeyPredicate& matches);
  // Aborts the records taken out of the list, in order, then lets go.
  void AbortTaken(std::vector<TransferRecord> taken);
  std::shared_ptr<AccountConnections> SyncTableOf(const std::string& accountId) const;
  // Writes the row of a local path from the attribute; SQLite's result.
  int WriteSyncRow(FileAttributesInterface& folder1, SyncFolderInterface& syncFolder, const WinPath& localPath,
                   const FileAttributeInterface& attribute);
  // Deletes the rows of a local path and below; SQLite's result.
  int DeleteSyncRows(FileAttributesInterface& folder1, SyncFolderInterface& syncFolder, const WinPath& localPath);
  // The free-space check of a transfer; false, with the fail item and the
  // failed state, when the volume cannot take it.
  bool CheckLocalSpace(const WinPath& localPath, FileAttributesInterface& folder1, FileAttributesInterface& folder2,
                       SyncFolderInterface& syncFolder, const FileAttributeInterface& attribute, bool upload,
                       std::uint64_t* available);
  void PublishState(SyncFolderInterface& syncFolder, const WinPath& localPath, SyncStatus state,
                    std::optional<std::uint64_t> size, std::optional<bool> isDirectory);

  FolderSyncHandlers m_handlers;
  std::recursive_mutex m_lookupMutex;
  FolderSyncHost* m_host;
  std::shared_ptr<HostLink> m_hostLink;
  Options m_options;
  JobDispatcher::BusyObserver m_busyObserver;
  std::unique_ptr<DirectoryWatcher> m_watcher;
  std::recursive_mutex m_retryMutex;
  std::set<WinPath, bool (*)(const WinPath&, const WinPath&)> m_retryPaths;
  SyncStatusPublisher m_status;
  mutable FolderSyncDatabaseMediator m_mediator;
  std::recursive_mutex m_transferMutex;
  std::condition_variable_any m_transferReleased;
  std::map<TransferListKey, std::vector<TransferRecord>> m_runningTransfers;
  std::vector<TransferRecord> m_aborting;  // taken out of the list, being aborted
  SyncFailHandler m_failList;
  ConflictList m_conflicts;
  SelfChangeRegistry m_selfChanges;
  std::string m_instanceId;
  std::mutex m_stopMutex;
  std::map<SyncPairKey, bool> m_stopFlags;
  std::unique_ptr<OrbAsync::OrbAsyncJobQueue<SyncPairKey>> m_syncJobQueue;
  std::unique_ptr<JobDispatcher> m_dispatcher;
  std::recursive_mutex m_removalMutex;
  std::set<std::string> m_removingAccountIds;
  std::atomic<std::int32_t> m_realTimeDownloads{0};
  std::unique_ptr<ServerNotificationAnalyzer> m_analyzer;
  std::atomic<bool> m_started{false};
  // Set on the comparison queue's worker while it runs a comparison.
  static thread_local bool t_onComparisonQueue;
};
