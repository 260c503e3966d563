// What follows a drive login: the account manager's broadcasts, logout
// requests, the push session's state, the server time and the tray state.
#include <algorithm>
#include <ctime>
#include <functional>

#include "NuCommon/ApplicationIni.h"
#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/UIProgramBridge.h"
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "NuExplorer/Dialogs/MainWindowMessages.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/KelmoDriveAccount/KelmoDriveAccount.h"
#include "NuExplorer/KelmoDriveAccount/KelmoDriveLoginController.h"
#include "NuExplorer/KelmoDriveNotice/KelmoDriveNoticeManager.h"
#include "NuExplorer/KelmoDriveToast/KelmoDriveToastNotifier.h"
#include "NuExplorer/ServerManager/ServerManager.h"
#include "NuExplorer/Settings/SettingsFacade.h"
#include "NuExplorer/ThreadPool/SharedThreadPool.h"
#include "NuExplorer/ThreadPool/ThreadPool.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/LockObject.h"
#include "OrbCommon/Profile.h"
#include "OrbCommon/ResourceString.h"
#include "OrbCommon/TimeText.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Toast/WinToast.h"
#include "Platform/Thread/Thread.h"
#include "Platform/Win32/Handle.h"
#include "Platform/Win32/Tick.h"

namespace {

// Handles what the account layer posts to the main window around a drive sign-in. StartLoginDrive
// loads the accounts and begins the login; the completion message then closes open dialogs and
// stores the server's time with a tick count, from which later server times are computed. Logout,
// kickout and maintenance messages end the active account's session and, depending on the case,
// tell the user. Handlers that use an account pointer carried by a message first check it with
// IsListedAccount, since a posted pointer can outlive its account.
CString AccountTitle(CAccount* account) {
  CString name = account->GetDisplayName();
  if (name.IsEmpty()) name = GetCloudTypeName(account->m_AccountData.m_nType);
  return name;
}

}  // namespace

// Compares pointer values in a local copy of the account list and never dereferences the argument,
// so it can be asked about an account that may already be deleted. Null counts as not listed.
bool CDevAvizeMainDlg::IsListedAccount(CAccount* account) {
  if (!account) return false;
  const std::vector<CAccount*> accounts = CAccountManager::GetInstance()->GetAccounts();
  return std::find(accounts.begin(), accounts.end(), account) != accounts.end();
}

int CDevAvizeMainDlg::StartLoginDrive() {
  if (OrbCommon::g_logOutputFlags.load()) OrbCommon::WriteLog(u"Global", u"%s: ENTER!", u"CDevAvizeMainDlg::StartLoginDrive");
  CAccountManager::GetInstance()->LoadAccounts();
  // The start-up version check runs beside the sign-in; a forced update
  // hands over to the launcher at once.
  if (KelmoDriveNoticeManager* notices = KelmoDriveNoticeManager::Existing())
    GetSharedThreadPool().Submit([notices] { notices->CheckAtStartup(); });
  // The check above is submitted, not awaited, so the login begins without its result.
  // LoadAccounts has to come before this call, which starts from the loaded accounts.
  BeginAccountLogin();
  if (OrbCommon::g_logOutputFlags.load()) OrbCommon::WriteLog(u"Global", u"%s: LEAVE!", u"CDevAvizeMainDlg::StartLoginDrive");
  return 1;
}

// Advances the stored server time by the ticks passed since, so a change of the PC's clock does
// not move it. With base 1000 taken at tick 50000, a call at tick 53999 adds 3999 / 1000 = 3 whole
// seconds and returns 1003. A base of 0 means no server time is known, and the local clock answers
// instead.
INT64 CDevAvizeMainDlg::GetServerTime() {
  INT64 base = 0;
  ULONGLONG tick = 0;
  {
    // Both values are copied under one lock: a new base paired with an old tick would count the
    // time between the two settings twice.
    std::lock_guard lock(m_serverTimeLock);
    base = m_nBaseServerTime;
    tick = m_nBaseServerTick;
  }
  if (base == 0) return static_cast<INT64>(std::time(nullptr));
  return base + static_cast<INT64>((GetTickCount64() - tick) / 1000);
}

void CDevAvizeMainDlg::SetBaseServerTime(INT64 seconds, ULONGLONG tick) {
  std::lock_guard lock(m_serverTimeLock);
  m_nBaseServerTime = seconds;
  m_nBaseServerTick = tick;
}

CString CDevAvizeMainDlg::FormatServerTime() { return FormatServerTimeText(GetServerTime()); }

