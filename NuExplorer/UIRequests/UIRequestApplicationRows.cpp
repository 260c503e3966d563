// The rows of the application and its windows: sign-in and sign-out, the
// tray home's pages, quit and restart, the sync pause, message dialogs.
#include <memory>
#include <nlohmann/json.hpp>

#include "NuCommon/MainWindow.h"
#include "NuExplorer/Accounts/AccountMessages.h"
#include "NuExplorer/Accounts/MainWindowServices.h"
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "NuExplorer/Dialogs/MainWindowMessages.h"
#include "NuExplorer/ExplorerManager/ExplorerManager.h"
#include "NuExplorer/UIManager/UIManager.h"
#include "NuExplorer/UIRequests/UIRequestDispatcher.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Window/MessageQueue.h"
#include "Platform/Window/Messages.h"
#include "Platform/Window/Window.h"

namespace {

using Request = UIRequestDispatcher::Request;

// Posting returns at once, so the pipe worker never waits for the tray home. Without a home window
// the request is dropped silently.
void PostToTrayHome(UIRequestDispatcher& dispatcher, WPARAM command, LPARAM control = 0) {
  if (HWND home = dispatcher.Hub().ClientHomeWindow()) PostMessageW(home, WM_COMMAND, command, control);
}

// Relies on HandleUIRequest, which runs no row until the main window exists.
void PostToMainWindow(UINT message, WPARAM wParam) { PostMessageW(NuUtility::GetMainWindow(), message, wParam, 0); }

// A heap callable for the main window's 3927, freed there (or here when the
// post fails).
void PostRunOnUIThread(std::function<int()> callable) {
  // The message carries only a raw pointer, so the callable must outlive this function. After a
  // successful post it belongs to the receiver and must not be touched here.
  auto* held = new std::function<int()>(std::move(callable));
  if (!PostMessageW(NuUtility::GetMainWindow(), WM_NCM_RUN_ON_UI_THREAD, reinterpret_cast<WPARAM>(held), 0))
    delete held;
}

// The receiver owns the request only if the post succeeded. Until release() the unique_ptr holds
// it, so a failed post frees it on return.
void PostMessageDialog(std::unique_ptr<MessageDlgRequest> request) {
  if (PostMessageW(NuUtility::GetMainWindow(), WM_NCM_MESSAGE_DLG, reinterpret_cast<WPARAM>(request.get()), 0))
    request.release();
}

// Throws when the message has no "detail"; HandleUIRequest catches that and drops the request. The
// reference is good only as long as the request.
const nlohmann::json& Detail(const Request& request) { return request.message.at("detail"); }

}  // namespace

