/*
 * Takes notification records from the push side and applies them to the active account's drive on
 * a single job queue. A record without a time goes to that queue at once; a timed one first waits
 * in a heap, from which the sort worker releases records in time order after a short window. Next
 * to this path, the login pulse retries a lost connection and finally posts a logout. After a
 * reconnection, the folders changed since the first loss are refreshed on the same job queue. Stop
 * ends the producers before the queue they feed, and both the heap and the last processed time
 * belong to m_queueLock.
 */
#include "NuExplorer/Notify/NotifyInterface.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include "NuCommon/LocalizedRootNames.h"
#include "NuCommon/MainWindow.h"
#include "NuCommon/ProductRegistryKey.h"
#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/Notify/DriveNotifyDispatch.h"
#include "NuExplorer/ServerManager/KelmoDriveServerOperations.h"
#include "NuExplorer/ServerManager/ServerManager.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/Registry.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Sync/Event.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Win32/Handle.h"
#include "Platform/Window/MessageQueue.h"

namespace {

// The lowest value stands for "no loss recorded", since 0 would itself be a point in time.
// SetSessionDropTime swaps in a time only over this value.
constexpr OrbCommon::FileClock::rep kDropTimeNotSet = std::numeric_limits<OrbCommon::FileClock::rep>::min();
// wParam of the logout message for a push session that stayed lost.
constexpr WPARAM kLogoutNetworkUnstable = 1;

// Skips the formatting when logging is off, but the caller has evaluated the arguments by then, so
// a call such as GetClientPath in one of them runs either way.
template <class... Args>
void Legacy(const char16_t* tag, const char16_t* format, const Args&... args) {
  if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(CString(tag), CString(format), args...);
}

CString ToCString(const std::u16string& text) { return CString(text.c_str(), static_cast<int>(text.size())); }

// Guards the one dispatch that all managers share. Jobs copy it under the lock and call the copy
// outside, so a long dispatch doesn't block SetDriveDispatch.
std::mutex g_dispatchLock;
NotifyInterface::DriveDispatch& Dispatch() {
  static NotifyInterface::DriveDispatch dispatch;
  return dispatch;
}

// Later first, so that the heap's top is the earliest record.
bool Later(const NotifyData* a, const NotifyData* b) { return a->messageTime > b->messageTime; }

}  // namespace

// The wait read here is compared with a count of pulses, so it equals minutes only at the default
// interval of 60000 ms.
NotifyInterface::NotifyInterface(CString accountKey, Timings timings)
    : m_accountKey(std::move(accountKey)), m_timings(timings), m_sessionDropTime(kDropTimeNotSet) {
  m_logoutWait = static_cast<DWORD>(
      OrbCommon::RegReadDword(HKEY_CURRENT_USER, CString(kProductRegistryKey), _T("WaitMinuteForLogout"), 3));
  StartSortWorker();
}

// By now a derived class's overrides are gone, so a derived class whose threads call them has to
// stop them in its own destructor. This call then returns at once.
NotifyInterface::~NotifyInterface() { NotifyInterface::Stop(); }

void NotifyInterface::Stop() {
  // The exchange lets one caller through; a second Stop returns without waiting for the first to
  // finish.
  if (m_stopped.exchange(true)) return;
  StopLoginPulse();
  // The sort worker adds jobs, so it ends before the queue is disabled and cleared.
  StopSortWorker();
  // Pending jobs are dropped unrun; the running one finishes first.
  m_jobQueue.SetEnabled(false);
  m_jobQueue.Clear();
  m_jobsClosed = true;
  m_jobQueue.WaitIdle();
  // Catches a pulse that StartLoginPulse began while the steps above ran, since starting doesn't
  // check m_stopped.
  StopLoginPulse();
}

void NotifyInterface::SetDriveDispatch(DriveDispatch dispatch) {
  std::lock_guard guard(g_dispatchLock);
  Dispatch() = std::move(dispatch);
}

// Covers jobs already added. A timed record still in the wait queue is not a job yet and isn't
// waited for.
void NotifyInterface::WaitForJobs() { m_jobQueue.WaitIdle(); }

