// The main window as the host of the program's dialogs: their icon, the
// registry of modal dialogs, closing every dialog, and the hosted dialogs'
// end (2128).
#include <string_view>
#include <vector>

#include "controls/OrbDialog.h"
#include "NuExplorer/Accounts/UIProgramBridge.h"
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "NuExplorer/KelmoDriveAccount/KelmoDriveLoginController.h"
#include "OrbCommon/LockObject.h"
#include "OrbCommon/ScopeTimer.h"
#include "Platform/Dialog/Resources.h"
#include "Platform/Gdi/Icons.h"
#include "Platform/Sync/ThreadId.h"
#include "Platform/Window.h"
#include "Platform/Window/WindowPos.h"
#include "loginsdk/panel/LoginSdkApi.h"

namespace {
constexpr UINT kProgramIcon = 107;
}  // namespace

void CDevAvizeMainDlg::OnPopupShown(COrbDialog*) {}

void CDevAvizeMainDlg::OnPopupHiding(COrbDialog*) {}

void CDevAvizeMainDlg::OnPopupInit(COrbDialog* dialog) { SetPopupIcon(dialog); }

void CDevAvizeMainDlg::OnPopupReserved() {}

HWND CDevAvizeMainDlg::GetHomePopupWindow() { return nullptr; }

void CDevAvizeMainDlg::SetPopupIcon(COrbDialog* dialog) {
  if (!dialog || !dialog->GetSafeHwnd()) return;
  // One icon for every dialog: each load makes a new one.
  static const HICON icon = LoadIconW(nullptr, MAKEINTRESOURCEW(kProgramIcon));
  ::SendMessageW(dialog->GetSafeHwnd(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  ::SendMessageW(dialog->GetSafeHwnd(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
}

void CDevAvizeMainDlg::AddModal(HWND window) {
  OrbCommon::CTracedLockGuard guard(&m_tsModal, __LINE__, "CDevAvizeMainDlg::AddModal", "&m_tsModal");
  m_modalDlgs[window] = 1;
}

namespace {

// The registered windows in handle order; those that are gone are forgotten.
std::vector<HWND> LiveModalWindows(std::map<HWND, int>& registry, CRITICAL_SECTION* lock, const char* function) {
  std::vector<HWND> live;
  OrbCommon::CTracedLockGuard guard(lock, __LINE__, function, "&m_tsModal");
  for (auto it = registry.begin(); it != registry.end();) {
    if (::IsWindow(it->first)) {
      live.push_back(it->first);
      ++it;
    } else {
      it = registry.erase(it);
    }
  }
  return live;
}

}  // namespace

void CDevAvizeMainDlg::RestoreAllModalDlg() {
  // The windows are brought forward outside the lock: that sends to their
  // threads, which take the lock themselves when a new dialog registers.
  for (HWND window : LiveModalWindows(m_modalDlgs, &m_tsModal, "CDevAvizeMainDlg::RestoreAllModalDlg")) {
    ::SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    ::SetForegroundWindow(window);
    ::BringWindowToTop(window);
    ::SetFocus(window);
  }
}

void CDevAvizeMainDlg::CloseAllModalDlg() {
  for (HWND window : LiveModalWindows(m_modalDlgs, &m_tsModal, "CDevAvizeMainDlg::CloseAllModalDlg"))
    ::PostMessageW(window, WM_CLOSE, 0, 0);
}

void CDevAvizeMainDlg::CloseAllDlg() {
  OrbCommon::CScopeTimer timer(u"UI", u"CDevAvizeMainDlg::CloseAllDlg");
  StopReportErrorWait();
  CloseAllModelessDlg();
  CloseAllModalDlg();
  if (UIProgramBridge* bridge = UIProgram::Bridge()) bridge->HandleWindowsDisplay("ALL", false);
  KelmoDriveLoginController::GetInstance();
  showLoginWindow(false, false);
}

BOOL CDevAvizeMainDlg::CloseOtherDialogsProc(HWND window, LPARAM) {
  DWORD process = 0;
  ::GetWindowThreadProcessId(window, &process);
  if (process != ::GetCurrentProcessId()) return TRUE;
  if (g_pCDevAvizeMainDlg && window == g_pCDevAvizeMainDlg->m_hWnd) return TRUE;
  WCHAR className[16] = {};
  ::GetClassNameW(window, className, 16);
  if (std::u16string_view(className) != u"#32770") return TRUE;
  if (::GetPropW(window, u"AccountInfoDlg")) return TRUE;
  ::PostMessageW(window, WM_CLOSE, 0, 0);
  return TRUE;
}

LRESULT CDevAvizeMainDlg::OnPopupDestroyed(WPARAM wParam, LPARAM lParam) {
  return OnHostedDlgDestroyed(wParam, lParam);
}
