// The tray icon: its state from the account and the sync engine, the icon
// and animation of each state, and its clicks (each with its usage event; a
// single click toggles the tray view once no double click followed within
// 300 ms; a double click opens the drive view).
#include <algorithm>

#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/ConditionalAccessPolicy.h"
#include "NuExplorer/Accounts/SyncAccountId.h"
#include "NuExplorer/Accounts/UIProgramBridge.h"
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "NuExplorer/Dialogs/MainWindowMessages.h"
#include "NuExplorer/Logging/OrbLOGManager.h"
#include "NuExplorer/Sync/FolderSyncManager.h"
#include "NuExplorer/Sync/SyncStatusPublisher.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Sync/Event.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Handle.h"

namespace {

constexpr UINT kIconReady = 202;
// The two icons that alternate while syncing. SetTrayIconState passes the count 2 separately, so a
// frame added here needs that number changed too.
constexpr UINT kSyncingFrames[] = {199, 200};
constexpr UINT kSyncingPeriodMs = 500;
constexpr DWORD kDoubleClickWaitMs = 300;
constexpr UINT kLeftButtonDown = 513;
constexpr UINT kLeftButtonDoubleClick = 515;
constexpr UINT kRightButtonUp = 517;

void TellSyncStatus(int status) {
  if (UIProgramBridge* bridge = UIProgram::Bridge()) bridge->UpdateSyncStatus(status);
}

}  // namespace

// Indexed by the tray state. The 0 at index 8 means no icon: SetTrayIconState then leaves the
// shown one in place. State 5 is drawn by the animation and does not use its entry.
const UINT CDevAvizeMainDlg::kTrayIconIds[10] = {202, 123, 124, 194, 201, 199, 198, 197, 0, 193};

void CDevAvizeMainDlg::CreateTrayIcon() {
  // An auto-reset event, not set at first: the click wait it releases also resets it, so the next
  // wait can run its full time.
  m_hTrayClickEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!m_trayIcon.Create(u"Tavvo Kelmo Drive", this, kIconReady)) {
    OrbLogger(u"UI").Warn("The tray icon could not be made");
    return;
  }
  m_trayIcon.SetTooltipText(u"Tavvo Kelmo Drive");
  m_trayIcon.SetMenuSource([this] { return TrayMenuModel(); });
}

void CDevAvizeMainDlg::DestroyTrayIcon() {
  m_trayIcon.HideIcon();
  // The order matters: the event cuts the wait short, the join lets the thread finish, and only
  // then is the handle closed. Closing it earlier would take it from under a thread still waiting
  // on it.
  if (m_trayClickThread.joinable()) {
    if (m_hTrayClickEvent) SetEvent(m_hTrayClickEvent);
    m_trayClickThread.join();
  }
  if (m_hTrayClickEvent) {
    CloseHandle(m_hTrayClickEvent);
    m_hTrayClickEvent = nullptr;
  }
}

void CDevAvizeMainDlg::RefreshTrayState() {
  int state = 0;
  bool reachedByBusyTest = false;
  CAccount* active = CAccountManager::GetInstance()->GetActiveAccount();
  FolderSyncManager* engine = m_pFolderSyncManager.get();
  // The first condition that holds wins: no network (9), no account (3), paused (6), no active
  // sync folder (0), busy (5), failures or conflicts (7), otherwise in order (4). A paused sync
  // without network therefore shows 9, not 6.
  if (!m_bNetworkAvailable) {
    state = 9;
  } else if (!active) {
    state = 3;
  } else if (m_bSyncPaused) {
    state = 6;
  } else {
    const std::string id = SyncAccountId(active->m_AccountData);
    if (!HasActiveSyncFolder(id)) {
      state = 0;
    } else if (m_bSyncPaused) {
      state = 6;
    } else if (engine && engine->IsStarted() && engine->Dispatcher() && engine->Dispatcher()->IsBusy()) {
      state = 5;
    } else {
      reachedByBusyTest = true;
      state = engine && engine->GetFailAndConflictCount(id) != 0 ? 7 : 4;
    }
  }
  SetTrayIconState(state, reachedByBusyTest);
}