CString CDevAvizeMainDlg::FormatServerTimeText(INT64 seconds) {
  // 32400 s is nine hours. The time is shifted first and then formatted as UTC, which fits the
  // +0900 written literally in the format: 0 gives 1970-01-01T09:00:00.000+0900.
  const INT64 shifted = seconds + 32400;
  return OrbCommon::FormatUtcTime(u"%Year-%Month-%DayT%Hour:%Minute:%Second.000+0900", &shifted);
}

LRESULT CDevAvizeMainDlg::OnLogoutMessage(WPARAM wParam, LPARAM) {
  // The queue is disabled before it is cleared so that no new job slips in between, and the wait
  // lets a running job end before the account is logged out. It is enabled again for the next
  // sign-in.
  m_jobQueue.SetEnabled(false);
  m_jobQueue.Clear();
  m_jobQueue.WaitIdle();
  m_jobQueue.SetEnabled(true);
  CAccount* active = CAccountManager::GetInstance()->GetActiveAccount();
  if (active) {
    LogoutParameter where{static_cast<UINT32>(__LINE__), 0, __FILE__, "CDevAvizeMainDlg::OnLogoutMessage"};
    active->Logout(0, wParam == 1 ? 1 : 0, &where);
  }
  if (wParam == 1) {
    const CString text = UIProgram::LocalString("noti_network_disconnect");
    if (WinToastLib::WinToast::isCompatible())
      KelmoDriveToastNotifier::GetInstance().ShowToast(std::u16string(text.View()), 6, CString(), CString(), false);
  }
  // The session expired: the user signs in again. Only the request that
  // logged an account out says so.
  if (wParam == kLogoutSessionExpired && active) {
    KelmoDriveLoginController& controller = KelmoDriveLoginController::GetInstance();
    if (CKelmoDriveAccount* current = controller.GetAccount()) current->ClearCookie();
    controller.DoModalMessageDlg(u"com_login_autologout", CString(), true, kMessageDialogNotice);
  }
  return 0;
}

LRESULT CDevAvizeMainDlg::OnKickout(WPARAM, LPARAM) {
  CAccount* active = CAccountManager::GetInstance()->GetActiveAccount();
  if (!active) return 1;
  // Dialogs close before the notice is shown; closing them later would take the notice away too.
  CloseAllDlg();
  active->Logout(0, 0, nullptr);
  ShowCommonDlg(OrbCommon::GetResourceStringOr(
                    1071, u"타보 Quillet 탐색기에서 로그아웃되었습니다.\r\n다른 컴퓨터에서 접속했거나 비밀번호가 "
                          u"변경되었을 수 있습니다."),
                -1);
  return 1;
}

LRESULT CDevAvizeMainDlg::OnServiceMaintenance(WPARAM, LPARAM) {
  CAccount* active = CAccountManager::GetInstance()->GetActiveAccount();
  // Without an active account there is no session to end, so a late or repeated message shows no
  // notice.
  if (!active) return 1;
  CloseAllDlg();
  active->Logout(0, 0, nullptr);
  ShowCommonDlgFull(
      OrbCommon::GetResourceStringOr(
          1060, u"이용에 불편을 드려서 죄송합니다. 회원님의 데이터를 더욱 안전하게 보관하기 위해 서비스 점검을 하고 "
                u"있습니다. 작업 시간 동안 탐색기에서 자동 로그아웃됩니다. 안정성을 높이기 위한 작업이오니 양해 "
                u"부탁드리며 파일 조회는 PC 웹 사이트를 이용해 주세요."),
      0, 400, CString(), CString(), CString(), CString(), CString());
  return 1;
}

LRESULT CDevAvizeMainDlg::OnAccountInvalid(WPARAM, LPARAM lParam) {
  auto* account = reinterpret_cast<CAccount*>(lParam);
  // The account may have been removed (or the program quit) after the post.
  if (!IsListedAccount(account)) {
    OrbLogger(u"UI").Warn("Invalid account that is no longer listed; dropped");
    return 1;
  }
  OrbCommonDlgRequest request;
  request.Caption.Format(u"%s (%s)", AccountTitle(account).GetString(), account->m_AccountData.m_strLoginId.GetString());
  request.Message = OrbCommon::GetResourceStringOr(1040, u"계정정보가 유효하지 않아 계정연결이 해제되었습니다.");
  request.Type = 1;
  request.Modeless = 1;
  OnCreateOrbCommonDlg(&request);
  // The account outlives the unmount thread: its destruction waits for it.
  account->BeginUnmountThread();
  // The status is set before the thread starts, so the thread cannot run while the old status
  // still stands.
  account->m_nMountStatus = 3;
  HANDLE thread = CreateThread(nullptr, 0, &CAccountManager::UnmountThread, account, 0, nullptr);
  if (thread) {
    CloseHandle(thread);
  } else {
    OrbLogger(u"UI").Error("The unmount of an invalid account could not start");
    // Balances BeginUnmountThread, since no thread exists to do so; the account's destruction
    // would otherwise wait for a thread that never ran.
    account->EndUnmountThread();
  }
  return 1;
}

