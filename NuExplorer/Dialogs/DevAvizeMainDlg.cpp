/*
 * Carries the main window from construction to destruction. The constructor makes what needs no
 * window handle, such as the sync engine and two worker threads; OnInitDialog then registers the
 * window with the session, login and account code, and OnClose, OnDestroy and the destructor undo
 * this in stages. Work from other threads arrives as private messages, which the message map
 * routes to handlers on the window's own thread. Status changes share one pending flag between the
 * engine's callback and the tray handler.
 */
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"

#include "NuCommon/AppRunState.h"
#include "NuCommon/MainWindow.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/UIProgramBridge.h"
#include "NuExplorer/Dialogs/MainWindowMessages.h"
#include "NuExplorer/Dialogs/MainWindowSyncHost.h"
#include "NuExplorer/Dialogs/SyncStatusObserver.h"
#include "NuExplorer/Sync/FolderSyncManager.h"
#include "OrbNetwork/NetworkConnectivity.h"
#include "NuExplorer/KelmoDriveAccount/KelmoDriveLoginController.h"
#include "OrbLog/OrbLog.h"
#include "OrbNetwork/NetworkLibrary.h"
#include "pipe/OrbCommonServiceClient.h"
#include "Platform/Sync/Event.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Win32/Handle.h"
#include "Platform/Win32/Tick.h"
#include "loginsdk/panel/LoginSdkApi.h"
#include "Platform/MFC/MessageMap.h"
#include "Platform/Dialog/Resources.h"
#include "Platform/Gdi/Icons.h"
#include "Platform/Window/SessionEvents.h"
#include "Platform/Window/WindowPos.h"

CDevAvizeMainDlg* g_pCDevAvizeMainDlg = nullptr;

namespace {
constexpr UINT kMainDialogTemplate = 106;
constexpr UINT kMainIcon = 107;
}  // namespace

// The storage-page commands need two ranges, 205 alone and 207 to 208, because 206 between them
// opens the drive's root instead.
BEGIN_MESSAGE_MAP(CDevAvizeMainDlg, CDialogEx)
ON_WM_CLOSE()
ON_WM_DESTROY()
ON_WM_WINDOWPOSCHANGING()
ON_MESSAGE(WM_QUERYENDSESSION, OnQueryEndSession)
ON_MESSAGE(WM_ENDSESSION, OnEndSession)
ON_MESSAGE(WM_NCM_RESTART_APP, OnRestartApp)
ON_MESSAGE(WM_NCM_REFRESH_TRAY, OnRefreshTray)
ON_MESSAGE(WM_NCM_UPDATE_NOTICE_EVENT, OnKelmoDriveUpdateNoticeEvent)
ON_MESSAGE(WM_NCM_RUN_ON_UI_THREAD, OnRunFunction)
ON_MESSAGE(WM_NCM_LOGOUT, OnLogoutMessage)
ON_MESSAGE(WM_NCM_NOTIFY_RECONNECT, OnNotifyReConnect)
ON_MESSAGE(WM_NCM_NOTIFY_DISCONNECT, OnNotifyDisconnect)
ON_MESSAGE(WM_NCM_DISK_LOGIN_COMPLETE, OnCustomDiskLogInComplete)
ON_MESSAGE(WM_NCM_DISK_LOGOUT_COMPLETE, OnCustomDiskLogOutComplete)
ON_MESSAGE(WM_NCM_TEST_EVENT, OnRunTestFunction)
ON_MESSAGE(WM_NCM_LOGIN_CONTROLLER, OnKelmoDriveLoginControllerMsg)
ON_MESSAGE(WM_NCM_START_LOGIN, OnBeginAccountLoginMessage)
ON_MESSAGE(WM_NCM_MESSAGE_DLG, OnMessageDialogRequest)
ON_MESSAGE(WM_NCM_EXTERNAL_BROWSER_LOGIN, OnUserLoginFromExternalBrowser)
ON_MESSAGE(WM_NCM_RESUME_ACCOUNT_LOGIN, OnResumeAccountLogin)
ON_MESSAGE(WM_NCM_POPUP_DESTROYED, OnPopupDestroyed)
ON_MESSAGE(WM_NCM_CREATE_COMMON_DLG, OnCommonDlgRequest)
ON_MESSAGE(WM_NCM_LOGGED_OUT_ELSEWHERE, OnKickout)
ON_MESSAGE(WM_NCM_LOGGED_OUT, OnServiceMaintenance)
ON_MESSAGE(WM_NCM_ACCOUNT_INVALID, OnAccountInvalid)
ON_MESSAGE(WM_NCM_DO_LOGIN, DoLogIn)
ON_MESSAGE(WM_NCM_SERVER_CONNECTION_ERROR, OnServerConnectionErrMsg)
ON_MESSAGE(WM_NCM_SHOW_TRAY_DIALOG, OnShowTrayDialog)
ON_MESSAGE(WM_NCM_PROXY_AUTH_FAILED, OnProxyAuthenticateFail)
ON_MESSAGE(WM_NCM_SYNC_STOPPED, OnSyncStopped)
ON_MESSAGE(kTrayNotifyMessage, OnTrayNotify)
ON_MESSAGE(WM_NCM_TRAY_CLICK, OnTrayLButtonDown)
ON_MESSAGE(WM_NCM_SHOW_BALLOON, ShowBalloon)
ON_MESSAGE(WM_POWERBROADCAST, OnAPMNotification)
ON_MESSAGE(WM_NCM_POPUP_OPEN_FOLDER, OnOpenExplorerMessage)
ON_MESSAGE(WM_NCM_POPUP_OPEN_WEB, OnOpenWebPageMessage)
ON_MESSAGE(WM_NCM_JOINT_CERTIFICATE_EXTEND, OnJointCertificateExtend)
ON_MESSAGE(WM_NCM_OPEN_VERSION_DIALOG, OpenVersionDialog)
ON_COMMAND_RANGE(200, 204, OnMenuDeveloperItem)
ON_COMMAND_RANGE(205, 205, OnMenuStoragePage)
ON_COMMAND(206, OnMenuDriveRoot)
ON_COMMAND_RANGE(207, 208, OnMenuStoragePage)
ON_COMMAND(210, OnNewMenuSyncState)
ON_COMMAND(211, OnNewMenuSyncStop)
ON_COMMAND(212, OnNewMenuSyncRestart)
ON_COMMAND(213, OnNewMenuSyncFailList)
ON_MESSAGE(WM_WTSSESSION_CHANGE, OnSessionChange)
ON_MESSAGE(kIgnoredMessage3165, OnIgnoredMessage)
ON_MESSAGE(kIgnoredMessage3524, OnIgnoredMessage)
ON_MESSAGE(kIgnoredMessage3926, OnIgnoredMessage)
END_MESSAGE_MAP()

