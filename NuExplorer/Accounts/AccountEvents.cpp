// What the account manager does with each account's events: a login makes
// the account the live one (disk, sync folders, shared roots, the
// user-interface program and the listeners told), a logout takes that down
// again, a deletion removes the account with its folder; and the thread that
// takes an account down once its sign-in is no longer valid.
#include <cstdint>
#include <memory>
#include <string>

#include "NuCommon/MainWindow.h"
#include "NuCommon/PlainName.h"
#include "NuCommon/ProductFolders.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/AccountMessages.h"
#include "NuExplorer/Accounts/AccountServerOperations.h"
#include "NuExplorer/Accounts/AccountSettingsMap.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/Accounts/MainWindowServices.h"
#include "NuExplorer/ServerManager/ServerManager.h"
#include "NuExplorer/Accounts/UIProgramBridge.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/PathUtil.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Sync/ThreadId.h"
#include "Platform/Win32/Error.h"
#include "Platform/Window.h"

namespace {

// Sixteen hexadecimal digits show a 64-bit address in full, padded with zeros.
constexpr int kAddressDigits = 16;

std::uintptr_t Address(const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); }

// An account without a settings entry counts as having the mount turned off.
bool UseMountSetting(const CString& loginId) {
  std::shared_ptr<SettingsFacade> facade = AccountSettingsMap::GetInstance().Find(loginId);
  if (!facade || !facade->manager) return false;
  return facade->manager->m_nUseMount != 0;
}

// The shared roots of the drive's manager, registered with their topics;
// the lists themselves are not kept.
void LoadSharedRoots(CAccount* account) {
  CDrive* drive = account->GetDrive();
  if (!drive) {
    OrbLogger(u"Login").Error("Drive is nullptr in Kelmo Drive account after login.");
    return;
  }
  auto* operations = dynamic_cast<AccountServerOperations*>(drive->m_pServerManager);
  // The cast also fails for a null server manager; the login then goes on without shared roots.
  if (!operations) return;
  CResourceObjectList shared, drives, rooms;
  operations->AppendSharedFolderRoots(shared, CString());
  operations->AppendShareDriveRoots(drives, CString());
  operations->AppendMessageRoomFolderRoots(rooms, CString());
}

// Runs when an account reports its login. The order matters: the previous account is logged out,
// the new one becomes active, its disk is mounted, and only then are the sync folders, the shared
// roots, the user-interface program and the listeners served.
void OnLogin(CAccountManager* manager, CAccount* account, UINT64 value) {
  CAccount* active = manager->GetActiveAccount();
  // A repeated login of the active account is logged but not logged out first; the remaining steps
  // run again for it.
  if (active == account) {
    OrbLogger(u"Login").Error("Old 로그인 계정과 New 로그인 계정이 같습니다. (0x{:0{}X} == 0x{:0{}X})", Address(active),
                              kAddressDigits, Address(account), kAddressDigits);
  } else if (active) {
    // Only one account is live.
    LogoutParameter where{static_cast<UINT32>(__LINE__), 0, __FILE__, __func__};
    // OnLogout detaches sync folders and clears the active pointer only while its account is still
    // the active one, so this has to come before SetActiveAccount below.
    active->Logout(0, 0, &where);
  }
  manager->SetActiveAccount(account);
  const CAccountData& record = account->m_AccountData;
  OrbLogger(u"Info").Warn("{}(Name: {}, Nickname: {}) has logged in.", record.m_strLoginId, record.m_strName,
                          record.m_strNickname);
  if (UseMountSetting(record.m_strLoginId)) account->MountDrive();
  if (MainWindowServices* services = MainWindow::Services()) {
    if (services->OfferSyncMigration(record))
      OrbLogger(u"Sync").Info("Add asynchronous task for initial login synchronization DB migration");
    services->AttachSyncFoldersAsync(account);
  }
  LoadSharedRoots(account);
  if (UIProgramBridge* bridge = UIProgram::Bridge()) bridge->NotifyLogin(account->m_AccountData);
  // The low 32 bits of the value are sign-extended on the way: 0xFFFFFFFF reaches the listeners as
  // -1.
  manager->PostToListeners(UM_ACCOUNT_LOGIN, static_cast<WPARAM>(static_cast<INT32>(value)),
                           reinterpret_cast<LPARAM>(account));
}

// The three logouts differ in their log texts, in how the toasts go and in
// the unmount's storage flag.
struct LogoutKind {
  const char* entryName;  // "[ACCOUNT_LOGOUT]", ...
  bool fullEntry;         // the entry names the addresses
  bool toastsAtOnce;
  const char16_t* loggedOutTag;
  const char* loggedOutText;
  int unmountFlag;
  const char* notMountedText;  // null: nothing logged
};

