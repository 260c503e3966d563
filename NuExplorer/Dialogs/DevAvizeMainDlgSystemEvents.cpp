// What the main window does on its own clock and on the system's events:
// the sync-progress report and the tray-refresh watchdog of its timer
// thread, and the machine's suspend and resume (the push session of the
// signed-in account is dropped and made again) and session changes.
#include <memory>

#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/UIProgramBridge.h"
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "NuExplorer/Dialogs/MainWindowMessages.h"
#include "NuExplorer/Notify/NotifyInterface.h"
#include "NuExplorer/Sync/SyncStatusPublisher.h"
#include "NuCommon/AppRunState.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/ScopeTimer.h"
#include "OrbLog/OrbLog.h"

namespace {

// Text for the log line only: OnAPMNotification compares the raw numbers itself. The two events it
// does not log, 10 and 0x8013, still have names here, and a value outside the cases gives "-".
const char* PowerEventName(WPARAM event) {
  switch (event) {
    case 4: return "PBT_APMSUSPEND";
    case 7: return "PBT_APMRESUMESUSPEND";
    case 10: return "PBT_APMPOWERSTATUSCHANGE";
    case 18: return "PBT_APMRESUMEAUTOMATIC";
    case 0x8013: return "PBT_POWERSETTINGCHANGE";
    default: return "-";
  }
}

// The code is the index into the table, so the order of the names must follow the Windows
// numbering, which starts at 1; slot 0 only fills the gap. Code 7, for example, gives
// WTS_SESSION_LOCK. WPARAM is unsigned, so the one upper bound is enough, and 12 or more gives
// "-".
const char* SessionChangeName(WPARAM code) {
  static const char* const kNames[] = {"-",
                                       "WTS_CONSOLE_CONNECT",
                                       "WTS_CONSOLE_DISCONNECT",
                                       "WTS_REMOTE_CONNECT",
                                       "WTS_REMOTE_DISCONNECT",
                                       "WTS_SESSION_LOGON",
                                       "WTS_SESSION_LOGOFF",
                                       "WTS_SESSION_LOCK",
                                       "WTS_SESSION_UNLOCK",
                                       "WTS_SESSION_REMOTE_CONTROL",
                                       "WTS_SESSION_CREATE",
                                       "WTS_SESSION_TERMINATE"};
  return code < sizeof(kNames) / sizeof(kNames[0]) ? kNames[code] : "-";
}

// The signed-in account's push manager, held for the call.
std::shared_ptr<NotifyInterface> ActivePushManager() {
  // The result is null both without an active account and when the account's m_pNotify is empty or
  // of another type, so callers test it once. The shared pointer keeps the manager alive through
  // the call even if the account lets go of it meanwhile.
  CAccount* active = CAccountManager::GetInstance()->GetActiveAccount();
  return active ? std::dynamic_pointer_cast<NotifyInterface>(active->m_pNotify) : nullptr;
}

void LegacyGlobal(const char16_t* format, const char16_t* function) {
  if (OrbCommon::g_logOutputFlags.load()) OrbCommon::WriteLog(u"Global", format, function);
}

}  // namespace

void CDevAvizeMainDlg::StartTimerThread() {
  m_timerThread.Start(&CDevAvizeMainDlg::CloudTimerCallback, this, kTimerTickMs);
}

// Static, so the window comes back through the userData given in StartTimerThread. It runs on the
// timer thread: what it shares with other threads goes through atomics, and work for the window is
// posted. Once the program is ending, a tick does nothing.
void CDevAvizeMainDlg::CloudTimerCallback(UINT32 taskId, void* userData) {
  auto* window = static_cast<CDevAvizeMainDlg*>(userData);
  if (AppIsTerminated.load() || !window) return;
  switch (taskId) {
    case kSyncProgressTimer: {
      SyncJobCounters& counters = GetSyncJobCounters();
      const int total = counters.queued.load();
      const int completed = counters.finished.load();
      // The last reported pair is kept in the window, so a tick with unchanged counts does not
      // call the bridge again. With 10 queued and 4 finished, the next report comes when either
      // number moves.
      if (total == window->m_nReportedTotal && completed == window->m_nReportedCompleted) break;
      window->m_nReportedTotal = total;
      window->m_nReportedCompleted = completed;
      if (UIProgramBridge* bridge = UIProgram::Bridge()) bridge->UpdateSyncProgress(total, completed);
      break;
    }
    case kTrayRefreshWatchdogTimer: {
      // A refresh asked for but not handled is asked for again.
      BYTE pending = 1;
      // If the flag is 1, the first step clears it and the second sets it again, so the request
      // stays marked as open while its message is posted once more. If another thread sets the
      // flag between the two steps, the exchange returns 1 and no second message goes out from
      // here. A flag of 0 means nothing is waiting.
      if (window->m_bTrayRefreshPending.compare_exchange_strong(pending, 0) &&
          window->m_bTrayRefreshPending.exchange(1) == 0)
        window->PostMessage(WM_NCM_REFRESH_TRAY, 0, 0);
      break;
    }
    case kIdleCheckTimer:
    case kIdleTimer:
      // Nothing adds them: the program has no idle check.
      break;
    default:
      OrbLogger(u"Global").Warn("CDevAvizeMainDlg::CloudTimerCallback: INVALID TIMER ID!(TaskID={})", taskId);
      break;
  }
}

