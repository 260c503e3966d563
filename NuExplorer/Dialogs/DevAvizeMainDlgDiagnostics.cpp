// The main window's diagnostics: the hidden developer items of the tray
// menu, the invocation statistics log, the error report through the
// reporter, detailed logging on and off, the window position log and the
// sync tab of the settings window.
#include <cstdio>

#include "NuCommon/ApplicationIni.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/UIProgramBridge.h"
#include "NuExplorer/Config/DevSwitches.h"
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "NuExplorer/FileManager/InvokeTimer.h"
#include "NuExplorer/Settings/SettingsFacade.h"
#include "NuExplorer/UIInterfaces/InfoSettingHandler.h"
#include "NuCommon/ProductFolders.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/ResourceString.h"
#include "OrbCommon/ScopeTimer.h"
#include "OrbCommon/ProgramNames.h"
#include "OrbLog/OrbLog.h"
#include "OrbLog/OrbLogSinkLevel.h"
#include "Platform/Process/Process.h"
#include "Platform/Sync/Event.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/Handle.h"
#include "Platform/Win32/Tick.h"
#include "Platform/Window/MessageQueue.h"
#include "controls/LoadingCircleDlg.h"
#include "controls/OrbTheme.h"

namespace {

// Backs the main window's diagnostic commands, most of which write to the legacy log and check its
// output flags first. A tray menu id goes through ProcessMenu to the statistics dump, the error
// report or a test dialog. ReportError keeps a waiting circle up until the reporter process ends
// or StopReportErrorWait signals the shared stop event, which CloseAllDlg does. Detailed logging
// is switched by SetDetailLog, which the settings handler reaches through the callback that
// SetDetailLogCall installs.
bool LegacyLogOn() { return OrbCommon::g_logOutputFlags.load() != 0; }



}  // namespace

void CDevAvizeMainDlg::OnMenuDeveloperItem(UINT command) { ProcessMenu(static_cast<int>(command)); }

void CDevAvizeMainDlg::ProcessMenu(int menuId) {
  if (LegacyLogOn()) OrbCommon::WriteLog(u"UI", u"%s (MenuId: %d)", u"CDevAvizeMainDlg::ProcessMenu", menuId);
  switch (menuId) {
    case 202: LogFunctionStatistics(); break;
    case 203: ReportError(); break;
    case 200: OpenFeatureTestDialog(); break;
    case 201: OpenUITestDialog(); break;
    case 204: OpenGeneralTestDialog(); break;
    default: break;
  }
}

// Works on a snapshot, so timings added while the lines are written do not disturb the loop.
void CDevAvizeMainDlg::LogFunctionStatistics() {
  if (!LegacyLogOn()) return;
  const DWORD start = GetTickCount();
  const CInvokeTimer::Statistics statistics = CInvokeTimer::Snapshot();
  OrbCommon::WriteLog(u"Performance", u"Count: %d", static_cast<int>(statistics.totalMs.size()));
  for (const auto& [name, total] : statistics.totalMs) {
    // A name without a count is logged with count 0 and average 0.0, which also keeps the division
    // below from dividing by zero.
    const auto counted = statistics.counts.find(name);
    const std::int32_t count = counted == statistics.counts.end() ? 0 : counted->second;
    // The milliseconds are divided as integers before they become seconds, so fractions of a
    // millisecond are dropped: 7 ms over 2 calls gives 3, logged as 0.0030.
    const double average = count < 1 ? 0.0 : static_cast<double>(total / static_cast<std::uint64_t>(count)) / 1000.0;
    char text[64];
    std::snprintf(text, sizeof text, "%.4f", average);
    OrbCommon::WriteLog(u"Performance", u"FuncName: %s, InvokeCount: %d, AverageTime: %s sec", name.GetString(), count,
                        CString(CStringA(text)).GetString());
  }
  // The dump's own duration is filed under the empty name after the snapshot was taken, so it
  // first shows up in a later dump.
  CInvokeTimer::Add(CString(), static_cast<DWORD>(GetTickCount() - start));
}