CDevAvizeMainDlg::CDevAvizeMainDlg() : CDialogEx(kMainDialogTemplate, nullptr) {
  InitializeCriticalSection(&m_TsUnmount);
  InitializeCriticalSection(&m_tsModal);
  m_hReportErrorStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  CreateSyncEngine();
  m_lastErrorNoticeTime.store(GetTickCount64());
  AppIsTerminated.store(0);
  // Set before the two threads start, so code running on them finds the pointer in place.
  g_pCDevAvizeMainDlg = this;
  StartTimerThread();
  StartChangeNoticeThread();
}

CDevAvizeMainDlg::~CDevAvizeMainDlg() {
  SetHarnessCalls(false);
  SetDetailLogCall(false);
  // Before the engine goes: no record reaches it any more.
  StopSyncNotices();
  // The program's bridge outlives the window and its engine.
  if (UIProgramBridge* bridge = UIProgram::Bridge()) bridge->SetSyncEngine(nullptr);
  m_pCommonServiceClient.reset();
  // OnDestroy makes this call too; here it covers an object whose window was never created, so the
  // stop must bear being run twice.
  StopChangeNoticeThread();
  m_timerThread.Stop();
  // Withdrawn only while this window is still the one registered; services set by someone else
  // stay in place.
  if (MainWindow::Services() == this) MainWindow::SetServices(nullptr);
  CAccountManager::GetInstance()->RemoveListener(this);
  // Turned off before it is emptied: a job added after the clearing would otherwise stay queued.
  m_jobQueue.SetEnabled(false);
  m_jobQueue.Clear();
  DestroyTrayIcon();
  if (m_hLoginThread) {
    // Closed windows have waited for it already.
    WaitForSingleObject(m_hLoginThread, 5000);
    CloseHandle(m_hLoginThread);
  }
  if (m_hReportErrorStop) CloseHandle(m_hReportErrorStop);
  DeleteCriticalSection(&m_tsModal);
  DeleteCriticalSection(&m_TsUnmount);
}

BOOL CDevAvizeMainDlg::OnInitDialog() {
  if (!CDialogEx::OnInitDialog()) return FALSE;
  // Brings WM_WTSSESSION_CHANGE to OnSessionChange; OnDestroy ends the registration while the
  // handle is still valid.
  WTSRegisterSessionNotification(m_hWnd, NOTIFY_FOR_THIS_SESSION);
  // The end of the session reaches this window only once the watcher has
  // its SIGTERM handler in place.
  Platform::WaitForSessionWatcher(5000);
  SetWindowText(u"Tavvo Kelmo Drive MAIN");
  SetHarnessCalls(true);
  CreateTrayIcon();
  CreateClientHomeDlg();
  // The period counts ticks of kTimerTickMs, so 2 means every 2 seconds.
  m_timerThread.SetTimer(kTrayRefreshWatchdogTimer, 2);
  m_pCommonServiceClient = std::make_unique<OrbCommonServiceClient>(CString(u"TavvoKelmoDriveMain"));
  if (HICON icon = LoadIconW(nullptr, MAKEINTRESOURCEW(kMainIcon))) {
    SetIcon(icon, TRUE);
    SetIcon(icon, FALSE);
  }
  NuUtility::SetMainWindow(m_hWnd);
  MainWindow::SetServices(this);
  SetDetailLogCall(true);
  KelmoDriveLoginController::GetInstance().SetListenWindow(this);
  // From here on the account manager posts 3435, 3437 and 3438 here.
  CAccountManager::GetInstance()->AddListener(this);
  // Comes after the listen window and the account listener are set, so that the sign-in's messages
  // have a window to reach.
  StartLoginDrive();
  // Read before the watcher starts, because the watcher's thread writes the same field and an
  // older cached value must not replace its report.
  m_bNetworkAvailable = NetworkLibrary::IsNetworkAvailableCached();
  StartConnectivityWatcher();
  PostMessage(WM_NCM_REFRESH_TRAY, 0, 0);
  OrbLogger(u"UI").Info("Main window is ready");
  return TRUE;
}

