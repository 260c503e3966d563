// The main program's main window: a dialog that is never shown, run modally
// for the whole life of the running instance. Its modal loop is the
// program's UI thread; other threads reach it through its private messages.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <tuple>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "controls/GlobalPopupController.h"
#include "NuExplorer/Accounts/MainWindowServices.h"
#include "NuExplorer/Sync/VirtualFolder.h"
#include "controls/OrbCommonDlgRequest.h"
#include "OrbAsync/OrbAsyncJobQueue.h"
#include "OrbCommon/TimerThread.h"
#include "Platform/MFC/Dialog.h"
#include "Platform/MFC/CString.h"
#include "Platform/Sync/CriticalSection.h"
#include "Platform/Tray/TrayIcon.h"

class CAccount;
class CDriveHold;
class CNetworkConnectivity;
class COrbDialog;
class CPCClientHomeDlg;
class FolderSyncManager;
class MainWindowSyncHost;
struct NotifyData;
struct SyncFailRecord;
class OrbCommonServiceClient;
class SyncStatusObserver;

class CDevAvizeMainDlg : public CDialogEx, public CGlobalPopupController, public MainWindowServices {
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
  // Deletes the account made for a sign-in that has not ended (never listed),
  // with its push manager's threads.
  static void DropPendingSignInAccount();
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

  // The host of the program's dialogs: their icon, the modal registry that
  // a tray click brings back to the front.
  void OnPopupShown(COrbDialog* dialog) override;
  void OnPopupHiding(COrbDialog* dialog) override;
  void OnPopupInit(COrbDialog* dialog) override;
  void AddModal(HWND window) override;
  void OnPopupReserved() override;
  // The tray window, behind which hosted dialogs are placed; null while the
  // program has none.
  HWND GetHomePopupWindow() override;
  // Gives the dialog the program's icon (big and small).
  void SetPopupIcon(COrbDialog* dialog);
  // Brings every registered modal window that still exists to the front;
  // forgets the others. UI thread.
  void RestoreAllModalDlg();
  // Asks every registered modal window that still exists to close; forgets
  // the others.
  void CloseAllModalDlg();
  // Closes the hosted and modal dialogs, the UI program's windows and the
  // login window.
  void CloseAllDlg();
  // With EnumWindows: closes the process's standard dialogs other than the
  // main window and the account window.
  static BOOL CloseOtherDialogsProc(HWND window, LPARAM unused);

  // The generic message dialog of the request: modal on the calling thread
  // (its end code) or hosted on a thread of its own (its id); -1 without a
  // request or when no dialog could be made.
  int OnCreateOrbCommonDlg(const OrbCommonDlgRequest* request);
  int ShowCommonDlg(CString message, int singleDialogId);
  int ShowCommonDlgEx(CString message, int singleDialogId, int useSingleDialogId);
  int ShowCommonDlgFull(CString message, int type, int width, CString icon, CString heading, CString attention,
                        CString extra, CString extraTail);
  int ShowCommonDlgWithTitle(CString title, CString message, CString icon, CString heading, CString attention,
                             CString extra, CString extraTail);
  int ShowCommonTimerDlg(CString title, CString message);
  // An error popup (an empty message is the temporary-error text, shown at
  // most once in 10 s while signed in). True when nothing was shown or the
  // dialog ended with 1.
  bool ShowCommonErrorMsg(CString message, int width);
  // After a recycle-bin delete (1) or restore (2): closes its progress
  // dialog and tells the user what failed.
  void RecycleErrorHandle(int operation, int progressId, int requestSize, int failCount, int lastCode);
  // A message dialog of the UI program, through 3153.
  void PostMessageDlgRequest(CString title, CString content, std::function<void()> onCancel,
                             std::function<void()> onOk, int style);
  // The UI program's text of the key, or the key itself without it.
  CString GetLocalString(const CStringA& key);
  // The tray's information balloon; the program has no tray icon to show it.
  virtual void ShowInfoBalloon(CString text);

  // What the user is told of a result of the older sign-in dialogs; 6 and
  // 12 quit. Always true.
  bool ShowLoginErrorMessage(int result);
  // The older sign-in step (2226) on a worker thread, when no account is
  // active and no such step still runs.
  LRESULT DoLogIn(WPARAM wParam, LPARAM lParam);
  static DWORD StartLogInCaller(LPVOID window);
  void StartLogIn();
  // While the window closes: the sign-in step's popups are closed and its
  // thread joined.
  void WaitLogInProcessFinish();

