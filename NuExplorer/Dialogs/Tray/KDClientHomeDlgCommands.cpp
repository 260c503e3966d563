// The commands of the tray menu and of the home window's shortcut buttons:
// the policy check where asked, the usage event, the log line, then the
// main window, the user-interface program or the shell.
#include "controls/OrbTheme.h"
#include "NuCommon/KelmoDriveServerMode.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/ConditionalAccessPolicy.h"
#include "NuExplorer/Accounts/UIProgramBridge.h"
#include "NuExplorer/Accounts/UserServiceInfo.h"
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "NuExplorer/Dialogs/MainWindowMessages.h"
#include "NuExplorer/Dialogs/Tray/KDClientHomeDlg.h"
#include "NuExplorer/KelmoDriveAccount/KelmoDriveAccount.h"
#include "NuExplorer/KelmoDriveAccount/KelmoDriveLoginController.h"
#include "NuExplorer/Logging/OrbLOGManager.h"
#include "OrbLog/OrbLog.h"

namespace {

// The sign-out and sign-in messages are posted to the main window, so the command handler returns
// before the main window begins the work.
constexpr UINT kLogoutMessage = WM_NCM_LOGOUT;
constexpr UINT kStartSignInMessage = WM_NCM_START_LOGIN;

// The menu handlers that ask this do so as their first step, so a refused command leaves no usage
// event or log line from them and reaches neither the main window nor the user-interface program.
bool Allowed() { return CConditionalAccessPolicy::CanAccessService(false, true, false); }

void Usage(const char* screen, const char* category, const char* action) {
  COrbLOGManager::GetInstance().SubmitEvent(screen, category, action);
}

void ShowSettings(const char* tab) {
  // Without a bridge the request is dropped silently; the caller's usage event has already been
  // recorded by then.
  if (UIProgramBridge* bridge = UIProgram::Bridge()) bridge->ShowSettingDlg(tab);
}

const NuUtility::KelmoDriveServerMode& ServerMode() { return NuUtility::KelmoDriveServerMode::GetInstance(); }

}  // namespace

void CPCClientHomeDlg::OnNewMenuTestItem(UINT id) {
  // The developer tools are the main window's commands of the same ids.
  if (m_pMainDlg && m_pMainDlg->m_hWnd) m_pMainDlg->SendMessage(WM_COMMAND, id, 0);
}

void CPCClientHomeDlg::OnNewMenuSyncStop() {
  if (!Allowed()) return;
  Usage("menu", "menulist", "pausesync");
  OrbLogger(u"UI").Warn("Pause folder sync");
  if (m_pMainDlg) m_pMainDlg->SyncStop();
}

void CPCClientHomeDlg::OnNewMenuSyncRestart() {
  if (!Allowed()) return;
  Usage("menu", "menulist", "restartsync");
  OrbLogger(u"UI").Warn("Resume folder sync");
  if (m_pMainDlg) m_pMainDlg->SyncRestart();
}

void CPCClientHomeDlg::OnNewMenuSetting() {
  if (!Allowed()) return;
  Usage("menu", "menulist", "settings");
  // With no active account the dialog opens on the same tab that OnNewMenuVersion asks for,
  // otherwise on the basic tab.
  ShowSettings(CAccountManager::GetInstance()->GetActiveAccount() ? "TabBasic" : "TabInfo");
}

void CPCClientHomeDlg::OnNewMenuSyncSetting() {
  if (!Allowed()) return;
  Usage("menu", "menulist", "syncsettings");
  ShowSettings("TabSync");
}

void CPCClientHomeDlg::OnNewMenuNotice() {
  if (!Allowed()) return;
  if (UIProgramBridge* bridge = UIProgram::Bridge()) bridge->OpenNoticeList();
}

// Help asks no policy, so it stays usable while the guarded handlers here turn back;
// OnNewMenuErrorReport works the same way.
void CPCClientHomeDlg::OnNewMenuHelp() {
  Usage("menu", "menulist", "help");
  if (m_pMainDlg)
    m_pMainDlg->OpenURLWithCookie_IfExists(NuUtility::KelmoDriveServerMode::GetHelpSiteUrl(GetThemeInfo().GetLanguage()));
}

void CPCClientHomeDlg::OnNewMenuErrorReport() {
  if (m_pMainDlg) m_pMainDlg->OpenErrorReportDialog();
}

void CPCClientHomeDlg::OnNewMenuVersion() {
  if (!Allowed()) return;
  Usage("menu", "menulist", "version");
  ShowSettings("TabInfo");
}

void CPCClientHomeDlg::OnNewMenuOpenExplorer() {
  if (!Allowed()) return;
  if (m_pMainDlg) m_pMainDlg->OpenExplorer(CString());
}

// Serves both the menu entry and the web button, so a change of target reaches both. An account
// that uses a private folder lands on the root page, another one on the share root page.
void CPCClientHomeDlg::OpenDriveWebPage() {
  const CString address =
      UserServiceInfo::GetInstance().UsePrivateFolder() ? ServerMode().GetRootLandingUrl() : ServerMode().GetShareRootPageUrl();
  if (m_pMainDlg) m_pMainDlg->OpenURLWithCookie_IfExists(address);
}

void CPCClientHomeDlg::OnNewMenuGoToWeb() {
  if (!Allowed()) return;
  OpenDriveWebPage();
}

void CPCClientHomeDlg::OnNewMenuLogout() {
  OrbLogger(u"UI").Warn("User clicked Logout");
  Usage("menu", "menulist", "logout");
  // The stored sign-in data is cleared before the logout message is posted, so the main window
  // handles that message with the data already gone. A missing account skips only the clearing;
  // the logout is still posted.
  if (CKelmoDriveAccount* account = KelmoDriveLoginController::GetInstance().GetAccount()) account->ClearSignInData();
  if (m_pMainDlg && m_pMainDlg->m_hWnd) m_pMainDlg->PostMessage(kLogoutMessage, 0, 0);
}

void CPCClientHomeDlg::OnNewMenuLogin() {
  Usage("menu", "menulist", "login");
  if (!m_pMainDlg) return;
  // The dialogs are closed directly, while sign-in is only posted: the close call has returned
  // before the main window can take the sign-in message from its queue. Keep this order so that
  // sign-in starts after the old dialogs were told to close.
  m_pMainDlg->CloseAllDlg();
  if (m_pMainDlg->m_hWnd) m_pMainDlg->PostMessage(kStartSignInMessage, 0, 0);
}

void CPCClientHomeDlg::OnNewMenuTerminate() {
  OrbLogger(u"UI").Warn("User clicked Quit from TrayMenu");
  Usage("menu", "menulist", "quit");
  if (m_pMainDlg) m_pMainDlg->OnExit(false);
}

void CPCClientHomeDlg::OnOpenFolderButton() {
  // The event is recorded ahead of the policy check, so a refused click on this button is counted
  // too, unlike a refused menu command.
  Usage("tray", "tabmenu", "openexp");
  if (!Allowed()) return;
  if (m_pMainDlg) m_pMainDlg->OpenExplorer(CString());
}

void CPCClientHomeDlg::OnWebButton() { OpenDriveWebPage(); }

void CPCClientHomeDlg::OnTrashButton() {
  if (m_pMainDlg) m_pMainDlg->OpenURLWithCookie_IfExists(ServerMode().GetTrashLandingUrl());
}
