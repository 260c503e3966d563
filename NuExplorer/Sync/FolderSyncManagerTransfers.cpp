// The running transfers of the pairs, their abort, and the stop of a pair
// whose storage is full.
#include "NuExplorer/Sync/FolderSyncManager.h"

#include <algorithm>

#include "NuExplorer/ServerManager/AsyncTransfer.h"
#include "NuExplorer/ThreadPool/SharedThreadPool.h"
#include "NuExplorer/Sync/LastSyncError.h"
#include "OrbNetwork/Session.h"
#include "Platform/Sync/Wait.h"

namespace {

// The server's number for a storage that is full (EXCEED_CAPACITY).
constexpr std::int64_t kExceedCapacity = 4005;

// Letter case is the one difference ignored; otherwise the native texts must be equal.
bool SameRecord(const WinPath& a, const WinPath& b) { return EqualsNoCase(a.native(), b.native()); }

// Told to stop: the user's stop flag, then the close of its connection;
// the HTTP engine then completes the transfer.
void StopAndWait(SAsyncTransfer* transfer) {
  transfer->state = 1;
  if (transfer->session) transfer->session->RequestClose();
  // The wait has no time limit, so m_transferMutex must not be held here: other adds, removes and
  // aborts would be stuck until this transfer ends.
  WaitForSingleObject(transfer->result.m_hCompletionEvent, INFINITE);
}

}  // namespace

// Files the transfer under the base folder of the pair that contains localPath, the key
// AbortPairTransfers looks up. Returns false and records nothing when no pair contains the path.
// The record keeps the bare pointer, so the transfer must outlive it.
bool FolderSyncManager::AddRunningTransfer(const std::string& accountId, const WinPath& localPath,
                                           const WinPath& serverPath, SAsyncTransfer* transfer) {
  WinPath localBase;
  {
    std::lock_guard lock(m_handlers.Mutex());
    auto it = m_handlers.FindContainingLocal(accountId, localPath);
    if (it == m_handlers.End()) return false;
    // Copied while the handler lock is held, since the iterator cannot be relied on afterwards.
    // The two mutexes are taken one after the other, not nested.
    localBase = it->LocalBasePath();
  }
  std::lock_guard lock(m_transferMutex);
  m_runningTransfers[{accountId, localBase}].push_back({transfer, serverPath, localPath});
  return true;
}

bool FolderSyncManager::RemoveRunningTransfer(const WinPath& localPath, const WinPath& serverPath) {
  const auto matches = [&](const TransferRecord& r) {
    return SameRecord(r.localPath, localPath) && SameRecord(r.serverPath, serverPath);
  };
  std::unique_lock lock(m_transferMutex);
  // No account is passed, so the lists of all accounts and pairs are searched.
  for (auto& [key, records] : m_runningTransfers) std::erase_if(records, matches);
  // An abort that took the record out may still be using it.
  m_transferReleased.wait(lock, [&] { return std::none_of(m_aborting.begin(), m_aborting.end(), matches); });
  return false;
}

void FolderSyncManager::AbortTaken(std::vector<TransferRecord> taken) {
  if (taken.empty()) return;
  {
    std::lock_guard lock(m_transferMutex);
    // From here until its erase below, a record makes RemoveRunningTransfer wait for the same two
    // paths.
    m_aborting.insert(m_aborting.end(), taken.begin(), taken.end());
  }
  // Growth counts too: WaitForTransferAborts may be waiting for this number to be reached.
  m_transferReleased.notify_all();
  // In list order, no lock held while a transfer ends; each record is let
  // go as soon as it has ended.
  for (const TransferRecord& record : taken) {
    StopAndWait(record.transfer);
    {
      std::lock_guard lock(m_transferMutex);
      // Searched afresh by pointer: other aborts may have changed the list while the lock was
      // free, and two records can share the same paths.
      auto it = std::find_if(m_aborting.begin(), m_aborting.end(),
                             [&](const TransferRecord& r) { return r.transfer == record.transfer; });
      if (it != m_aborting.end()) m_aborting.erase(it);
    }
    m_transferReleased.notify_all();
  }
}

// Waits for exactly inProgress aborts, not for at most that many: with two running, a call with 1
// returns true once one has ended. Returns false when the count still differs at the timeout.
bool FolderSyncManager::WaitForTransferAborts(std::size_t inProgress, std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_transferMutex);
  return m_transferReleased.wait_for(lock, timeout, [&] { return m_aborting.size() == inProgress; });
}

void FolderSyncManager::AbortRunningTransfers(const std::string& accountId) {
  std::vector<TransferRecord> taken;
  {
    std::lock_guard lock(m_transferMutex);
    for (auto it = m_runningTransfers.begin(); it != m_runningTransfers.end();) {
      if (it->first.first != accountId) {
        ++it;
        continue;
      }
      taken.insert(taken.end(), it->second.begin(), it->second.end());
      it = m_runningTransfers.erase(it);
    }
  }
  AbortTaken(std::move(taken));
}

void FolderSyncManager::AbortPairTransfers(const std::string& accountId, const WinPath& localBase) {
  std::vector<TransferRecord> taken;
  {
    std::lock_guard lock(m_transferMutex);
    auto it = m_runningTransfers.find({accountId, localBase});
    if (it == m_runningTransfers.end()) return;
    taken = std::move(it->second);
    m_runningTransfers.erase(it);
  }
  AbortTaken(std::move(taken));
}

// Takes the first match from each pair of the account, so a server path found in several pairs is
// stopped in all of them.
void FolderSyncManager::AbortRunningTransfer(const std::string& accountId, const WinPath& serverPath) {
  std::vector<TransferRecord> taken;
  {
    std::lock_guard lock(m_transferMutex);
    for (auto& [key, records] : m_runningTransfers) {
      if (key.first != accountId) continue;
      auto it = std::find_if(records.begin(), records.end(),
                             [&](const TransferRecord& r) { return SameRecord(r.serverPath, serverPath); });
      if (it == records.end()) continue;
      taken.push_back(*it);
      records.erase(it);
    }
  }
  AbortTaken(std::move(taken));
}

void FolderSyncManager::AlertIfDataCapacityExceeded(const WinPath& localBase, const WinPath& serverBase) {
  const LastSyncError& error = GetLastSyncError();
  if (error.type != SyncFailType::Server || error.code != kExceedCapacity ||
      error.message != u"Data capacity exceeds limit.")
    return;
  // The task captures the shared link and not this, so it can still run after the manager is gone;
  // host->host is tested under the link's mutex.
  std::shared_ptr<HostLink> host = m_hostLink;
  GetSharedThreadPool().Submit([host, localBase, serverBase] {
    std::lock_guard lock(host->mutex);
    if (host->host) host->host->StopFolderSync(localBase, serverBase, u"alert_capacity_exceed");
  });
}