  // The server time in seconds since 1970: the base taken at the last
  // drive login plus the whole seconds since; the clock's time without one.
  INT64 GetServerTime();
  // The server time at +0900: "YYYY-MM-DDTHH:MM:SS.000+0900".
  CString FormatServerTime();
  static CString FormatServerTimeText(INT64 seconds);
  // The tray (DevAvizeMainDlgTray.cpp). Computes the tray state: 9 offline,
  // 3 signed out, 6 paused, 0 no sync folder running, 5 the engine busy, 7
  // failed or conflicting items, 4 in step; then shows it.
  void RefreshTrayState();
  // The state's icon (5 animated), and the sync status the user-interface
  // program is told; nothing when the state is the current one.
  void SetTrayIconState(int state, bool reachedByBusyTest);
  // Icon resource by tray state.
  static const UINT kTrayIconIds[10];

  // The tray home window (Tray/DevAvizeMainDlgTrayHome.cpp): made hidden by
  // OnInitDialog, destroyed with this window; it owns the tray menu, which a
  // right click on the tray icon opens.
  virtual void CreateClientHomeDlg();
  void DestroyClientHomeDlg();
  CPCClientHomeDlg* GetClientHomeDlg() { return m_pClientHomeDlg.get(); }
  void ShowTrayMenu();
  // Hands the balloon to the tray home window's balloon list (made on first
  // use), which drops it when its kind came less than its interval ago.
  void ShowBalloonPopup(const CString& text, const CString& secondText, int kind, int interval);
  // Whether the tray home window exists.
  bool HasTrayHomeWindow();
  // The tray menu as the bus icon's hosts draw it (the right click's menu).
  Platform::Tray::MenuModel TrayMenuModel();
  // The tray view hidden: the flag set, the home window and its companion
  // hidden.
  void HideTrayView();
  // While the home window's modal prompt is open (its count above 0): the
  // home window to the front and the modal dialogs restored. UI thread.
  void BringModalPromptForward();
  // The observer of the engine's item states: each change, unless of a "~"
  // name, goes to the user-interface program through the home window's
  // relay.
  static std::shared_ptr<SyncStatusObserver> MakeSyncStatusObserver();
  // After a sign-out: the paused flag cleared, the tray list emptied and its
  // buttons and spinner hidden, the tray refreshed.
  void SyncStatusReset();
  // Logs that the log-sending window was asked for; the window is the
  // user-interface program's.
  void OpenErrorReportDialog();
  // A toast of the home window (1 signed in, 5 signed out); the program has
  // no notifier for them.
  virtual void ShowTrayToast(const CString& text, int type);
  struct ClientHomeDeleter {
    void operator()(CPCClientHomeDlg* home) const;
  };
  std::unique_ptr<CPCClientHomeDlg, ClientHomeDeleter> m_pClientHomeDlg;

  // The tray's commands (DevAvizeMainDlgCommands.cpp). Opens the folder
  // (a file: its folder; empty: the drive's root) in the file manager; the
  // drive's root exactly also has the drive refresh it.
  virtual void OpenExplorer(CString path);
  // The refresh of the drive's root while the account is still the active
  // one and its drive mounted.
  static DWORD OpenExplorerThreadProc(CAccount* account, CDriveHold drive);
  // The page with the account's sign-in cookie, else in the browser.
  virtual void OpenURLWithCookie_IfExists(CString address);
  // The consumer-storage page of command 205, 207 or 208; empty otherwise.
  static CString StoragePageUrl(int command);
  void OnNewMenuSyncState();
  void OnNewMenuSyncStop();
  void OnNewMenuSyncRestart();
  void OnNewMenuSyncFailList();
  // The sync tab of the user-interface program's settings window.
  void ShowSyncDlg();