LRESULT CDevAvizeMainDlg::OnNotifyReConnect(WPARAM wParam, LPARAM) {
  OrbLogger(u"Notify").Warn("Notify session has been reconnected.");
  auto* account = reinterpret_cast<CAccount*>(wParam);
  // A null account is ignored without a log entry; the warning below is kept for accounts that
  // were removed after the post.
  if (!account) return 1;
  if (!IsListedAccount(account)) {
    OrbLogger(u"Notify").Warn("Reconnected account is gone; dropped");
    return 1;
  }
  // The sync folders start again from the server's current state.
  DetachSyncFolders(account);
  AttachSyncFoldersAsync(account);
  return 1;
}

LRESULT CDevAvizeMainDlg::OnNotifyDisconnect(WPARAM, LPARAM) {
  OrbLogger(u"Notify").Warn("Notify session has been disconnected.");
  return 1;
}

LRESULT CDevAvizeMainDlg::OnCustomDiskLogInComplete(WPARAM, LPARAM lParam) {
  auto* account = reinterpret_cast<CAccount*>(lParam);
  // The account may have been removed (or the program quit) after the post.
  if (!IsListedAccount(account)) {
    OrbLogger(u"UI").Warn("Drive login of an account that is no longer listed; dropped");
    return 1;
  }
  if (OrbCommon::g_logOutputFlags.load()) {
    OrbCommon::WriteLog(u"UI", u"%s: %s(%s)", u"CDevAvizeMainDlg::OnCustomDiskLogInComplete",
                        AccountTitle(account).GetString(), account->m_AccountData.m_strLoginId.GetString());
  }
  CloseAllDlg();
  if (CAccount* active = CAccountManager::GetInstance()->GetActiveAccount()) {
    CServerManager* serverManager = nullptr;
    {
      OrbCommon::CLockGuard guard(&active->m_DriveLock);
      if (CDrive* drive = active->GetDrive()) serverManager = drive->m_pServerManager;
    }
    if (serverManager) {
      // A result of 0 would leave GetServerTime on the local clock, because 0 stands for no known
      // server time.
      SetBaseServerTime(serverManager->GetServerTime(nullptr), GetTickCount64());
      OrbLogger(u"Debug").Info("Server Time: {}", FormatServerTime());
    }
  }
  SettingsFacade& settings = OrbSettingsMgr::GetGlobalSettings();
  // The tray click is posted only when automatic login is off. Missing settings count as off, so
  // the click is posted then as well.
  if (!(settings.manager && settings.manager->m_nAutoLogin)) PostMessage(WM_NCM_TRAY_CLICK, 0, 0);
  return 1;
}

LRESULT CDevAvizeMainDlg::OnCustomDiskLogOutComplete(WPARAM, LPARAM) {
  if (OrbCommon::g_logOutputFlags.load()) {
    OrbCommon::WriteLog(u"UI", u"%s", u"CDevAvizeMainDlg::OnCustomDiskLogOutComplete");
  }
  ShowInfoBalloon(OrbCommon::GetResourceStringOr(1804, u"계정 삭제가 완료되었습니다."));
  return 1;
}

LRESULT CDevAvizeMainDlg::OnRunTestFunction(WPARAM wParam, LPARAM) {
  // The message hands over ownership of the callable: it is deleted below whether or not it ran,
  // so the sender must not touch it after posting.
  auto* callable = reinterpret_cast<UiThreadCall*>(wParam);
  const CString testMenu = OrbCommon::ReadIniString(NuUtility::GetApplicationIniPath(), u"DEV", u"TEST_MENU", u"N");
  LRESULT result = 0;
  // The callable runs only when the ini file says TEST_MENU=Y; a missing entry reads as N. An
  // empty callable is skipped but still returns 1, so 1 means accepted, not executed.
  if (callable && testMenu == u"Y") {
    if (*callable) (*callable)();
    result = 1;
  }
  delete callable;
  return result;
}