void NotifyInterface::EnqueueNotifyMessage(NotifyData* record) {
  Legacy(u"NOTIFY", u"Enqueue notify message to wait queue: (%S / %lld)", record->action.c_str(),
         static_cast<long long>(record->messageTime));
  // The job keeps its own copy, so the record can be deleted here even though the job may not have
  // run yet.
  if (record->messageTime == -1) {
    ProcessNotifyMessage(*record);
    delete record;
    return;
  }
  OrbCommon::CLockGuard guard(&m_queueLock);
  // With a last processed time of 5000, a record of 4000 came too late to be sorted in. It is
  // marked and still queued, so the dispatch can see that the order was broken.
  if (record->messageTime < m_lastProcessedTime) {
    Legacy(u"Error", u"Notify message is flipped over 1sec : (%S) (%s)", record->action.c_str(),
           record->GetClientPath(record->folderId, record->path).GetString());
    record->flippedOver = true;
  }
  PushRecord(record);
  // Only the first record of an empty queue wakes the worker. Later ones join the wait already
  // running, which would otherwise start over with each arrival.
  if (m_waitQueue.size() == 1) SetEvent(m_hNewItemEvent);
}

// The caller holds m_queueLock. The vector must stay a heap under Later, or its front is no longer
// the earliest record.
void NotifyInterface::PushRecord(NotifyData* record) {
  m_waitQueue.push_back(record);
  std::push_heap(m_waitQueue.begin(), m_waitQueue.end(), Later);
}

// Needs a queue that isn't empty and m_queueLock held. pop_heap moves the earliest record to the
// back, and the caller then owns it.
NotifyData* NotifyInterface::PopRecord() {
  std::pop_heap(m_waitQueue.begin(), m_waitQueue.end(), Later);
  NotifyData* record = m_waitQueue.back();
  m_waitQueue.pop_back();
  return record;
}

void NotifyInterface::StartSortWorker() {
  Legacy(u"NOTIFY", u"Start notify message sort worker");
  OrbCommon::CLockGuard guard(&m_workerLock);
  // Both events reset themselves when a wait takes them. They exist before the thread does,
  // because SortWorker copies the handles once at its start.
  m_hStopEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  m_hNewItemEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  m_sortWorker = std::thread([this] { SortWorker(); });
}

void NotifyInterface::StopSortWorker() {
  Legacy(u"NOTIFY", u"Stop notify message sort worker");
  OrbCommon::CLockGuard guard(&m_workerLock);
  // A second call finds no joinable thread and leaves, so the handles are closed once, and only
  // after the thread waiting on them has ended.
  if (!m_sortWorker.joinable()) return;
  SetEvent(m_hStopEvent);
  m_sortWorker.join();
  CloseHandle(m_hStopEvent);
  CloseHandle(m_hNewItemEvent);
  m_hStopEvent = m_hNewItemEvent = nullptr;
}

// Suppose a record of 1000 opens the 5000 ms window and 1300 and 900 follow within it. The cut-off
// is 1000, so the timeout releases 900 and then 1000. The next wait is 1300 - 1000 = 300 ms with
// cut-off 1300, after which the worker sleeps until a new record wakes it.
void NotifyInterface::SortWorker() {
  DWORD waitTime = INFINITE;
  std::int64_t cutOff = -1;
  const HANDLE events[2] = {m_hStopEvent, m_hNewItemEvent};
  for (;;) {
    // The stop event comes first in the array, so it wins when both events are set.
    const DWORD result = WaitForMultipleObjects(2, events, FALSE, waitTime);
    if (result == WAIT_OBJECT_0 + 1) {
      waitTime = m_timings.sortWindowMs;
      OrbCommon::CLockGuard guard(&m_queueLock);
      if (!m_waitQueue.empty()) cutOff = m_waitQueue.front()->messageTime;
    } else if (result == WAIT_TIMEOUT) {
      OrbCommon::CLockGuard guard(&m_queueLock);
      // Records up to the cut-off go out, including earlier ones that arrived during the wait.
      // Later ones stay, to give records before them time to arrive.
      while (!m_waitQueue.empty() && m_waitQueue.front()->messageTime <= cutOff) {
        NotifyData* record = PopRecord();
        ProcessNotifyMessage(*record);
        m_lastProcessedTime = record->messageTime;
        delete record;
      }
      if (!m_waitQueue.empty()) {
        const std::int64_t next = m_waitQueue.front()->messageTime;
        // The loop left only records later than the cut-off, so their distance serves as the next
        // wait in milliseconds.
        waitTime = static_cast<DWORD>(std::max<std::int64_t>(next - cutOff, 0));
        cutOff = next;
        Legacy(u"NOTIFY", u"Next wait time: (%lld)", static_cast<long long>(waitTime));
      } else {
        waitTime = INFINITE;
        cutOff = -1;
        Legacy(u"NOTIFY", u"Next wait time: INFINITE");
      }
    } else if (result == WAIT_OBJECT_0) {
      Legacy(u"NOTIFY", u"Notify message sort worker receive exit command");
      OrbCommon::CLockGuard guard(&m_queueLock);
      // Records still waiting are dropped unprocessed; the queue owns them, so they are freed
      // here.
      for (NotifyData* record : m_waitQueue) delete record;
      m_waitQueue.clear();
      return;
    } else {
      Legacy(u"Error", u"Notify message sort worker receive exit command");
      return;
    }
  }
}