  // Diagnostics (DevAvizeMainDlgDiagnostics.cpp). The hidden developer
  // items 200-204 of the tray menu: 202 the statistics log, 203 the error
  // report; the others are the developer harness's.
  void ProcessMenu(int menuId);
  // The developer harness: its general test dialog (204), UI tester (201)
  // and feature tester (200), run modally, and the calls its cases make of this window.
  void OpenGeneralTestDialog();
  void OpenUITestDialog();
  void OpenFeatureTestDialog();
  // Runs the callable on this window's thread by 3824 (only with the test
  // switch); true when it ran.
  bool Test(std::function<void()> callable);
  void SetHarnessCalls(bool installed);
  // The invocation statistics to the legacy log (nothing while it is off);
  // this call is counted under the empty name.
  void LogFunctionStatistics();
  // Starts the reporter ("-q") and waits, behind the loading circle, until
  // it ends or the window's dialogs are closed (the reporter then runs on).
  // True when it ended; false when it could not start or was left running.
  bool ReportError();
  // Ends a ReportError wait (the dialogs close: quit, logout, DisableCloud).
  void StopReportErrorWait();
  // On: the legacy log to a new file, every sink from TRACE. Off: the sinks
  // at Application.ini's [ORBLOG] LEVEL (default WARN).
  void SetDetailLog(bool on);
  // The information page's switch of detailed logging reaches SetDetailLog
  // while installed.
  void SetDetailLogCall(bool installed);
  // The window's position to the log while an account is active.
  void SavePccPos();
  std::atomic<bool> m_bReportErrorRunning{false};
  // Root refreshes started by OpenExplorer (for tests).
  std::atomic<int> m_nExplorerRefreshes{0};

  // The change notices of added items (DevAvizeMainDlgChangeNotices.cpp):
  // an item under the key (first, second, third); any thread.
  bool AddChangeNotice(CString third, CString second, CString first, CString item);
  // Shows nothing: the program has no balloon of its own.
  virtual bool ShowChangeBalloon(CString text);

  // The timer thread's tasks (DevAvizeMainDlgSystemEvents.cpp): the sync
  // progress while the tray shows syncing, every tick; the re-post of a
  // tray refresh not yet handled, every second tick.
  static constexpr DWORD kTimerTickMs = 1000;
  static constexpr UINT32 kSyncProgressTimer = 103;
  static constexpr UINT32 kTrayRefreshWatchdogTimer = 104;
  static void CloudTimerCallback(UINT32 taskId, void* window);
  // A change the connectivity watcher reports, on its thread
  // (DevAvizeMainDlgConnectivity.cpp); acted on only when the probe of the
  // connectivity-test address agrees.
  void OnNetworkStatusChanged(int connected);
  // 1 when the test address answered with a body.
  static int ProbeConnectivity();
  static CStringA ConnectivityTestUrl();
  // Tasks 101 and 102 are accepted; nothing adds them.
  static constexpr UINT32 kIdleCheckTimer = 101;
  static constexpr UINT32 kIdleTimer = 102;
  void KillAllTimer();
  // Removes task 101 only.
  void KillAllTimerExceptForNetworkCheck();
  // The developer harness's "Disconnect": closes the dialogs, hides the tray
  // view, unmounts every account's disk; a call while one runs returns at
  // once.
  void DisableCloud();
  std::atomic<bool> m_DisableCloudProcessing{false};
  // Runs inside DisableCloud, before the disks are unmounted (for tests).
  using DisableCloudHook = void (*)();
  static inline DisableCloudHook s_disableCloudHook = nullptr;
  // Unmounts the disk of every listed account, removing its storage, and
  // empties the drive-information record, under m_TsUnmount; then the
  // overlay extensions get the emptied record.
  void UnMountAllDisk();
  OrbCommon::CTimerThread m_timerThread;
  // The progress last sent; the timer thread's own.
  int m_nReportedTotal = 0;
  int m_nReportedCompleted = 0;
  CXTPTrayIcon m_trayIcon;
  // The still icon shown, 0 while the state animates. UI thread.
  UINT m_nTrayIconShown = 202;
  // Whether the account is still in the account manager's list.
  static bool IsListedAccount(CAccount* account);

  // The sync engine's status callback: one tray refresh however many
  // changes arrive before the UI thread handles it.
  void OnSyncStatusChanged();

