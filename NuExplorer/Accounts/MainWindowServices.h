// What the accounts ask of the main window beyond its messages: its job
// queue, the sync folders and databases of an account, the sync pause, the
// toasts and the update-notice work; and the program's forced-update and
// quitting states. The application shell puts its implementation in place;
// without one the accounts do none of this.
#pragma once

#include <functional>

class CAccount;
class CAccountData;

class MainWindowServices {
 public:
  virtual ~MainWindowServices() = default;

  // Queues a job on the main job queue; false when the queue no longer runs.
  virtual bool AddMainJob(std::function<void()> job) = 0;
  // Returns once the main job queue holds no pending and no running job.
  virtual void WaitMainJobQueueIdle() = 0;

  // Queues the job that attaches the account's sync folders; false when the
  // queue no longer runs.
  virtual bool AttachSyncFoldersAsync(CAccount* account) = 0;
  virtual void DetachSyncFolders(CAccount* account) = 0;
  virtual void ReleaseSyncDatabases(CAccount* account) = 0;
  // True when a migration of the account's old sync log was queued.
  virtual bool OfferSyncMigration(const CAccountData& record) = 0;

  virtual bool IsSyncPaused() = 0;
  virtual void SyncStop() = 0;
  virtual void SyncRestart() = 0;

  virtual bool ToastsSupported() = 0;
  virtual void ClearToasts() = 0;

  // The update-notice work that follows a completed sign-in.
  virtual void StartUpdateNoticeWork() = 0;
};

namespace MainWindow {

// Null while the program has none.
MainWindowServices* Services();
void SetServices(MainWindowServices* services);

// A forced update runs: logouts do not log out at the server.
bool IsForcedUpdateInProgress();
void SetForcedUpdateInProgress(bool on);
// The program quits.
bool IsExiting();
void SetExiting(bool on);

}  // namespace MainWindow
