// The orderly quit, the restart through the launcher, the watchdog and the
// end of the session.
#include <thread>

#include "NuCommon/AppRunState.h"
#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/MainWindowServices.h"
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "NuExplorer/Dialogs/MainWindowMessages.h"
#include "NuExplorer/Dialogs/MainWindowQuitHooks.h"
#include "NuExplorer/ExplorerManager/ExplorerManager.h"
#include "NuExplorer/ExplorerManager/ShellMessages/ShellMessageEnvelope.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/LockObject.h"
#include "OrbCommon/ModulePath.h"
#include "OrbCommon/ProgramNames.h"
#include "OrbCommon/ResourceString.h"
#include "OrbCommon/ScopeTimer.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Process/Process.h"
#include "Platform/Thread/Thread.h"
#include "Platform/Win32/Handle.h"

namespace {

// Ends the process 10 s after the quit began, whatever the orderly quit is
// doing. It touches nothing of the program's: the statics may be gone while
// it waits.
void ForceExitThread() {
  Sleep(10000);
  TerminateProcess(GetCurrentProcess(), 0);
}

void StartLauncher() {
  const CString launcher = OrbCommon::GetModuleDirPath(
      OrbCommon::InstalledProgramName(OrbCommon::GetArchModuleFileName(u"KelmoDriveLauncher", u"exe")));
  CString commandLine = u"\"" + launcher + u"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (CreateProcessW(nullptr, commandLine.GetBuffer(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                     &process)) {
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  } else {
    commandLine.ReleaseBuffer();
    OrbLogger(u"Restart").Error("Failed to run process {} to restart application.", commandLine);
  }
}

}  // namespace

const char* EndSessionFlagsName(LPARAM flags) {
  switch (static_cast<DWORD>(flags)) {
    case 0: return "Shutdown or restart the system.";
    case ENDSESSION_CLOSEAPP: return "ENDSESSION_CLOSEAPP";
    case ENDSESSION_CRITICAL: return "ENDSESSION_CRITICAL";
    case ENDSESSION_LOGOFF: return "ENDSESSION_LOGOFF";
    default: return "-";
  }
}

void CDevAvizeMainDlg::UnMountAllDisk() {
  CExplorerManager& explorer = CExplorerManager::GetInstance();
  {
    OrbCommon::CTracedLockGuard guard(&m_TsUnmount, __LINE__, "CDevAvizeMainDlg::UnMountAllDisk", "&m_TsUnmount");
    for (CAccount* account : CAccountManager::GetInstance()->GetAccounts()) account->UnmountDrive(0, 1);
    // The record's own lock, inside m_TsUnmount.
    explorer.m_ExplorerInformation.Clear();
  }
  // No lock is held while the extensions' pipes are written.
  SendOverlayIconRefresh(explorer, ShellMessage::kAllShellExtensions);
}

int CDevAvizeMainDlg::IsWantTransferStop() {
  // Nothing in the program marks an upload that a quit would interrupt.
  return 1;
}

void CDevAvizeMainDlg::OnExit(bool restart) {
  OrbCommon::CScopeTimer timer(u"UI", u"CDevAvizeMainDlg::OnExit");
  // A "no" from the user must leave the program working: the exiting flag
  // (which refuses the UI program's requests) is set only once the quit goes on.
  if (!IsWantTransferStop()) return;
  MainWindow::SetExiting(true);

  m_jobQueue.SetEnabled(false);
  m_jobQueue.Clear();
  m_jobQueue.WaitIdle();

  CAccountManager* accounts = CAccountManager::GetInstance();
  if (CAccount* active = accounts->GetActiveAccount()) {
    LogoutParameter where{static_cast<UINT32>(__LINE__), 0, __FILE__, "CDevAvizeMainDlg::OnExit"};
    active->Logout(0, 0, &where);
  }
  if (OrbCommon::g_logOutputFlags.load()) OrbCommon::WriteLog(u"UI", u"%s OnExit1", u"CDevAvizeMainDlg::OnExit");

  if (OrbCommon::g_logOutputFlags.load()) OrbCommon::WriteLog(u"Global", u"%s: ENTER ", u"ForceExitThread");
  std::thread(&ForceExitThread).detach();

  accounts->ClearAccounts();
  // Its push manager's workers would otherwise still wait while the exit
  // destroys what they read.
  DropPendingSignInAccount();
  AppIsTerminated.store(1);
  SavePccPos();
  if (OrbCommon::g_logOutputFlags.load()) {
    OrbCommon::WriteLog(u"UI", u"%s m_dlgClientHome.Close OK", u"CDevAvizeMainDlg::OnExit");
  }

  SendMessage(WM_CLOSE, 0, 0);

  if (restart) {
    // The instance the launcher starts must not find this one running.
    RunRestartPreparation();
    StartLauncher();
  }
  PostQuitMessage(0);
}

LRESULT CDevAvizeMainDlg::OnQueryEndSession(WPARAM, LPARAM) {
  OrbLogger(u"Event").Warn("WM_QUERYENDSESSION");
  return TRUE;
}

LRESULT CDevAvizeMainDlg::OnEndSession(WPARAM wParam, LPARAM lParam) {
  const DWORD flags = static_cast<DWORD>(lParam);
  OrbLogger(u"Event").Warn("WM_ENDSESSION[{}, {}(0x{:X})]", wParam == 1 ? "TRUE" : "FALSE", EndSessionFlagsName(lParam),
                           flags);
  if (wParam && flags) {
    OrbLogger(u"Logout").Warn("Quit app because ENDSESSION_LOGOFF");
    OnExit(false);
  } else if (wParam && OrbCommon::g_logOutputFlags.load()) {
    OrbCommon::WriteLog(u"UI", u"%s:SHUT-DOWN1 !", u"CDevAvizeMainDlg::OnEndSession");
    OrbCommon::WriteLog(u"UI", u"%s:SHUT-DOWN2 !", u"CDevAvizeMainDlg::OnEndSession");
  }
  return 1;
}

LRESULT CDevAvizeMainDlg::OnKelmoDriveUpdateNoticeEvent(WPARAM wParam, LPARAM) {
  auto* action = reinterpret_cast<std::function<bool()>*>(wParam);
  if (!action) return 1;
  OrbLogger(u"Notice").Info("Start running KelmoDriveLauncher.exe");
  const bool started = *action && (*action)();
  delete action;
  // The launcher takes over only once it runs; else this version runs on.
  if (!started) {
    OrbLogger(u"Notice").Error("The launcher did not start; the update is dropped");
    return 1;
  }
  OrbLogger(u"Logout").Warn("Quit app because updating app");
  OnExit(false);
  return 1;
}

LRESULT CDevAvizeMainDlg::OnRestartApp(WPARAM, LPARAM) {
  OrbLogger(u"Logout").Warn("Quit app because restart app");
  OnExit(true);
  return 1;
}