  // The sync folders of the signed-in account (DevAvizeMainDlgSyncFolders.cpp).
  // One new pair of the account; true when the engine took it.
  bool AttachBetaSyncFolder(CAccount* account, const CString& localPath, const CString& serverBasePrefixPath,
                            int virtualFolder, const CString& serverBasePostfixPath, bool createMissing);
  // The sync settings' start of a pair (their services' attachPair): the
  // pair of the account signed in under that unique key, through the main
  // window in place; on the main job queue's worker.
  static bool AttachSyncSettingPair(const std::string& accountId, const CString& localPath,
                                    const CString& serverBasePostfixPath, VirtualFolder virtualFolder,
                                    const CString& serverBasePrefixPath);
  void ReleaseAccountSyncDatabase(CAccount* account);
  // The push session's records go to this window's engine from the first
  // call until the second (DevAvizeMainDlgSyncNotices.cpp).
  void StartSyncNotices();
  void StopSyncNotices();
  // One record for the engine; on the notification queue's worker.
  void DoSync(const NotifyData& record);
  bool MigrateSyncDatabaseAsync(const CAccountData& record);
  // A folder of the active account's drive chosen in the folder selection
  // dialog of that mode, or an empty text when it was cancelled. Defined
  // with that dialog (NuExplorerFolderSelectDlg), which a caller links.
  CString SelectDriveFolder(CString description, CString startPath, int mode);
  // One entry a pair: (server path, local path, unused). True when no local
  // path and no server path equals, holds or lies inside another.
  struct SyncFolderCandidate {
    CString serverPath;
    CString localPath;
    int unused = 0;
  };
  static bool CheckSyncFolderOverlap(const std::vector<SyncFolderCandidate>& entries);
  bool HasActiveSyncFolder(const std::string& accountId);
  // Removes the account's conflict entries whose three paths are these
  // (case ignored) and refreshes the tray; true when one was removed.
  // Clears the marks of the fail records, then refreshes the tray once.
  void ClearSyncFailMarks(const std::vector<SyncFailRecord>& records);
  bool RemoveSyncConflict(const std::string& accountId, const CString& path, const CString& firstCopy,
                          const CString& secondCopy);
  // The engine; null when its database could not be opened.
  FolderSyncManager* GetFolderSyncManager() { return m_pFolderSyncManager.get(); }
  // An answer in place of the migration dialog: given the candidates'
  // local paths, true for OK. Without one the dialog asks.
  using MigrationPrompt = std::function<bool(const std::vector<CString>& localPaths)>;
  static void SetMigrationPrompt(MigrationPrompt prompt);

  // The sync engine and its observer; the engine is made before the job
  // queue, so that the queue (whose jobs use it) stops first.
  std::unique_ptr<MainWindowSyncHost> m_pSyncHost;
  std::unique_ptr<FolderSyncManager> m_pFolderSyncManager;
  std::shared_ptr<SyncStatusObserver> m_syncStatusObserver;
  // The main job queue: one worker, jobs in the order queued.
  OrbAsync::OrbAsyncJobQueue<> m_jobQueue{u"JobQueueForMain"};
  std::atomic<BYTE> m_bTrayRefreshPending{0};
  CRITICAL_SECTION m_TsUnmount;
  // The common service's client of the main program, from OnInitDialog on.
  std::unique_ptr<OrbCommonServiceClient> m_pCommonServiceClient;
  // The last confirmed connectivity: written by the connectivity watcher's
  // thread, read by the tray refresh.
  std::atomic<int> m_bNetworkAvailable{1};
  int m_bSuspended = 0;
  int m_nTrayState = 0;
  int m_bTrayHidden = 1;
  // Set by the pause, cleared by the resume; read by the tray refresh.
  std::atomic<BYTE> m_bSyncPaused{0};
  // Bumped by every SyncStop and SyncRestart: a queued pause or resume job
  // acts only when no later one came before it ran.
  std::atomic<std::uint64_t> m_nSyncGeneration{0};
  // While set (by the user-interface program's modal windows) the tray
  // icon's mouse notifications are ignored; written on pipe workers.
  std::atomic<bool> m_bBlockAllWindows{false};
  // Window handle -> 1: the modal dialogs open over the program.
  std::map<HWND, int> m_modalDlgs;
  CRITICAL_SECTION m_tsModal;
  // GetTickCount64 of the last server-connection notice; the construction
  // time at first, so the first 60 s show none.
  std::atomic<ULONGLONG> m_lastErrorNoticeTime{0};
  // GetTickCount of the last temporary-error popup; 0 none yet.
  std::atomic<DWORD> m_dwLastUnknownErrorTick{0};
  // The older sign-in step's thread (UI thread only) and whether it still
  // runs (cleared by the thread).
  HANDLE m_hLoginThread = nullptr;
  std::atomic<int> m_bLoginThreadRunning{0};
  // The server's clock at the last drive login: set on the UI thread, read
  // by the sync jobs (GetServerTime), both under m_serverTimeLock.
  std::mutex m_serverTimeLock;
  INT64 m_nBaseServerTime = 0;       // seconds since 1970, 0 before the first drive login
  ULONGLONG m_nBaseServerTick = 0;   // GetTickCount64 when it was taken
  void SetBaseServerTime(INT64 seconds, ULONGLONG tick);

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
  LRESULT OnPopupDestroyed(WPARAM wParam, LPARAM lParam);
  LRESULT OnCommonDlgRequest(WPARAM wParam, LPARAM lParam);
  LRESULT OnKickout(WPARAM wParam, LPARAM lParam);
  LRESULT OnServiceMaintenance(WPARAM wParam, LPARAM lParam);
  LRESULT OnAccountInvalid(WPARAM wParam, LPARAM lParam);
  LRESULT OnServerConnectionErrMsg(WPARAM wParam, LPARAM lParam);
  LRESULT OnShowTrayDialog(WPARAM wParam, LPARAM lParam);
  LRESULT OnProxyAuthenticateFail(WPARAM wParam, LPARAM lParam);
  LRESULT OnSyncStopped(WPARAM wParam, LPARAM lParam);
  // 10045: the icon's mouse messages; 3141: the tray view toggles (wParam
  // kTrayClickFromWait: posted by the single-click wait, which leaves the
  // modal prompt to this thread).
  static constexpr WPARAM kTrayClickFromWait = 1;
  LRESULT OnTrayNotify(WPARAM wParam, LPARAM lParam);
  LRESULT OnTrayLButtonDown(WPARAM wParam, LPARAM lParam);
  // 3137: a BalloonRequest (lParam) and an INT32 block (wParam), both freed.
  LRESULT ShowBalloon(WPARAM wParam, LPARAM lParam);
  // The balloon's clicks: 3142 a folder, 3143 a web page (lParam an owned
  // CString*), 3145 and 3147 only logged.
  LRESULT OnOpenExplorerMessage(WPARAM wParam, LPARAM lParam);
  LRESULT OnOpenWebPageMessage(WPARAM wParam, LPARAM lParam);
  LRESULT OnJointCertificateExtend(WPARAM wParam, LPARAM lParam);
  LRESULT OpenVersionDialog(WPARAM wParam, LPARAM lParam);
  void OnMenuStoragePage(UINT command);
  void OnMenuDeveloperItem(UINT command);
  void OnMenuDriveRoot();
  LRESULT OnAPMNotification(WPARAM event, LPARAM data);
  LRESULT OnSessionChange(WPARAM code, LPARAM sessionId);
  DECLARE_MESSAGE_MAP()