// The job holds a shared copy because the caller deletes its record right after. Account and drive
// are looked up when the job runs, since the active account may have changed in between.
void NotifyInterface::ProcessNotifyMessage(const NotifyData& record) {
  auto copy = std::make_shared<NotifyData>(record);
  m_jobQueue.Add([this, copy] {
    CAccount* account = CAccountManager::GetInstance()->GetActiveAccount();
    if (!account) return;
    // A record of another account than the active one is not applied.
    if (account->m_AccountData.m_strUniqueKey != m_accountKey) {
      OrbLogger(u"Notify").Info("Notification {} of an account that is not the active one dropped", copy->action);
      return;
    }
    CDrive* drive = account->GetDrive();
    if (!drive) return;
    DriveDispatch dispatch;
    {
      std::lock_guard guard(g_dispatchLock);
      dispatch = Dispatch();
    }
    if (dispatch)
      dispatch(*drive, *copy);
    else
      DriveDoNotify(*drive, *copy);
  });
}

// A pulse that was only paused keeps its thread and tick numbers. If the last tick was 4, the base
// becomes 5 and tick 5 counts as pulse 0. The base is set before m_pulseWanted, because a tick
// tests that flag first and doesn't take the lock.
void NotifyInterface::StartLoginPulse() {
  std::lock_guard guard(m_pulseLock);
  if (m_pulseWanted) return;
  if (m_pulseRunning) {
    // Paused, not ended: the next tick counts as the first.
    m_pulseBase = m_lastPulse + 1;
    m_pulseWanted = true;
    return;
  }
  m_pulseBase = 0;
  m_lastPulse = -1;
  m_pulseWanted = true;
  m_pulseRunning = true;
  m_loginPulse.Start(&NotifyInterface::LoginPulse, this, m_timings.pulseIntervalMs,
                     static_cast<int>(m_timings.pulseIntervalMs));
}

void NotifyInterface::StopLoginPulse() {
  m_pulseWanted = false;
  // Waits without m_pulseLock: a running tick may depend on a thread that is itself in
  // StartLoginPulse and needs that lock.
  m_loginPulse.Stop();
  std::lock_guard guard(m_pulseLock);
  m_pulseRunning = false;
}

bool NotifyInterface::PulseConnect(const CAccountData& account, int& result) {
  result = Connect(account);
  return true;
}

// With a logout wait of 3, pulses 0 and 1 only try to connect, and pulse 2 also posts the logout
// if its attempt fails. A wait of 1 lets the first pulse decide.
void NotifyInterface::LoginPulse(int tick, void* context) {
  auto* manager = static_cast<NotifyInterface*>(context);
  // Noted even while paused, so that StartLoginPulse can compute the base from the latest tick.
  manager->m_lastPulse = tick;
  if (!manager->m_pulseWanted) return;
  const int pulse = tick - manager->m_pulseBase;
  const DWORD n = static_cast<DWORD>(pulse);
  Legacy(u"NOTIFY", u"Login pulse count (%d)", pulse);
  CAccount* account = CAccountManager::GetInstance()->GetActiveAccount();
  int result = 0;
  if (n < manager->m_logoutWait - 1) {
    if (account) manager->PulseConnect(account->m_AccountData, result);
    return;
  }
  if (account) {
    // A skipped tick is no failure: another thread is connecting, and the next pulse decides anew.
    if (!manager->PulseConnect(account->m_AccountData, result) || result == 0) return;
  }
  if (account) {
    Legacy(u"Error", u"Login pulse count over (%d), Do logout", pulse);
    OrbLogger(u"Logout").Warn("Logout because network unstable -> MQTT disconnected");
    if (HWND window = NuUtility::GetMainWindow())
      PostMessageW(window, NuUtility::kLogoutMessage, kLogoutNetworkUnstable, 0);
  } else {
    Legacy(u"Error", u"Login pulse count over (%d), active account is nullptr", pulse);
  }
}

