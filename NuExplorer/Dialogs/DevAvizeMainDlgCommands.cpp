// The tray's and the user-interface program's commands on the main window:
// a folder opened in the file manager, web pages with the sign-in cookie,
// the menu forms of pausing and resuming sync and the sync-failure list.
#include <memory>
#include <thread>

#include "NuCommon/DefaultBrowser.h"
#include "NuCommon/ServerModeInfo.h"
#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/UIProgramBridge.h"
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "NuExplorer/Dialogs/MainWindowMessages.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/Logging/OrbLOGManager.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/ScopeTimer.h"
#include "OrbFileSystem/WinPath.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Shell/ShellExecute.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/FileSystem.h"

namespace {

// Carries out tray and user-interface commands on the main window, mostly for the active account.
// Folder commands and the balloon's path message meet in OpenExplorer, which resolves the path to
// an existing folder before the shell sees it. Web pages go through the drive's server manager so
// that the sign-in cookie goes along. Pausing and resuming sync set a shared flag, refresh the
// tray and then detach or attach the account's sync folders. Code that uses the drive takes a
// CDriveHold first and checks it, as the account may have no drive.
void LegacyGlobal(const char16_t* format, const char16_t* function, const char16_t* text = nullptr) {
  if (!OrbCommon::g_logOutputFlags.load()) return;
  if (text)
    OrbCommon::WriteLog(u"Global", format, function, text);
  else
    OrbCommon::WriteLog(u"Global", format, function);
}

// The active account's drive root ("W:\"), empty without one.
CString ActiveDriveRoot() {
  CAccount* active = CAccountManager::GetInstance()->GetActiveAccount();
  if (!active) return CString();
  CDriveHold drive(active);
  // The stored letter already has its colon, so "W:" becomes "W:\". An empty letter yields an
  // empty root, which callers read as no drive.
  if (!drive || drive->m_strDriveLetter.IsEmpty()) return CString();
  return drive->m_strDriveLetter + u"\\";
}

}  // namespace

void CDevAvizeMainDlg::OpenExplorer(CString path) {
  if (path.IsEmpty()) {
    path = ActiveDriveRoot();
    if (path.IsEmpty()) return;
  }
  LegacyGlobal(u"%s: ENTER(sOpenPath=%s) ", u"CDevAvizeMainDlg::OpenExplorer", path.GetString());
  DWORD attributes = GetFileAttributesW(path.GetString());
  // A file opens its folder: the file itself is never opened or started.
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    // For "W:\docs\a.txt" the path becomes "W:\docs", and the attributes are read again because
    // the old ones describe the file.
    path = CString(OrbFileSystem::WinPath(std::u16string(path.View())).parent_path().native().c_str());
    attributes = path.IsEmpty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path.GetString());
  }
  // A path that does not exist, or still is no folder, opens nothing.
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
  ShellExecuteW(m_hWnd, u"open", path.GetString(), nullptr, nullptr, SW_SHOWNORMAL);
  const CString root = ActiveDriveRoot();
  // The refresh is only for the root itself, compared as text: "W:\" matches, "W:\docs" does not.
  if (!root.IsEmpty() && path == root) {
    // The thread holds the drive: the account's deletion waits for it.
    CAccount* active = CAccountManager::GetInstance()->GetActiveAccount();
    CDriveHold drive(active);
    if (drive) {
      // Raised before the thread starts, so it counts refreshes launched, not refreshes completed.
      ++m_nExplorerRefreshes;
      std::thread([active, drive = std::move(drive)]() mutable { OpenExplorerThreadProc(active, std::move(drive)); })
          .detach();
    }
  }
  LegacyGlobal(u"%s: LEAVE ", u"CDevAvizeMainDlg::OpenExplorer");
}

DWORD CDevAvizeMainDlg::OpenExplorerThreadProc(CAccount* account, CDriveHold drive) {
  // The account may have been logged out or the drive unmounted since the thread was launched, so
  // both are checked again before the refresh.
  if (CAccountManager::GetInstance()->GetActiveAccount() == account && drive && drive->m_bMounted.load())
    drive->RefreshExplorer(u"\\");
  else
    OrbLogger(u"UI").Info("The connection was lost within 3 seconds.");
  return 0;
}

// Tries the active drive's server manager first and returns once the page is handed to it. Without
// an account, a drive or a manager of that type, the default browser gets the bare address as its
// parameter, without the cookie.
void CDevAvizeMainDlg::OpenURLWithCookie_IfExists(CString address) {
  if (CAccount* active = CAccountManager::GetInstance()->GetActiveAccount()) {
    CDriveHold drive(active);
    if (drive) {
      if (auto* server = dynamic_cast<KelmoDriveServerManager*>(drive->m_pServerManager)) {
        server->OpenWebPageWithCookie(address, {});
        return;
      }
    }
  }
  const CString browser = NuUtility::GetDefaultBrowserPath();
  const HINSTANCE result =
      ShellExecuteW(m_hWnd, u"open", browser.GetString(), address.GetString(), nullptr, SW_SHOWNORMAL);
  // ShellExecuteW reports success with a value above 32; the returned HINSTANCE is no real handle
  // and needs no release.
  if (reinterpret_cast<INT_PTR>(result) <= 32)
    OrbLogger(u"CommandExecute").Error("Open {}, parameter: {} failed with error: {}", browser.View(), address.View(),
                                       GetLastError());
}

