// What the accounts ask of the main window: its job queue, the sync pause;
// the program shows no toasts and runs no update notices, so those requests
// find nothing to do. The sync folders are DevAvizeMainDlgSyncFolders.cpp.
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"

bool CDevAvizeMainDlg::AddMainJob(std::function<void()> job) { return m_jobQueue.Add(std::move(job)); }

void CDevAvizeMainDlg::WaitMainJobQueueIdle() { m_jobQueue.WaitIdle(); }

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