void CDevAvizeMainDlg::KillAllTimer() {
  OrbCommon::CScopeTimer timer(u"Global", u"CDevAvizeMainDlg::KillAllTimer");
  m_timerThread.KillTimer(0);
}

// Only the idle-check id is passed, so the sync-progress and tray-watchdog timers keep running
// through DisableCloud.
void CDevAvizeMainDlg::KillAllTimerExceptForNetworkCheck() {
  OrbCommon::CScopeTimer timer(u"Global", u"CDevAvizeMainDlg::KillAllTimerExceptForNetworkCheck");
  m_timerThread.KillTimer(kIdleCheckTimer);
}

void CDevAvizeMainDlg::DisableCloud() {
  LegacyGlobal(u"%s:ENTER!", u"CDevAvizeMainDlg::DisableCloud");
  // The exchange lets one caller through; a second one, from any thread, returns at once without
  // waiting for the first to finish. The flag marks a run in progress, not a lasting state: it is
  // cleared at the end so that a later call does the work again.
  if (m_DisableCloudProcessing.exchange(true)) {
    LegacyGlobal(u"%s:m_DisableCloudProcessing=TRUE", u"CDevAvizeMainDlg::DisableCloud");
    return;
  }
  CloseAllDlg();
  // The account window is the user-interface program's.
  HideTrayView();
  // The hook is read once into a local, so the pointer tested is the pointer called. It runs while
  // the disks are still mounted.
  if (DisableCloudHook hook = s_disableCloudHook) hook();
  UnMountAllDisk();
  KillAllTimerExceptForNetworkCheck();
  m_DisableCloudProcessing.store(false);
  LegacyGlobal(u"%s:LEAVE !", u"CDevAvizeMainDlg::DisableCloud");
}

LRESULT CDevAvizeMainDlg::OnAPMNotification(WPARAM event, LPARAM data) {
  LegacyGlobal(u"%s:ENTER !", u"CDevAvizeMainDlg::OnAPMNotification");
  // Power-status and power-setting changes are left out of the log, being frequent and without
  // effect here.
  if (event != 10 && event != 0x8013)
    OrbLogger(u"Event").Warn("WM_POWERBROADCAST[{}(0x{:X}), {}]", PowerEventName(event), event, data);
  // Only 4 and 7 change anything. The automatic resume (18) is logged, but the push session waits
  // for 7 before it resumes.
  if (event == 4) {
    m_bSuspended = 1;
    if (std::shared_ptr<NotifyInterface> push = ActivePushManager()) {
      // A drop time that is already set is kept, so the session counts as dropped from the earlier
      // moment. It is set before Suspend, while the session is still as it was.
      if (!push->IsSessionDropTimeSet()) push->SetSessionDropTime();
      push->Suspend();
    }
  } else if (event == 7) {
    m_bSuspended = 0;
    if (std::shared_ptr<NotifyInterface> push = ActivePushManager()) push->Resume();
  }
  LegacyGlobal(u"%s:LEAVE !", u"CDevAvizeMainDlg::OnAPMNotification");
  return TRUE;
}

LRESULT CDevAvizeMainDlg::OnSessionChange(WPARAM code, LPARAM sessionId) {
  OrbLogger(u"Session").Warn("WM_WTSSESSION_CHANGE[{}(0x{:X}), {}]", SessionChangeName(code), code, sessionId);
  // The change is only logged; the message then goes on to the window's default handling.
  return Default();
}
