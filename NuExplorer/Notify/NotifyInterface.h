// The base of the notification managers: the job queue "NotiJobQueue" on
// which each notification is applied to the active account's drive, a
// time-ordered wait queue with its sort worker, the login pulse that
// reconnects a lost push session and logs the user out when it stays lost,
// and the time the session was lost from, after which the changed folders
// are listed again.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NuExplorer/Accounts/AccountPushManager.h"
#include "NuExplorer/Notify/NotifyData.h"
#include "OrbAsync/OrbAsyncJobQueue.h"
#include "OrbCommon/FileClock.h"
#include "OrbCommon/LockObject.h"
#include "OrbCommon/PeriodicThread.h"
#include "Platform/Win32/Types.h"

class CAccountData;
class CDrive;

// One signed-in device of the user.
struct NotifyLoginData {
  std::string clientIp;
  std::int32_t loginNumber1 = 0;
  std::string loggedInTime;
  std::int32_t loginNumber2 = 0;
  std::string clientKey;
};

struct NotifyLoginListResult {
  std::int32_t code = 0;  // 0 success
  std::vector<NotifyLoginData> loginList;
};

// How long the first timed record waits for earlier ones, and the login
// pulse's interval (and first delay).
struct NotifyTimings {
  DWORD sortWindowMs = 5000;
  DWORD pulseIntervalMs = 60000;
};

class NotifyInterface : public AccountPushManager {
 public:
  using Timings = NotifyTimings;

  // accountKey: the unique key of the account that owns the manager; its
  // records are applied only while that account is the active one.
  explicit NotifyInterface(CString accountKey, Timings timings = Timings());
  NotifyInterface(const NotifyInterface&) = delete;
  NotifyInterface& operator=(const NotifyInterface&) = delete;

  int Connect(const CAccountData& account) override = 0;
  int Disconnect() override = 0;
  virtual void Suspend() {}
  virtual void Resume() {}
  virtual int KickoutExceptMe() = 0;
  virtual int Kickout(const NotifyLoginData& login) = 0;
  virtual NotifyLoginListResult GetLoginList() = 0;
  virtual bool IsSessionOf(const NotifyLoginData& login) = 0;
  ~NotifyInterface() override;
  // Stops the login pulse, the sort worker and the job queue, after the job
  // that runs; nothing reaches a drive afterwards. Also done by destruction.
  void Stop() override;

  // Takes the record: processes one without a time at once, queues the others
  // by time.
  void EnqueueNotifyMessage(NotifyData* record);
  // The first loss since the last re-listing counts.
  void SetSessionDropTime();
  // Queues the re-listing of the folders changed since the drop time.
  void RefreshFoldersChangedWhileDropped();
  void PrepareNotifyData(NotifyData& record);
  static void LoginPulse(int pulse, void* manager);

  bool IsSessionDropTimeSet() const;
  DWORD LogoutWait() const { return m_logoutWait; }
  // Waits until the job queue has run what it holds.
  void WaitForJobs();
  // A stop has dropped the pending jobs and takes no more.
  bool JobsClosed() const { return m_jobsClosed; }

  // What a job does with the record on the active account's drive in place
  // of the drive's dispatch (DriveDoNotify); null restores that. Runs on the
  // "NotiJobQueue" worker.
  using DriveDispatch = std::function<void(CDrive& drive, const NotifyData& record)>;
  static void SetDriveDispatch(DriveDispatch dispatch);

 protected:
  void ProcessNotifyMessage(const NotifyData& record);
  // Starts the pulse; its first tick comes one interval later (at most one
  // interval after a pulse that was only paused).
  void StartLoginPulse();
  // Ends the pulse thread and waits for it.
  void StopLoginPulse();
  // Pauses the pulse without waiting for it, for threads the pulse may be
  // waiting on: its ticks do nothing until it is started again.
  void PauseLoginPulse() { m_pulseWanted = false; }
  // The pulse's reconnection; false when it skipped the tick (a connection
  // is already under way).
  virtual bool PulseConnect(const CAccountData& account, int& result);

  std::atomic<bool> m_sessionDropped{false};

 private:
  void StartSortWorker();
  void StopSortWorker();
  void SortWorker();
  void PushRecord(NotifyData* record);
  NotifyData* PopRecord();
  void RefreshChangedFolders();

  const CString m_accountKey;
  const Timings m_timings;
  OrbCommon::CPeriodicThread m_loginPulse;
  OrbAsync::OrbAsyncJobQueue<> m_jobQueue{u"NotiJobQueue"};
  OrbCommon::CLockObject m_workerLock{CString()};
  std::thread m_sortWorker;
  HANDLE m_hStopEvent = nullptr;
  HANDLE m_hNewItemEvent = nullptr;
  std::vector<NotifyData*> m_waitQueue;  // min-heap on messageTime
  mutable OrbCommon::CLockObject m_queueLock{CString()};
  std::int64_t m_lastProcessedTime = 0;
  DWORD m_logoutWait = 3;
  std::atomic<OrbCommon::FileClock::rep> m_sessionDropTime;
  std::atomic<bool> m_stopped{false};
  std::atomic<bool> m_jobsClosed{false};
  // The pulse thread runs; its ticks count only while wanted, from base.
  std::mutex m_pulseLock;
  bool m_pulseRunning = false;
  std::atomic<bool> m_pulseWanted{false};
  std::atomic<int> m_pulseBase{0};
  std::atomic<int> m_lastPulse{-1};
};

// The developer harness's manager: empty operations and a list of its own.
class NotifyManagerForTest : public NotifyInterface {
 public:
  using NotifyInterface::NotifyInterface;
  // With `logins` generated entries: four random numbers from 0 to 255 as
  // the address, the current time ("{:%FT%T%z}"), two random numbers from 0
  // to 255 and the key "uniqueUserId".
  NotifyManagerForTest(CString accountKey, int logins);
  int Connect(const CAccountData&) override { return 0; }
  int Disconnect() override { return 0; }
  int KickoutExceptMe() override { return 0; }
  int Kickout(const NotifyLoginData&) override { return 0; }
  NotifyLoginListResult GetLoginList() override { return m_loginList; }
  bool IsSessionOf(const NotifyLoginData&) override { return false; }

  NotifyLoginListResult m_loginList;
};
