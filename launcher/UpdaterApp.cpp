#include "launcher/UpdaterApp.h"

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "Platform/Env/Token.h"
#include "Platform/Herald/UpdateKit.h"
#include "Platform/Sync/Event.h"
#include "Platform/Win32/Error.h"
#include "Platform/Window/MessageBox.h"
#include "Platform/Window/Styles.h"
#include "launcher/InstallDlg.h"
#include "launcher/LaunchProgram.h"
#include "launcher/LaunchSettings.h"
#include "launcher/LauncherLog.h"
#include "launcher/NetworkCheck.h"
#include "launcher/UpdateSDKAdapter.h"

CUpdaterApp::CUpdaterApp() {}

BOOL CUpdaterApp::InitInstance() {
  LauncherLog(LauncherLevel::Debug, "Kelmo Drive Updater start ========================");
  HANDLE event = CreateEventW(nullptr, FALSE, TRUE, u"TavvoKelmoDrive_Launcher_Run");
  if (!event) {
    LauncherLog(LauncherLevel::Warning,
                CStringA(fmt::format("Auto updater create event UPDATE_WINDOW_EVENT failed: {}", GetLastError()).c_str()));
    return FALSE;
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(event);
    LauncherLog(LauncherLevel::Warning, "Auto updater is already running");
    MessageBoxW(nullptr, u"KelmoDrive Launcher is already running.", nullptr, MB_OK);
    return FALSE;
  }
  m_hInstanceEvent = event;

  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  CWinApp::InitInstance();
  // The framework's control container, shell manager, visual manager and
  // registry key have nothing to do on this platform.

  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof sid;
  BOOL member = FALSE;
  m_bAdmin = CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size) &&
             CheckTokenMembership(nullptr, sid, &member) && member;
  LauncherLog(LauncherLevel::Info, m_bAdmin ? "Auto updater start with admin - 1" : "Auto updater start with admin - 0");

  ParseLauncherArguments();
  switch (GetLaunchSettings().mode) {
    case LauncherMode::None:
      StartMainProgram();
      break;
    case LauncherMode::Install: {
      LauncherLog(LauncherLevel::Info, "[update]Processing install...");
      CInstallDlg dialog(INSTALL_DLG_TYPE_INSTALL);
      m_pMainWnd = &dialog;
      dialog.DoModal();
      m_pMainWnd = nullptr;
      break;
    }
    case LauncherMode::Update:
      ProcUpdate();
      break;
    case LauncherMode::Uninstall:
      break;
  }
  return FALSE;
}

namespace {

constexpr unsigned kInstallWaitMs = 30 * 60 * 1000;

// The update form, which starts the update once it is shown, so that the
// update has a window to post to.
class CUpdateDlg : public CInstallDlg {
 public:
  CUpdateDlg() : CInstallDlg(INSTALL_DLG_TYPE_UPDATE) {}
  BOOL OnInitDialog() override {
    const BOOL result = CInstallDlg::OnInitDialog();
    if (m_onShown) std::exchange(m_onShown, nullptr)();
    return result;
  }
  std::function<void()> m_onShown;
};

}  // namespace

void CUpdaterApp::ProcUpdate() {
  LauncherLog(LauncherLevel::Info, "[update]Processing update...");
  if (!CheckNetworkForUpdate()) return;
  CUpdateDlg dialog;
  m_pMainWnd = &dialog;
  // Made before the window runs: it installs the window's close handler.
  auto adapter = std::make_unique<UpdateSDKAdapter>(&dialog);
  std::thread worker;
  dialog.m_onShown = [&] {
    adapter->AttachWindow(dialog.GetSafeHwnd());
    worker = std::thread([task = std::move(adapter)]() mutable {
      task->Start();
      task.reset();  // waits for the decision
    });
  };
  dialog.DoModal();
  if (adapter) {
    // The window never came up: nothing was started, nothing is to wait for.
    dialog.m_closeHandler();
    adapter.reset();
  }
  // The update may still post to the window: it goes only once the update
  // task has returned.
  if (worker.joinable()) worker.join();
  dialog.m_closeHandler = nullptr;
  m_pMainWnd = nullptr;
  // An accepted package is installed by the kit after the window has gone:
  // the launcher stays until that has ended.
  if (!NOTICE::WaitUpdateEnd(kInstallWaitMs))
    LauncherLog(LauncherLevel::Warning, "[update] installation still running, launcher exit");
}
