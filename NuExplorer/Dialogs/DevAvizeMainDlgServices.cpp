// What the accounts ask of the main window: its job queue, the sync pause;
// the program keeps no sync folders, shows no toasts and runs no update
// notices, so those requests find nothing to do.
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"

bool CDevAvizeMainDlg::AddMainJob(std::function<void()> job) { return m_jobQueue.Add(std::move(job)); }

void CDevAvizeMainDlg::WaitMainJobQueueIdle() { m_jobQueue.WaitIdle(); }

bool CDevAvizeMainDlg::AttachSyncFoldersAsync(CAccount*) { return m_jobQueue.IsEnabled(); }

void CDevAvizeMainDlg::DetachSyncFolders(CAccount*) {}

void CDevAvizeMainDlg::ReleaseSyncDatabases(CAccount*) {}

bool CDevAvizeMainDlg::OfferSyncMigration(const CAccountData&) { return false; }

bool CDevAvizeMainDlg::IsSyncPaused() { return m_bSyncPaused != 0; }

void CDevAvizeMainDlg::SyncStop() {
  m_bSyncPaused = 1;
  OnSyncStatusChanged();
}

void CDevAvizeMainDlg::SyncRestart() {
  m_bSyncPaused = 0;
  OnSyncStatusChanged();
}

bool CDevAvizeMainDlg::ToastsSupported() { return false; }

void CDevAvizeMainDlg::ClearToasts() {}

void CDevAvizeMainDlg::StartUpdateNoticeWork() {}