 private:
  // Makes the engine over the main sync database; logs and leaves it null
  // when that cannot be opened.
  void CreateSyncEngine();
  void AttachSyncFolders(CAccount* account);
  // The pause and resume jobs of one generation.
  void RunSyncStopJob(CAccount* account, std::uint64_t generation);
  void RunSyncRestartJob(CAccount* account, std::uint64_t generation);
  void StartTimerThread();
  void StartChangeNoticeThread();
  void StopChangeNoticeThread();
  void ChangeNoticeThreadProc();
  // One text per key, in key order; the collection is emptied.
  std::vector<CString> TakeChangeNoticeTexts();
  using ChangeNoticeKey = std::tuple<CString, CString, CString>;
  std::mutex m_changeNoticeLock;
  std::map<ChangeNoticeKey, std::set<CString>> m_changeNotices;
  ULONGLONG m_firstChangeNoticeTick = 0;
  ULONGLONG m_lastChangeNoticeTick = 0;
  HANDLE m_hChangeNoticeAdded = nullptr;
  HANDLE m_hChangeNoticeStop = nullptr;
  // Manual-reset: set while no ReportError wait may go on.
  HANDLE m_hReportErrorStop = nullptr;
  std::thread m_changeNoticeThread;
  void StartConnectivityWatcher();
  // Refuses further reports and waits for the one in hand.
  void StopConnectivityWatcher();
  std::unique_ptr<CNetworkConnectivity> m_pConnectivity;
  struct ConnectivityGate {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
    bool closed = false;
  } m_connectivityGate;
  void CreateTrayIcon();
  // Hides the icon and ends a click wait.
  void DestroyTrayIcon();
  void StartTrayClickWait();
  void TrayClickThreadProc();

  // The single-click wait: its thread, the double click that ends it.
  std::thread m_trayClickThread;
  HANDLE m_hTrayClickEvent = nullptr;
  std::atomic<int> m_bTrayDoubleClicked{0};
};

// The one main window from its construction on; null before.
extern CDevAvizeMainDlg* g_pCDevAvizeMainDlg;

// The name of a WM_ENDSESSION flags value for the log.
const char* EndSessionFlagsName(LPARAM flags);