bool NotifyInterface::IsSessionDropTimeSet() const { return m_sessionDropTime.load() != kDropTimeNotSet; }

// Keeps the earliest loss. If the session drops again before the refresh, changes since the first
// drop are still covered.
void NotifyInterface::SetSessionDropTime() {
  OrbCommon::FileClock::rep expected = kDropTimeNotSet;
  const OrbCommon::FileClock::rep now = OrbCommon::FileClock::now().time_since_epoch().count();
  if (m_sessionDropTime.compare_exchange_strong(expected, now))
    Legacy(u"NOTIFY", u"Session drop time is updated to %lld", static_cast<long long>(now));
  else
    Legacy(u"NOTIFY", u"Session drop time is already set, not updated");
}

void NotifyInterface::RefreshFoldersChangedWhileDropped() {
  // Pages the server: off the thread that reported the connection.
  m_jobQueue.Add([this] { RefreshChangedFolders(); });
}

// Without an account or drive the drop time stays set, so a later reconnection can still use it.
// Once the folders are handled it is cleared, and the next loss is recorded afresh.
void NotifyInterface::RefreshChangedFolders() {
  const OrbCommon::FileClock::rep since = m_sessionDropTime.load();
  if (since == kDropTimeNotSet) {
    Legacy(u"NOTIFY", u"Session drop time is min");
    return;
  }
  CAccount* account = CAccountManager::GetInstance()->GetActiveAccount();
  if (!account) {
    Legacy(u"NOTIFY", u"Active account is nullptr");
    return;
  }
  CDrive* drive = account->GetDrive();
  if (!drive) {
    Legacy(u"NOTIFY", u"Drive is nullptr");
    return;
  }
  UpdatedFolderSet folders;
  if (auto* operations = dynamic_cast<KelmoDriveServerOperations*>(drive->m_pServerManager))
    operations->GetUpdateList(folders, CString(LocalizedRootNames.MyDrivePath),
                              OrbCommon::FileTime(OrbCommon::FileClock::duration(since)));
  Legacy(u"NOTIFY", u"%d folders are changed while notify session dropped", static_cast<int>(folders.size()));
  for (const auto& folder : folders) {
    const CString path = ToCString(folder.native());
    Legacy(u"NOTIFY", u"Clear path: %s", path.GetString());
    CNode* node = nullptr;
    // Folders without a node in the drive's map are passed over.
    if (drive->m_NodeMap.Lookup(path, node) && node) {
      node->AddRefreshInfo(RT_CLEAR, node);
      drive->RefreshExplorer(path);
    }
  }
  m_sessionDropTime = kDropTimeNotSet;
  Legacy(u"NOTIFY", u"Session drop time is reset to min");
}

// The type comes from the path as received, before a cancel_shared replaces it: "/docs/" or an
// empty path makes a folder. Without a drive, nothing else is changed.
void NotifyInterface::PrepareNotifyData(NotifyData& record) {
  if (record.path.empty() || record.path.back() == u'/') record.resourceType = u"folder";
  CAccount* account = CAccountManager::GetInstance()->GetActiveAccount();
  CDrive* drive = account ? account->GetDrive() : nullptr;
  if (!drive) return;
  if (record.action != "cancel_shared" && record.action != "add_shared") return;
  // Only a user other than the owner gets the path of the shared root, looked up by folderId. An
  // unknown root leaves the received path.
  if (record.userIdNo == record.ownerId) return;
  if (record.action == "cancel_shared") {
    const CString path = drive->m_RootInfoMap.PathByRootId(ToCString(record.folderId));
    if (!path.IsEmpty()) record.path.assign(path.GetString(), path.GetLength());
  }
}