void CDevAvizeMainDlg::SetTrayIconState(int state, bool) {
  // Refreshes that find the same state end here; otherwise each one would restart the animation or
  // zero the progress counters.
  if (state == m_nTrayState) return;
  // Losing the network changes the icon only. The progress timer, the counters and the last status
  // told to the bridge stay as they were.
  if (state == 9) {
    m_trayIcon.StopAnimation();
    m_trayIcon.SetIcon(kTrayIconIds[9]);
    m_nTrayIconShown = kTrayIconIds[9];
    m_nTrayState = 9;
    return;
  }
  if (state == 5) {
    m_trayIcon.SetAnimationIcons(kSyncingFrames, 2);
    m_trayIcon.StartAnimation(kSyncingPeriodMs);
    // No single icon is on show while the frames alternate, so the shown id is 0.
    m_nTrayIconShown = 0;
    m_nTrayState = 5;
    m_timerThread.SetTimer(kSyncProgressTimer, 1);
    TellSyncStatus(1);
    return;
  }
  m_trayIcon.StopAnimation();
  if (state >= 0 && state < 10 && kTrayIconIds[state]) {
    m_trayIcon.SetIcon(kTrayIconIds[state]);
    m_nTrayIconShown = kTrayIconIds[state];
  }
  m_nTrayState = state;
  // The states in which no sync is running. The progress timer is stopped before the counters it
  // reads are zeroed, so that the next run counts from 0. The bridge is told 2 for paused and 0
  // for the others; syncing told it 1. State 3, without an account, skips all this.
  if (state == 0 || state == 4 || state == 7 || state == 6) {
    m_timerThread.KillTimer(kSyncProgressTimer);
    GetSyncJobCounters().queued.store(0);
    GetSyncJobCounters().finished.store(0);
    TellSyncStatus(state == 6 ? 2 : 0);
  }
}

LRESULT CDevAvizeMainDlg::OnTrayNotify(WPARAM, LPARAM lParam) {
  // The user-interface program's modal windows take the clicks meanwhile.
  if (m_bBlockAllWindows.load()) return 1;
  const UINT mouse = static_cast<UINT>(lParam & 0xFFFF);
  // Only the three clicks handled below are counted; other mouse messages, such as movement over
  // the icon, also arrive here.
  if (mouse == kLeftButtonDown || mouse == kLeftButtonDoubleClick || mouse == kRightButtonUp)
    COrbLOGManager::GetInstance().SubmitEvent("tray", "icon", "sysmenu");
  switch (mouse) {
    case kLeftButtonDown:
      OrbLogger(u"UI").Info("Tray WM_LBUTTONDOWN");
      StartTrayClickWait();
      return 0;
    case kLeftButtonDoubleClick: {
      // Refused access returns before the flag is set, so the wait begun by the first click runs
      // on and the gesture ends as a single click.
      if (!CConditionalAccessPolicy::CanAccessService(false, true, true)) return 1;
      OrbLogger(u"UI").Info("Tray WM_LBUTTONDBLCLK");
      // The flag must be set before the event: the waiting thread reads it as soon as it wakes,
      // and would otherwise take the double click for a single one.
      m_bTrayDoubleClicked.store(1);
      if (m_hTrayClickEvent) SetEvent(m_hTrayClickEvent);
      CAccount* active = CAccountManager::GetInstance()->GetActiveAccount();
      UIProgramBridge* bridge = UIProgram::Bridge();
      bool hasDrive = false;
      if (active) {
        // The hold lasts only for this test and is released before the drive view is opened.
        CDriveHold drive(active);
        hasDrive = static_cast<bool>(drive);
      }
      if (hasDrive && bridge) {
        bridge->GoToDriveExplorer();
      } else {
        BringModalPromptForward();
        // Without a drive or a bridge the double click falls back to the tray view. The prompt was
        // brought forward just above, so the message carries 0 and not kTrayClickFromWait.
        PostMessage(WM_NCM_TRAY_CLICK, 0, 0);
      }
      return 1;
    }
    case kRightButtonUp:
      ShowTrayMenu();
      return 1;
    default:
      return 1;
  }
}

void CDevAvizeMainDlg::StartTrayClickWait() {
  // A wait still running ends within its 300 ms.
  if (m_trayClickThread.joinable()) m_trayClickThread.join();
  m_bTrayDoubleClicked.store(0);
  m_trayClickThread = std::thread([this] { TrayClickThreadProc(); });
}

void CDevAvizeMainDlg::TrayClickThreadProc() {
  // Ends early when a double click (or the window's end) sets the event.
  if (m_hTrayClickEvent) WaitForSingleObjectEx(m_hTrayClickEvent, kDoubleClickWaitMs, FALSE);
  // This runs on the wait's own thread, so it only posts; the toggle itself happens in
  // OnTrayLButtonDown on the window's thread.
  if (m_bTrayDoubleClicked.load() || !m_hWnd) return;
  // The modal prompt is the window's: its thread looks at it first.
  PostMessage(WM_NCM_TRAY_CLICK, kTrayClickFromWait, 0);
}

LRESULT CDevAvizeMainDlg::OnTrayLButtonDown(WPARAM wParam, LPARAM) {
  if (wParam == kTrayClickFromWait) BringModalPromptForward();
  OrbLogger(u"UI").Info("CDevAvizeMainDlg::OnTrayLButtonDown start");
  RestoreAllModalDlg();
  if (m_bTrayHidden) {
    UIProgramBridge* bridge = UIProgram::Bridge();
    // The hidden flag is cleared only when the view was really asked for. Without a home window or
    // a bridge it stays set, and the next click tries again.
    if (HasTrayHomeWindow() && bridge) {
      bridge->ShowTrayDialog();
      m_bTrayHidden = 0;
    }
  } else {
    HideTrayView();
  }
  OrbLogger(u"UI").Info("CDevAvizeMainDlg::OnTrayLButtonDown end");
  return 0;
}