constexpr LogoutKind kLogout{"[ACCOUNT_LOGOUT]", true, false, u"Info", "{}(Name: {}) has logged out.", 1,
                             "Logout with mount status {}"};
// Unlike the plain logout, this one clears the toasts at once and unmounts with storage flag 0.
constexpr LogoutKind kDisconnectedLogout{"[ACCOUNT_DISCONNECTED_LOGOUT]", true, true, u"Login",
                                         "{}(Name: {}) has logged out.", 0, "Disconnect logout with mount status {}"};
// Writes the short entry without addresses, and says nothing when the disk was not mounted.
constexpr LogoutKind kForceUpdateLogout{"[ACCOUNT_FORCE_UPDATE_LOGOUT]", false, true, u"Login",
                                        "{}(Name: {}) has force-update logged out.", 0, nullptr};

// Shared by the three logout events. The account object survives: it stays in the manager's list
// and only loses its push connection, sync folders, disk and drive object.
void OnLogout(CAccountManager* manager, CAccount* account, const LogoutKind& kind) {
  // The local shared pointer keeps the push manager alive through Disconnect, even if the account
  // drops its own reference meanwhile.
  if (std::shared_ptr<AccountPushManager> notify = account->m_pNotify) notify->Disconnect();
  MainWindowServices* services = MainWindow::Services();
  if (services && services->ToastsSupported()) {
    if (kind.toastsAtOnce) services->ClearToasts();
    else services->AddMainJob([services] { services->ClearToasts(); });
  }
  const CString key = account->m_AccountData.m_strUniqueKey;
  // Replaces the record in memory with the stored row, keeping the cookie. When no row is found
  // the record stays as it was, so the result is not checked.
  manager->LoadAccountData(key, account->m_AccountData);

  CAccount* active = manager->GetActiveAccount();
  const CAccountData* record = &account->m_AccountData;
  if (kind.fullEntry) {
    OrbLogger(u"Info").Warn(std::string(kind.entryName) +
                                " manager->active_account == account: {}, account_data != nullptr: {}\n"
                                "manager->active_account: 0x{:0{}X}\naccount: 0x{:0{}X}\naccount_data: 0x{:0{}X}",
                            active == account, record != nullptr, Address(active), kAddressDigits, Address(account),
                            kAddressDigits, Address(record), kAddressDigits);
  } else {
    OrbLogger(u"Info").Warn(std::string(kind.entryName) +
                                " manager->active_account == account: {}, account_data != nullptr: {}",
                            active == account, record != nullptr);
  }
  // The sync folders belong to the active account only. An account that is logged out after
  // another became active, or after ACCOUNT_INVALID cleared the pointer, skips this part but is
  // still unmounted below.
  if (active == account) {
    if (services) {
      // No queued sync-folder job of the account runs after the detach.
      services->WaitMainJobQueueIdle();
      // The folders are detached before their databases are released, so no attached folder is
      // left using a released database.
      services->DetachSyncFolders(account);
      services->ReleaseSyncDatabases(account);
    }
    OrbLogger(kind.loggedOutTag).Warn(kind.loggedOutText, record->m_strLoginId, record->m_strName);
    manager->SetActiveAccount(nullptr);
  }
  // Status 2 is the mounted state; any other value skips the unmount and is at most logged.
  if (account->m_nMountStatus == 2) account->UnmountDrive(0, kind.unmountFlag);
  else if (kind.notMountedText) OrbLogger(u"Info").Warn(kind.notMountedText, account->m_nMountStatus);
  // Comes after the unmount, which still needs the drive object.
  account->DeleteDrive();
  manager->PostToListeners(UM_ACCOUNT_LOGOUT, 0, reinterpret_cast<LPARAM>(account));
}

// Removes "<accounts folder>\<account id>" with its content. An id that is
// no plain name names another folder: nothing is removed for it.
void RemoveAccountFolder(const CString& accountId) {
  // With an empty id the path below would be the accounts folder itself, and every account's data
  // would be removed.
  if (accountId.IsEmpty()) {
    OrbLogger(u"Account").Error("[ACCOUNT_LOGOUT_AND_DELETE] accountId is empty, skip removing account directory");
    return;
  }
  if (!NuUtility::IsPlainName(accountId.View())) {
    OrbLogger(u"Account").Error("[ACCOUNT_LOGOUT_AND_DELETE] accountId is no plain folder name, skip removing: {}",
                                accountId);
    return;
  }
  const CString folder = CString(NuUtility::GetAppDataAccountsDir().c_str()) + u"\\" + accountId;
  // A folder that does not exist is the normal case for an account that never wrote one and is
  // passed over silently; other errors are logged, and nothing is removed.
  if (GetFileAttributesW(folder) == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
      OrbLogger(u"Account").Error("[ACCOUNT_LOGOUT_AND_DELETE] Failed to check existence: {}, error: {}", folder, error);
    return;
  }
  // A link in the folder is removed itself, never what it points to.
  if (!OrbCommon::DeleteDirectoryTree(folder))
    OrbLogger(u"Account").Error("[ACCOUNT_LOGOUT_AND_DELETE] Failed to remove account directory: {}", folder);
}

