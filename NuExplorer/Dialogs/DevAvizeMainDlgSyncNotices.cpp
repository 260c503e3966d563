// The push session's notifications for the sync engine: the drive dispatch
// hands each record to the main window in place, which gives it to its
// engine. Runs on the notification queue's worker.
#include <mutex>
#include <shared_mutex>

#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "NuExplorer/Notify/DriveNotifyDispatch.h"
#include "NuExplorer/Notify/NotifyData.h"
#include "NuExplorer/Notify/SyncServerNotice.h"
#include "NuExplorer/Sync/FolderSyncManager.h"
#include "NuExplorer/Sync/SyncLog.h"

namespace {

// The window whose engine takes the records. A record being handed over
// keeps the window (and its engine) from going until the engine has taken
// it; the engine's intake only copies it.
std::shared_mutex g_intakeLock;
CDevAvizeMainDlg* g_intakeWindow = nullptr;

}  // namespace

void CDevAvizeMainDlg::StartSyncNotices() {
  {
    std::unique_lock lock(g_intakeLock);
    g_intakeWindow = this;
  }
  SetNotifySyncHandOff([](const NotifyData& record) {
    std::shared_lock lock(g_intakeLock);
    if (g_intakeWindow) g_intakeWindow->DoSync(record);
  });
}

void CDevAvizeMainDlg::StopSyncNotices() {
  std::unique_lock lock(g_intakeLock);
  if (g_intakeWindow != this) return;
  g_intakeWindow = nullptr;
  SetNotifySyncHandOff(nullptr);
}

void CDevAvizeMainDlg::DoSync(const NotifyData& record) {
  SyncLogger().Info("Received a notify data({},{}): {}[Size: {}, LastWriteTime: {}, ClientType: {}]",
                    record.GetClientPath(record.folderId, record.sourcePath),
                    record.GetClientPath(record.folderId, record.path), record.action, record.auxNumber2,
                    record.auxText, record.clientKey);
  if (FolderSyncManager* engine = m_pFolderSyncManager.get()) engine->ApplyNotifyData(ServerNoticeOf(record));
}
