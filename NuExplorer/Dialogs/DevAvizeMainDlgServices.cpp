// What the accounts ask of the main window: its job queue, the sync pause
// and resume (each a job of its generation on the main job queue);
// the program shows no toasts and runs no update notices, so those requests
// find nothing to do. The sync folders are DevAvizeMainDlgSyncFolders.cpp.
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"

#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/SyncAccountId.h"
#include "NuExplorer/Dialogs/MainWindowMessages.h"
#include "NuExplorer/KelmoDriveNotice/KelmoDriveNoticeManager.h"
#include "NuExplorer/KelmoDriveToast/KelmoDriveToastNotifier.h"
#include "NuExplorer/Sync/FolderSyncManager.h"
#include "NuExplorer/Sync/SyncLog.h"
#include "NuExplorer/ThreadPool/SharedThreadPool.h"
#include "NuExplorer/ThreadPool/ThreadPool.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Toast/WinToast.h"

bool CDevAvizeMainDlg::AddMainJob(std::function<void()> job) { return m_jobQueue.Add(std::move(job)); }

void CDevAvizeMainDlg::WaitMainJobQueueIdle() { m_jobQueue.WaitIdle(); }

bool CDevAvizeMainDlg::IsSyncPaused() { return m_bSyncPaused != 0; }

void CDevAvizeMainDlg::SyncStop() {
  m_bSyncPaused = 1;
  const std::uint64_t generation = m_nSyncGeneration.fetch_add(1) + 1;
  PostMessage(WM_NCM_REFRESH_TRAY, 0, 0);
  if (CAccount* active = CAccountManager::GetInstance()->GetActiveAccount())
    m_jobQueue.Add([this, active, generation] { RunSyncStopJob(active, generation); });
}

void CDevAvizeMainDlg::SyncRestart() {
  m_bSyncPaused = 0;
  const std::uint64_t generation = m_nSyncGeneration.fetch_add(1) + 1;
  PostMessage(WM_NCM_REFRESH_TRAY, 0, 0);
  if (CAccount* active = CAccountManager::GetInstance()->GetActiveAccount())
    m_jobQueue.Add([this, active, generation] { RunSyncRestartJob(active, generation); });
}

void CDevAvizeMainDlg::RunSyncStopJob(CAccount* account, std::uint64_t generation) {
  const std::uint64_t current = m_nSyncGeneration.load();
  if (current != generation) {
    SyncLogger().Info("Skipping stale SyncStop (generation {} vs {})", generation, current);
    return;
  }
  // A logout drains this queue before the account goes.
  if (account) DetachSyncFolders(account);
}

void CDevAvizeMainDlg::RunSyncRestartJob(CAccount* account, std::uint64_t generation) {
  const std::uint64_t current = m_nSyncGeneration.load();
  if (current != generation) {
    SyncLogger().Info("Skipping stale SyncRestart (generation {} vs {})", generation, current);
    return;
  }
  if (!account) {
    SyncLogger().Warn("account is null");
    return;
  }
  if (FolderSyncManager* engine = m_pFolderSyncManager.get())
    engine->RemoveUsingID(SyncAccountId(account->m_AccountData));
  AttachSyncFolders(account);
}

bool CDevAvizeMainDlg::ToastsSupported() { return WinToastLib::WinToast::isCompatible(); }

void CDevAvizeMainDlg::ClearToasts() { KelmoDriveToastNotifier::GetInstance().Clear(); }

void CDevAvizeMainDlg::StartUpdateNoticeWork() {
  KelmoDriveNoticeManager* notices = KelmoDriveNoticeManager::Existing();
  if (!notices) return;
  notices->CheckNewestGeneralNotice(false);
  GetSharedThreadPool().Submit([notices] { notices->CheckVersionUpdateWithTimeout(REQUEST_AFTER_LOGIN, {}, {}); });
  notices->StartMqtt();
}
