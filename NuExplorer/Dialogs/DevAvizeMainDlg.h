// The main program's main window: a dialog that is never shown, run modally
// for the whole life of the running instance. Its modal loop is the
// program's UI thread; other threads reach it through its private messages.
#pragma once

#include <atomic>
#include <functional>

#include "NuExplorer/Accounts/MainWindowServices.h"
#include "OrbAsync/OrbAsyncJobQueue.h"
#include "Platform/MFC/Dialog.h"
#include "Platform/MFC/CString.h"
#include "Platform/Sync/CriticalSection.h"

class CAccount;

class CDevAvizeMainDlg : public CDialogEx, public MainWindowServices {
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

  // Runs the callable on the UI thread: posted (asynchronous: whether the
  // post succeeded) or sent (its result).
  using UiThreadCall = std::function<int()>;
  LRESULT RunOnUiThread(UiThreadCall callable, bool asynchronous);

  // Loads the stored accounts after start-up and starts the sign-in.
  int StartLoginDrive();
  // Signs in the first stored account, or a new company-drive account
  // through the login window; a final result arrives as 1026/4.
  void BeginAccountLogin();
  void OnKelmoDriveLoginResultSucceeded(CAccount* account);
  // What the user is told, by result; an account made only for this
  // sign-in is destroyed.
  void OnKelmoDriveLoginResultFailed(CAccount* account, int result);

  // What the accounts ask of the main window.
  bool AddMainJob(std::function<void()> job) override;
  void WaitMainJobQueueIdle() override;
  bool AttachSyncFoldersAsync(CAccount* account) override;
  void DetachSyncFolders(CAccount* account) override;
  void ReleaseSyncDatabases(CAccount* account) override;
  bool OfferSyncMigration(const CAccountData& record) override;
  bool IsSyncPaused() override;
  void SyncStop() override;
  void SyncRestart() override;
  bool ToastsSupported() override;
  void ClearToasts() override;
  void StartUpdateNoticeWork() override;

  // The server time in seconds since 1970: the base taken at the last
  // drive login plus the whole seconds since; the clock's time without one.
  INT64 GetServerTime();
  // The server time at +0900: "YYYY-MM-DDTHH:MM:SS.000+0900".
  CString FormatServerTime();
  static CString FormatServerTimeText(INT64 seconds);
  // Computes the tray state: 9 offline, 3 signed out, 6 paused, 0 no sync
  // folder running.
  void RefreshTrayState();
  // Whether the account is still in the account manager's list.
  static bool IsListedAccount(CAccount* account);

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
  BYTE m_bSyncPaused = 0;
  INT64 m_nBaseServerTime = 0;       // seconds since 1970, 0 before the first drive login
  ULONGLONG m_nBaseServerTick = 0;   // GetTickCount64 when it was taken

 protected:
  void OnClose();
  void OnDestroy();
  void OnWindowPosChanging(WINDOWPOS* pos);
  LRESULT OnQueryEndSession(WPARAM wParam, LPARAM lParam);
  LRESULT OnEndSession(WPARAM wParam, LPARAM lParam);
  LRESULT OnKelmoDriveUpdateNoticeEvent(WPARAM wParam, LPARAM lParam);
  LRESULT OnRestartApp(WPARAM wParam, LPARAM lParam);
  LRESULT OnRefreshTray(WPARAM wParam, LPARAM lParam);
  LRESULT OnRunFunction(WPARAM wParam, LPARAM lParam);
  LRESULT OnIgnoredMessage(WPARAM wParam, LPARAM lParam);
  LRESULT OnLogoutMessage(WPARAM wParam, LPARAM lParam);
  LRESULT OnNotifyReConnect(WPARAM wParam, LPARAM lParam);
  LRESULT OnNotifyDisconnect(WPARAM wParam, LPARAM lParam);
  LRESULT OnCustomDiskLogInComplete(WPARAM wParam, LPARAM lParam);
  LRESULT OnCustomDiskLogOutComplete(WPARAM wParam, LPARAM lParam);
  LRESULT OnRunTestFunction(WPARAM wParam, LPARAM lParam);
  LRESULT OnKelmoDriveLoginControllerMsg(WPARAM wParam, LPARAM lParam);
  LRESULT OnBeginAccountLoginMessage(WPARAM wParam, LPARAM lParam);
  LRESULT OnMessageDialogRequest(WPARAM wParam, LPARAM lParam);
  LRESULT OnUserLoginFromExternalBrowser(WPARAM wParam, LPARAM lParam);
  LRESULT OnResumeAccountLogin(WPARAM wParam, LPARAM lParam);
  DECLARE_MESSAGE_MAP()
};

// The one main window from its construction on; null before.
extern CDevAvizeMainDlg* g_pCDevAvizeMainDlg;

// The name of a WM_ENDSESSION flags value for the log.
const char* EndSessionFlagsName(LPARAM flags);