// True only if the reporter ended while this waited; false if it could not be started or the wait
// was cut short.
bool CDevAvizeMainDlg::ReportError() {
  OrbLogger(u"Debug").Info("Send Error Report");
  // Another process cannot see lines still buffered in this one, so they are written out before it
  // starts.
  OrbLog::FlushAll();
  const CString program = OrbCommon::InstalledProgramPath(OrbCommon::GetReporterPath());
  // The quotes keep a path with spaces together as one argument.
  CString commandLine = u"\"" + program + u"\" -q";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.GetString(), commandLine.GetBuffer(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    OrbLogger(u"Debug").Warn("The reporter {} could not be started: error {}", program.View(), GetLastError());
    return false;
  }
  // A stop signalled while no report was running would otherwise end this wait at once.
  ResetEvent(m_hReportErrorStop);
  m_bReportErrorRunning.store(true);
  CLoadingCircleDlg circle;
  // Half the circle's size, to centre it on the window: at scale 1.5 the size is 45 and half is
  // 22.
  const int half = static_cast<int>(30 * GetThemeInfo().m_fDpiScale) / 2;
  RECT window{};
  if (m_hWnd) ::GetWindowRect(m_hWnd, &window);
  circle.m_ptPos = {(window.left + window.right) / 2 - half, (window.top + window.bottom) / 2 - half};
  bool ended = false;
  circle.BindTask([&](CLoadingCircleDlg::CancellationToken&) {
    // Ends with the reporter, or when the window's dialogs close (quit,
    // logout); messages of this thread go on meanwhile.
    const HANDLE handles[] = {process.hProcess, m_hReportErrorStop};
    for (;;) {
      // The process comes first in the array, so if both handles are signalled the report counts
      // as ended. Index 2 means messages are queued; the stop event or a failed wait leaves with
      // ended still false.
      const DWORD r = MsgWaitForMultipleObjects(2, handles, FALSE, INFINITE, QS_ALLINPUT);
      if (r == WAIT_OBJECT_0) {
        ended = true;
        return;
      }
      if (r != WAIT_OBJECT_0 + 2) return;
      MSG msg;
      // The queue is emptied before waiting again, because the wait wakes only for input that
      // arrived since the queue was last looked at.
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
          // This loop has taken the quit message out of the queue, so it is posted again for the
          // outer message loop.
          PostQuitMessage(static_cast<int>(msg.wParam));
          return;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
  });
  circle.DoModal();
  m_bReportErrorRunning.store(false);
  if (!ended)
    OrbLogger(u"Debug").Warn("The reporter (pid {}) is left running: the wait for it was closed", process.dwProcessId);
  // Closing the handles does not end the reporter if it still runs.
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return ended;
}

void CDevAvizeMainDlg::StopReportErrorWait() {
  if (m_hReportErrorStop) SetEvent(m_hReportErrorStop);
}

void CDevAvizeMainDlg::SetDetailLog(bool on) {
  SettingsFacade& global = OrbSettingsMgr::GetGlobalSettings();
  if (on) {
    global.SetDetailLog(1);
    const CString path = NuUtility::LogBackup(u"Log.txt");
    OrbCommon::InitLog(static_cast<BYTE>(OrbCommon::g_logOutputFlags.load() | OrbCommon::kLogToFile), path);
    OrbCommon::g_detailLog.store(true);
    OrbLog::SetEverySinkLevel(g_orbLogSinks, 0);
    return;
  }
  global.SetDetailLog(0);
  OrbCommon::g_detailLog.store(false);
  // The level goes back to the one in the application ini, or WARN if none is set there.
  OrbLog::SetEverySinkLevel(g_orbLogSinks, ParseLogLevelName(NuUtility::ReadApplicationIni(u"ORBLOG", u"LEVEL", u"WARN")));
}

// The installed callback holds this window's pointer, so it has to be removed before the window is
// destroyed.
void CDevAvizeMainDlg::SetDetailLogCall(bool installed) {
  if (installed)
    CInfoSettingHandler::SetDetailLogCall([this](bool on) { SetDetailLog(on); });
  else
    CInfoSettingHandler::SetDetailLogCall({});
}

void CDevAvizeMainDlg::SavePccPos() {
  OrbCommon::CScopeTimer timer(u"UI", u"CDevAvizeMainDlg::SavePccPos");
  if (!m_hWnd || !CAccountManager::GetInstance()->GetActiveAccount()) return;
  RECT window{};
  ::GetWindowRect(m_hWnd, &window);
  if (LegacyLogOn())
    OrbCommon::WriteLog(u"UI", u"%s %s, %s", u"CDevAvizeMainDlg::SavePccPos",
                        CString(CStringA(std::to_string(window.left).c_str())).GetString(),
                        CString(CStringA(std::to_string(window.top).c_str())).GetString());
}

void CDevAvizeMainDlg::ShowSyncDlg() {
  OrbCommon::CScopeTimer timer(u"UI", u"CDevAvizeMainDlg::ShowSyncDlg");
  if (UIProgramBridge* bridge = UIProgram::Bridge()) bridge->ShowSettingDlg("TabSync");
}