// Returns an empty address for an unknown command or when no provider is set; OnMenuStoragePage
// then does nothing.
CString CDevAvizeMainDlg::StoragePageUrl(int command) {
  NuUtility::QuilletServerApiInterface* pages = CServerModeInfo::GetInstance().provider.get();
  if (!pages) return CString();
  switch (command) {
    case 205: return pages->GetSharedPageUrl();
    case 207: return pages->GetMyPageUrl();
    case 208: return pages->GetRecycleBinPageUrl();
    default: return CString();
  }
}

void CDevAvizeMainDlg::OnMenuStoragePage(UINT command) {
  const CString address = StoragePageUrl(static_cast<int>(command));
  if (!address.IsEmpty()) OpenURLWithCookie_IfExists(address);
}

void CDevAvizeMainDlg::OnMenuDriveRoot() {
  const CString root = ActiveDriveRoot();
  if (!root.IsEmpty()) OpenExplorer(root);
}

void CDevAvizeMainDlg::OnNewMenuSyncState() {
  OrbLogger(u"UI").Info("Folder sync status");
  OnNewMenuSyncFailList();
}

void CDevAvizeMainDlg::OnNewMenuSyncStop() {
  OrbLogger(u"UI").Warn("Pause folder sync");
  // The flag changes even when nobody is signed in, so the pause does not depend on an account.
  m_bSyncPaused = 1;
  PostMessage(WM_NCM_REFRESH_TRAY, 0, 0);
  if (CAccount* active = CAccountManager::GetInstance()->GetActiveAccount()) {
    // Queued jobs finish before the folders are detached, so none of them is still at work on a
    // folder being taken away.
    m_jobQueue.WaitIdle();
    DetachSyncFolders(active);
  }
}

void CDevAvizeMainDlg::OnNewMenuSyncRestart() {
  OrbLogger(u"UI").Warn("Resume folder sync");
  // Cleared before the attach starts, since that work runs asynchronously and should not begin
  // under a pause.
  m_bSyncPaused = 0;
  PostMessage(WM_NCM_REFRESH_TRAY, 0, 0);
  if (CAccount* active = CAccountManager::GetInstance()->GetActiveAccount()) AttachSyncFoldersAsync(active);
}

void CDevAvizeMainDlg::OnNewMenuSyncFailList() {
  // The event is submitted before the account check, so clicks without a signed-in account are
  // recorded too, though no window opens for them.
  COrbLOGManager::GetInstance().SubmitEvent("tray", "sync", "syncfailed");
  OrbLogger(u"UI").Info("View SyncFailed clicked");
  if (!CAccountManager::GetInstance()->GetActiveAccount()) return;
  if (UIProgramBridge* bridge = UIProgram::Bridge()) bridge->ShowWindow("SyncErrorWindow", true);
}

// ---- balloon clicks -------------------------------------------------------

LRESULT CDevAvizeMainDlg::OnOpenExplorerMessage(WPARAM, LPARAM lParam) {
  // Takes ownership of the posted string, which is freed on return; the sender must allocate it
  // with new and leave it alone afterwards.
  std::unique_ptr<CString> path(reinterpret_cast<CString*>(lParam));
  if (path) OpenExplorer(*path);
  return 0;
}

LRESULT CDevAvizeMainDlg::OnOpenWebPageMessage(WPARAM, LPARAM lParam) {
  std::unique_ptr<CString> address(reinterpret_cast<CString*>(lParam));
  if (!address) return 0;
  // Unlike OpenURLWithCookie_IfExists, this has no browser fallback: without a signed-in drive of
  // the right type the address is dropped.
  if (CAccount* active = CAccountManager::GetInstance()->GetActiveAccount()) {
    CDriveHold drive(active);
    if (drive)
      if (auto* server = dynamic_cast<KelmoDriveServerManager*>(drive->m_pServerManager))
        server->OpenWebPageWithCookie(*address, {});
  }
  return 0;
}

LRESULT CDevAvizeMainDlg::OnJointCertificateExtend(WPARAM, LPARAM) {
  OrbCommon::CScopeTimer timer(u"UI", u"CDevAvizeMainDlg::OnJointCertificateExtend");
  return 0;
}

LRESULT CDevAvizeMainDlg::OpenVersionDialog(WPARAM, LPARAM) {
  OrbLogger(u"UI").Info("Open Version Information Window");
  return 0;
}