BOOL CDevAvizeMainDlg::PreTranslateMessage(MSG* msg) {
  // Enter and Escape would end the modal loop.
  if (msg->wParam == 13 || msg->wParam == 27) return TRUE;
  return CDialogEx::PreTranslateMessage(msg);
}

void CDevAvizeMainDlg::OnSyncStatusChanged() {
  // The exchange returns the old value, so only the call that turns 0 into 1 posts. With three
  // changes before the handler runs, the first gets 0 and posts, the other two get 1 and do
  // nothing.
  if (m_bTrayRefreshPending.exchange(1) == 0) PostMessage(WM_NCM_REFRESH_TRAY, 0, 0);
}

LRESULT CDevAvizeMainDlg::OnRefreshTray(WPARAM, LPARAM) {
  // Cleared before the state is computed: a change that arrives during the refresh then posts
  // another one. Cleared afterwards, that change would be lost.
  m_bTrayRefreshPending.store(0);
  RefreshTrayState();
  return 0;
}

// Takes ownership of the callable that RunOnUiThread allocated and deletes it after the call. An
// empty function gives 0, since calling it would throw.
LRESULT CDevAvizeMainDlg::OnRunFunction(WPARAM wParam, LPARAM) {
  auto* callable = reinterpret_cast<UiThreadCall*>(wParam);
  if (!callable) return 0;
  const int result = *callable ? (*callable)() : 0;
  delete callable;
  return result;
}

// The callable is moved to the heap because a posted one outlives this call, so it must not
// capture the caller's locals by reference. A sent one blocks the caller until the handler
// returns; a caller holding a lock that the UI thread wants would deadlock.
LRESULT CDevAvizeMainDlg::RunOnUiThread(UiThreadCall callable, bool asynchronous) {
  auto* held = new UiThreadCall(std::move(callable));
  if (!asynchronous) return SendMessage(WM_NCM_RUN_ON_UI_THREAD, reinterpret_cast<WPARAM>(held), 0);
  if (PostMessage(WM_NCM_RUN_ON_UI_THREAD, reinterpret_cast<WPARAM>(held), 0)) return TRUE;
  // A failed post never reaches OnRunFunction, so the callable is freed here; after a successful
  // post it belongs to the handler.
  delete held;
  return FALSE;
}

LRESULT CDevAvizeMainDlg::OnIgnoredMessage(WPARAM, LPARAM) { return 1; }

void CDevAvizeMainDlg::OnClose() {
  // The sign-in step ends first, while the window still exists, so it cannot open a popup after
  // CloseAllDlg has run.
  WaitLogInProcessFinish();
  CloseAllDlg();
  KelmoDriveLoginController::GetInstance();
  quitSDK();
  DestroyTrayIcon();
  m_bTrayHidden = 1;
  KillAllTimer();
  // The base handler comes last, once the dialogs, tray icon and timers are dealt with.
  CDialogEx::OnClose();
}

void CDevAvizeMainDlg::OnDestroy() {
  // No report reaches the window once it is gone, and no notice is told.
  StopConnectivityWatcher();
  StopChangeNoticeThread();
  DestroyClientHomeDlg();
  CAccountManager::GetInstance()->RemoveListener(this);
  KelmoDriveLoginController::GetInstance().SetListenWindow(nullptr);
  WTSUnRegisterSessionNotification(m_hWnd);
  // Cleared only if it still names this window, so a handle set by another is kept.
  if (NuUtility::GetMainWindow() == m_hWnd) NuUtility::SetMainWindow(nullptr);
  CDialogEx::OnDestroy();
}

// The message comes before the change is applied, so editing the flags decides the outcome. The
// base runs first and cannot put the show flag back. Other bits survive: 0x0043 (show, no move, no
// size) becomes 0x0003.
void CDevAvizeMainDlg::OnWindowPosChanging(WINDOWPOS* pos) {
  CDialogEx::OnWindowPosChanging(pos);
  // The window is never shown.
  pos->flags &= ~SWP_SHOWWINDOW;
}
