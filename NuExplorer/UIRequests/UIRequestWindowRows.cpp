// The rows that open the service's web pages, the sync-failure window and
// hide the tray home.
#include <nlohmann/json.hpp>

#include "NuCommon/KelmoDriveServerMode.h"
#include "NuCommon/MainWindow.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "NuExplorer/Dialogs/MainWindowMessages.h"
#include "NuExplorer/ExplorerManager/ExplorerManager.h"
#include "NuExplorer/UIInterfaces/WebPages.h"
#include "NuExplorer/UIManager/UIManager.h"
#include "NuExplorer/UIRequests/UIRequestDispatcher.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Window/MessageQueue.h"
#include "Platform/Window/Window.h"
#include "Platform/Window/WindowPos.h"

namespace {

using Request = UIRequestDispatcher::Request;

// The tray home and its child window hidden, once, on the UI thread.
void HideTrayHome(HWND home) {
  // Runs on the UI thread, where the dialog pointer and its flag are tested. Once the flag is set,
  // later requests end here.
  if (!g_pCDevAvizeMainDlg || g_pCDevAvizeMainDlg->m_bTrayHidden) return;
  // Set before the window is tested, so a null window also counts as hidden.
  g_pCDevAvizeMainDlg->m_bTrayHidden = 1;
  if (!home) return;
  ShowWindow(home, SW_HIDE);
  // GW_CHILD gives the child at the top of the Z order; other children are not touched one by one.
  if (HWND child = GetWindow(home, GW_CHILD)) ShowWindow(child, SW_HIDE);
}

}  // namespace

void UIRequestDispatcher::AddWindowRows() {
  AddRow("gotoRecycle", [](UIRequestDispatcher&, const Request&) {
    OpenURLWithCookieIfExists(NuUtility::KelmoDriveServerMode::GetInstance().GetTrashLandingUrl());
  });
  AddRow("gotoContact", [](UIRequestDispatcher&, const Request&) {
    OpenURLWithCookieIfExists(NuUtility::KelmoDriveServerMode::GetInstance().GetPersonalInfoSettingsUrl());
  });
  AddRow("openFailDialog", [](UIRequestDispatcher& self, const Request&) {
    // Logged before the account is checked, so the click shows in the log even when no window
    // opens.
    OrbLogger(u"UI").Info("View SyncFailed clicked");
    CAccountManager* manager = CAccountManager::Existing();
    if (manager && manager->GetActiveAccount()) self.UI().HandleWindowsDisplay("SyncErrorWindow", true);
  });
  AddRow("hideTrayDialog", [](UIRequestDispatcher& self, const Request&) {
    // The handle is taken now, on the pipe worker, and copied into the function that later runs on
    // the UI thread.
    const HWND home = self.Hub().ClientHomeWindow();
    // It lives on the heap because PostMessageW returns before the function runs; a local one
    // would be gone by then. Its address travels in WPARAM.
    auto* held = new std::function<int()>([home] {
      HideTrayHome(home);
      return 1;
    });
    // A failed post means no one will receive the pointer, so it is freed here. After a successful
    // post it belongs to the receiver and must not be touched.
    if (!PostMessageW(NuUtility::GetMainWindow(), WM_NCM_RUN_ON_UI_THREAD, reinterpret_cast<WPARAM>(held), 0))
      delete held;
  });
}
