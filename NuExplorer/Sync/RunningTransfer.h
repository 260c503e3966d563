// One background transfer of the processor or a transaction: registered in
// the owner's running-transfer list for its life, so that it can be stopped;
// freed only after the list has let go of it.
#pragma once

#include <string>

#include "NuExplorer/ServerManager/AsyncTransfer.h"
#include "NuExplorer/Sync/SyncFolderOwner.h"
#include "Platform/Sync/Wait.h"

class RunningTransfer {
 public:
  RunningTransfer(SyncFolderOwner* owner, const std::string& accountId, OrbFileSystem::WinPath localPath,
                  OrbFileSystem::WinPath serverPath, SAsyncTransfer* transfer)
      : m_owner(owner), m_local(std::move(localPath)), m_server(std::move(serverPath)), m_transfer(transfer) {
    if (m_owner) m_owner->AddRunningTransfer(accountId, m_local, m_server, m_transfer);
  }
  ~RunningTransfer() {
    if (m_owner) m_owner->RemoveRunningTransfer(m_local, m_server);
    ReleaseAsyncTransfer(m_transfer);
  }
  RunningTransfer(const RunningTransfer&) = delete;
  RunningTransfer& operator=(const RunningTransfer&) = delete;

  // Until the HTTP engine completes it, times it out or it is aborted; no
  // lock is held meanwhile. The thread works for the engine meanwhile, so
  // that the response wakes it directly.
  OrbNetwork::CHTTPSessionResult& Wait() {
    m_transfer->result.WaitForCompletion(INFINITE);
    return m_transfer->result;
  }
  bool StoppedByUser() const { return m_transfer->state == 1; }

 private:
  SyncFolderOwner* m_owner;
  OrbFileSystem::WinPath m_local, m_server;
  SAsyncTransfer* m_transfer;
};
