// The tray home window of the main window: made hidden at start-up, hidden
// again with the tray view, brought forward with its modal prompt, its
// balloon list, the tray menu on a right click, the sync-status relay, and
// the reset of the tray's sync status.
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "NuExplorer/Dialogs/MainWindowMessages.h"
#include "NuExplorer/Dialogs/SyncStatusObserver.h"
#include "NuExplorer/Dialogs/Tray/KDClientHomeDlg.h"
#include "NuExplorer/Notify/OrbPopupManager.h"
#include "NuExplorer/Dialogs/Tray/TrayPopupMenu.h"
#include "NuExplorer/ExplorerManager/ExplorerManager.h"
#include "OrbCommon/ShellHelpers.h"
#include "controls/OrbTheme.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Window/Input.h"

// Defined where the window's class is complete, since deleting through an incomplete type would
// not run its destructor.
void CDevAvizeMainDlg::ClientHomeDeleter::operator()(CPCClientHomeDlg* home) const { delete home; }

// Does nothing once the member holds a window object. A failed creation frees the new object and
// leaves the member empty, and the other methods here take that as having no tray window.
void CDevAvizeMainDlg::CreateClientHomeDlg() {
  if (m_pClientHomeDlg) return;
  std::unique_ptr<CPCClientHomeDlg, ClientHomeDeleter> home(new CPCClientHomeDlg(this));
  if (!home->Create(CPCClientHomeDlg::kTemplateId, nullptr)) {
    OrbLogger(u"UI").Warn("The tray home window could not be made");
    return;
  }
  if (home->m_dlgSyncFailed.m_hWnd) home->m_dlgSyncFailed.ShowWindow(SW_HIDE);
  home->ShowWindow(SW_HIDE);
  m_bTrayHidden = 1;
  CExplorerManager::GetInstance().SetClientHomeWindow(home->m_hWnd);
  // The member is set only now. Create has already run the window's OnInitDialog, whose call to
  // SyncStatusReset found the member empty and so skipped the list. The menu is refreshed after
  // this, as TrayMenuModel gives an empty menu until the member is set.
  m_pClientHomeDlg = std::move(home);
  m_trayIcon.RefreshMenu();
}

// Ends the window but keeps its object in the member. HasTrayHomeWindow therefore tests the handle
// as well as the pointer, and a later CreateClientHomeDlg returns at once.
void CDevAvizeMainDlg::DestroyClientHomeDlg() {
  if (!m_pClientHomeDlg) return;
  // Clears the registered handle only if it is still this window's, so that another window's
  // registration survives.
  if (CExplorerManager::GetInstance().ClientHomeWindow() == m_pClientHomeDlg->m_hWnd)
    CExplorerManager::GetInstance().SetClientHomeWindow(nullptr);
  // The balloons are windows of this thread.
  m_pClientHomeDlg->m_pBalloons.reset();
  if (m_pClientHomeDlg->m_hWnd) m_pClientHomeDlg->DestroyWindow();
  m_trayIcon.RefreshMenu();  // no commands to a window that is gone
}

void CDevAvizeMainDlg::ShowBalloonPopup(const CString& text, const CString& secondText, int kind, int interval) {
  if (!m_pClientHomeDlg) return;
  std::unique_ptr<COrbPopupManager>& balloons = m_pClientHomeDlg->m_pBalloons;
  // The manager is made for the first balloon and keeps the scale of that moment until it is
  // reset.
  if (!balloons) balloons = std::make_unique<COrbPopupManager>(GetThemeInfo().m_fDpiScale);
  balloons->ShowPopup(text, secondText, kind, interval);
}

void CDevAvizeMainDlg::ShowTrayMenu() {
  // The usage event of the click is the tray notification's.
  POINT cursor{};
  GetCursorPos(&cursor);
  if (!m_pClientHomeDlg || !m_pClientHomeDlg->m_hWnd) return;
  CTrayPopupMenu menu(m_pClientHomeDlg.get(), &cursor);
  menu.Show();
}

// Builds the same menu as ShowTrayMenu without showing it, hence the null cursor. An empty model
// stands for no menu.
Platform::Tray::MenuModel CDevAvizeMainDlg::TrayMenuModel() {
  // As the right click's menu: none while a modal window is shown.
  if (!HasTrayHomeWindow() || m_bBlockAllWindows.load()) return {};
  CTrayPopupMenu menu(m_pClientHomeDlg.get(), nullptr);
  if (!menu.Build()) return {};
  return menu.Model();
}

bool CDevAvizeMainDlg::HasTrayHomeWindow() { return m_pClientHomeDlg && m_pClientHomeDlg->m_hWnd; }

void CDevAvizeMainDlg::HideTrayView() {
  // Set before the check, so the state is right even when there is no window to hide.
  m_bTrayHidden = 1;
  if (!HasTrayHomeWindow()) return;
  m_pClientHomeDlg->ShowWindow(SW_HIDE);
  if (m_pClientHomeDlg->m_dlgSyncFailed.m_hWnd) m_pClientHomeDlg->m_dlgSyncFailed.ShowWindow(SW_HIDE);
}

void CDevAvizeMainDlg::BringModalPromptForward() {
  if (!HasTrayHomeWindow() || m_pClientHomeDlg->m_nModalCount <= 0) return;
  OrbCommon::ForceForegroundWindow(m_pClientHomeDlg->m_hWnd);
  RestoreAllModalDlg();
}

// The callback captures nothing and calls a static method, so it does not depend on this window's
// lifetime. The element's key is the pair of account id and path; its value is the status.
std::shared_ptr<SyncStatusObserver> CDevAvizeMainDlg::MakeSyncStatusObserver() {
  return std::make_shared<SyncStatusObserver>(
      [](OrbDataStructure::ObserverAction action, const SyncStatusObserver::Element& element) {
        CPCClientHomeDlg::RelaySyncStatus(static_cast<int>(action), element.first.first,
                                          element.first.second.native(), element.second);
      });
}

// Runs at sign-out and also while the tray window is being made, so every control's handle is
// tested before use.
void CDevAvizeMainDlg::SyncStatusReset() {
  OrbLogger(u"UI").Info("Reset folder sync status");
  m_bSyncPaused.store(0);
  if (CPCClientHomeDlg* home = m_pClientHomeDlg.get()) {
    CTraySyncListCtrl& list = home->m_listSync;
    list.ResetList();
    for (CWnd* button : {static_cast<CWnd*>(&list.m_btnFailCount), static_cast<CWnd*>(&list.m_btnResume),
                         static_cast<CWnd*>(&list.m_btnPause)})
      if (button->m_hWnd) button->ShowWindow(SW_HIDE);
    // The flag goes together with the timer: it is cleared only where the timer is killed, so a
    // second reset does not kill it again.
    if (list.m_footerSpinner.m_hWnd && list.m_bFooterSpinnerTimerOn) {
      list.m_footerSpinner.KillTimer(COrbAnimateStatic::kFrameTimer);
      list.m_bFooterSpinnerTimerOn = false;
    }
    if (list.m_footerSpinner.m_hWnd) list.m_footerSpinner.ShowWindow(SW_HIDE);
  }
  // Posted rather than sent, so the tray is refreshed after this reset has finished.
  if (m_hWnd) PostMessage(WM_NCM_REFRESH_TRAY, 0, 0);
}

void CDevAvizeMainDlg::OpenErrorReportDialog() { OrbLogger(u"UI").Info("Open Log Transfer Window"); }

void CDevAvizeMainDlg::ShowTrayToast(const CString&, int) {}
