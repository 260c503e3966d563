// The main program's main window: a dialog that is never shown, run modally
// for the whole life of the running instance. Its modal loop is the
// program's UI thread; other threads reach it through its private messages.
#pragma once

#include <atomic>
#include <functional>

#include "OrbAsync/OrbAsyncJobQueue.h"
#include "Platform/MFC/Dialog.h"
#include "Platform/Sync/CriticalSection.h"

class CDevAvizeMainDlg : public CDialogEx {
 public:
  CDevAvizeMainDlg();
  ~CDevAvizeMainDlg() override;

  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;

  // The one orderly quit; on the UI thread. With `restart`, the launcher
  // is started once the window is closed.
  void OnExit(bool restart);
  // Nonzero: go on with the quit.
  int IsWantTransferStop();

  // The sync engine's status callback: one tray refresh however many
  // changes arrive before the UI thread handles it.
  void OnSyncStatusChanged();

  // The main job queue: one worker, jobs in the order queued.
  OrbAsync::OrbAsyncJobQueue<> m_jobQueue{u"JobQueueForMain"};
  std::atomic<BYTE> m_bTrayRefreshPending{0};
  CRITICAL_SECTION m_TsUnmount;
  int m_bNetworkAvailable = 1;
  int m_bSuspended = 0;
  int m_nTrayState = 0;
  int m_bTrayHidden = 1;

 protected:
  void OnClose();
  void OnDestroy();
  void OnWindowPosChanging(WINDOWPOS* pos);
  LRESULT OnQueryEndSession(WPARAM wParam, LPARAM lParam);
  LRESULT OnEndSession(WPARAM wParam, LPARAM lParam);
  LRESULT OnKelmoDriveUpdateNoticeEvent(WPARAM wParam, LPARAM lParam);
  LRESULT OnRestartApp(WPARAM wParam, LPARAM lParam);
  LRESULT OnRefreshTray(WPARAM wParam, LPARAM lParam);
  LRESULT OnRunOnUIThread(WPARAM wParam, LPARAM lParam);
  LRESULT OnIgnoredMessage(WPARAM wParam, LPARAM lParam);
  DECLARE_MESSAGE_MAP()
};

// The one main window from its construction on; null before.
extern CDevAvizeMainDlg* g_pCDevAvizeMainDlg;

// The name of a WM_ENDSESSION flags value for the log.
const char* EndSessionFlagsName(LPARAM flags);