// Takes the account out of the settings map, the manager and the disk. The row in the accounts
// table is not touched here; CAccountManager::DeleteAccountData removes that.
void OnDelete(CAccountManager* manager, CAccount* account) {
  // A copy is needed because RemoveAccount deletes the account, and the folder is removed after
  // that.
  const CString accountId = account->m_AccountData.m_strLoginId;
  AccountSettingsMap::GetInstance().Remove(accountId);
  manager->RemoveAccount(account);
  RemoveAccountFolder(accountId);
  // Both parameters are 0: the account no longer exists, so its address must not be handed out.
  manager->PostToListeners(UM_ACCOUNT_DELETED, 0, 0);
}

struct WindowSearch {
  DWORD processId;
  std::u16string title;
  HWND found = nullptr;
};

// Window enumeration callback: TRUE goes on to the next window, FALSE stops at the first match.
// The title must match in full, and the process id is compared first so that other programs'
// windows are not asked for their text.
BOOL FindOwnWindowByTitle(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<WindowSearch*>(context);
  DWORD processId = 0;
  GetWindowThreadProcessId(window, &processId);
  if (processId != search->processId) return TRUE;
  WCHAR text[64] = {};
  GetWindowTextW(window, text, 64);
  if (search->title != text) return TRUE;
  search->found = window;
  return FALSE;
}

}  // namespace

// The context is the account that LoadAccounts registered along with this callback. A null one is
// ignored for the account events, though the tray refresh is still posted. After
// ACCOUNT_LOGOUT_AND_DELETE the account has been deleted, so whoever raised the event must not use
// it again.
void CAccountManager::OnAccountCallbackReceived(ACCOUNT_CALLBACK_TYPE event, UINT64 value, INT64 signedValue,
                                                void* context) {
  CAccountManager* manager = GetInstance();
  auto* account = static_cast<CAccount*>(context);
  switch (event) {
    case ACCOUNT_LOGIN:
      if (account) OnLogin(manager, account, value);
      break;
    case ACCOUNT_LOGOUT:
      if (account) OnLogout(manager, account, kLogout);
      break;
    case ACCOUNT_DISCONNECTED_LOGOUT:
      if (account) OnLogout(manager, account, kDisconnectedLogout);
      break;
    case ACCOUNT_FORCE_UPDATE_LOGOUT:
      if (account) OnLogout(manager, account, kForceUpdateLogout);
      break;
    case ACCOUNT_LOGOUT_AND_DELETE:
      if (account) OnDelete(manager, account);
      break;
    case ACCOUNT_INVALID:
      // Only the active pointer is cleared here; the disk, the sync folders and the account object
      // are left in place, and the listeners are told with both values.
      manager->SetActiveAccount(nullptr);
      manager->PostToListeners(UM_ACCOUNT_INVALID, static_cast<WPARAM>(value), static_cast<LPARAM>(signedValue));
      break;
    default:
      break;
  }
  if (HWND main = NuUtility::GetMainWindow()) PostMessageW(main, UM_REFRESH_TRAY, 0, 0);
  if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(u"UI", u"CPCClientHomeDlg::UpdateUsageInfo");
}

DWORD CAccountManager::UnmountThread(void* context) {
  auto* account = static_cast<CAccount*>(context);
  // After ACCOUNT_INVALID no account is active, so the OnLogout that follows would skip its own
  // detach; the thread therefore does it first, before the disk goes.
  if (MainWindowServices* services = MainWindow::Services()) services->DetachSyncFolders(account);
  account->UnmountDrive(1, 1);
  LogoutParameter where{static_cast<UINT32>(__LINE__), 0, __FILE__, __func__};
  account->Logout(0, 0, &where);
  // Only a window of this program may get the account's address.
  WindowSearch search{GetCurrentProcessId(), u"클라우드 관리"};
  EnumWindows(&FindOwnWindowByTitle, reinterpret_cast<LPARAM>(&search));
  // Posting does not wait for the window, so the thread cannot hang on a busy dialog; the window
  // handles the address later.
  if (search.found) PostMessageW(search.found, UM_ACCOUNT_UNMOUNTED, 2, reinterpret_cast<LPARAM>(account));
  // The thread's last use of the account.
  account->EndUnmountThread();
  return 1;
}