// Runs from the dispatcher's constructor and fills the table that HandleUIRequest looks actions up
// in. A second row under the same name would replace the first. None of these rows sends a reply.
void UIRequestDispatcher::AddApplicationRows() {
  AddRow("openLoginDialog", [](UIRequestDispatcher& self, const Request&) {
    // During a forced update no sign-in is started; a non-modal message is shown in its place.
    if (MainWindow::IsForcedUpdateInProgress()) {
      auto request = std::make_unique<MessageDlgRequest>();
      request->title = CString(u"Hybrid_logout_forcedlogout");
      request->style = 2;
      request->type = 0;
      request->modal = false;
      request->owner = NuUtility::GetMainWindow();
      PostMessageDialog(std::move(request));
      return;
    }
    PostToTrayHome(self, kTrayHomeSignIn);
  });
  AddRow("logout", [](UIRequestDispatcher& self, const Request&) { PostToTrayHome(self, kTrayHomeSignOut); });
  AddRow("gotoWeb", [](UIRequestDispatcher& self, const Request&) {
    HWND home = self.Hub().ClientHomeWindow();
    if (!home) return;
    // Imitates a click on the button: a WM_COMMAND from a control carries the control's id in
    // wParam and its window handle in lParam.
    PostToTrayHome(self, kTrayHomeWebButton, reinterpret_cast<LPARAM>(GetDlgItem(home, kTrayHomeWebButton)));
  });
  AddRow("openSettingsDialog", [](UIRequestDispatcher& self, const Request&) { PostToTrayHome(self, kTrayHomeSettings); });
  AddRow("openSyncSettingsDialog",
         [](UIRequestDispatcher& self, const Request&) { PostToTrayHome(self, kTrayHomeSyncSettings); });
  AddRow("openVersionInformationDialog",
         [](UIRequestDispatcher& self, const Request&) { PostToTrayHome(self, kTrayHomeVersionInformation); });
  AddRow("quitProgram", [](UIRequestDispatcher&, const Request&) {
    OrbLogger(u"UI").Warn("User clicked Quit from TrayHome");
    // The dialog pointer is tested when the callable runs, not when it is posted, since the dialog
    // may be gone by then.
    PostRunOnUIThread([] {
      if (g_pCDevAvizeMainDlg) g_pCDevAvizeMainDlg->OnExit(false);
      return 1;
    });
  });
  AddRow("restartExplorer", [](UIRequestDispatcher&, const Request&) { PostToMainWindow(WM_NCM_RESTART_APP, 0); });
  AddRow("blockAllWindows", [](UIRequestDispatcher&, const Request& request) {
    // Read before the dialog is tested, so a missing or non-boolean DoModal throws and leaves the
    // flag as it was.
    const bool block = Detail(request).at("DoModal").get<bool>();
    if (g_pCDevAvizeMainDlg) g_pCDevAvizeMainDlg->m_bBlockAllWindows.store(block);
  });
  AddRow("executeMessageDlgCallback", [](UIRequestDispatcher& self, const Request& request) {
    const nlohmann::json& detail = Detail(request);
    // Both ids are read before the call, so a request lacking either one, or giving one that is
    // not a string, runs no callback.
    const std::string chosen = detail.at("CallbackId").get<std::string>();
    const std::string unused = detail.at("UnusedCallbackId").get<std::string>();
    self.UI().ExecuteMessageDlgCallback(chosen, unused);
  });
  AddRow("pauseSync", [](UIRequestDispatcher&, const Request&) {
    // Services may be null; the pause is then skipped without a report, as is the resume below.
    if (MainWindowServices* services = MainWindow::Services()) services->SyncStop();
  });
  AddRow("resumeSync", [](UIRequestDispatcher&, const Request&) {
    if (MainWindowServices* services = MainWindow::Services()) services->SyncRestart();
  });
  // The developer items; the error report waits here, on the pipe worker.
  AddRow("logPerformance", [](UIRequestDispatcher&, const Request&) {
    if (g_pCDevAvizeMainDlg) g_pCDevAvizeMainDlg->ProcessMenu(202);
  });
  AddRow("reportError", [](UIRequestDispatcher&, const Request&) {
    if (g_pCDevAvizeMainDlg) g_pCDevAvizeMainDlg->ProcessMenu(203);
  });
  // The test dialogs are modal on the main window's thread, not on the pipe.
  AddRow("openVesperDialog", [](UIRequestDispatcher&, const Request&) {
    // The global is read once, and the callable keeps that pointer, so the test and the later use
    // concern the same dialog.
    if (CDevAvizeMainDlg* main = g_pCDevAvizeMainDlg)
      main->RunOnUiThread(
          [main] {
            main->ProcessMenu(200);
            return 0;
          },
          true);
  });
  AddRow("openGeneralTestDialog", [](UIRequestDispatcher&, const Request&) {
    // Handed over like the dialog above; only the menu number, 204, differs.
    if (CDevAvizeMainDlg* main = g_pCDevAvizeMainDlg)
      main->RunOnUiThread(
          [main] {
            main->ProcessMenu(204);
            return 0;
          },
          true);
  });
}
