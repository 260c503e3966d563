/*
 * Carries out the basic settings page's requests by finding the active account afresh for each one
 * and then acting on its settings, drive or notify connection. The small helpers at the top pass
 * null along, so a missing manager, account or settings object ends in a quiet no-op or a false
 * answer. Changes to an account's switches are made under the settings store's lock and saved at
 * once, while mounting and restarting happen outside it. Start-up is the exception: it belongs to
 * the global settings and needs no account.
 */
#include "NuExplorer/UIInterfaces/BaseSettingHandler.h"

#include <memory>

#include "NuCommon/MainWindow.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/AccountSettingsMap.h"
#include "NuExplorer/Accounts/UserServiceInfo.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/ExplorerManager/ExplorerManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/Notify/NotifyInterface.h"
#include "NuExplorer/Settings/AutoRun.h"
#include "NuExplorer/Settings/SettingKeys.h"
#include "NuExplorer/Settings/SettingsFacade.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Net/IpHelper.h"
#include "Platform/Shell/ShellExecute.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Window/MessageQueue.h"
#include "Platform/Window/Messages.h"

namespace Keys = OrbSettingsMgr::Keys;

namespace {

// The main window's restart message: quit, then start again.
constexpr UINT kRestartAppMessage = 3152;

// Asks for the existing manager rather than creating one, so the answer is null before accounts
// are set up as well as when none is active.
CAccount* ActiveAccount() {
  CAccountManager* manager = CAccountManager::Existing();
  return manager ? manager->GetActiveAccount() : nullptr;
}

// The active account's settings, or null.
OrbSettingsMgr::KelmoDriveSettingManager* AccountSettings(CAccount* account) {
  if (!account) return nullptr;
  return AccountSettingsMap::GetInstance().GetSettingManager(account->m_AccountData.m_strLoginId);
}

// The settings when they were loaded from their file.
OrbSettingsMgr::KelmoDriveSettingManager* LoadedAccountSettings(CAccount* account) {
  OrbSettingsMgr::KelmoDriveSettingManager* settings = AccountSettings(account);
  // Settings that did not load count as absent, which keeps the callers from saving over a file
  // that was not read.
  return settings && settings->m_nLoaded ? settings : nullptr;
}

void WriteSwitch(OrbSettingsMgr::KelmoDriveSettingManager& settings, const CString& section, const CString& key,
                 bool on) {
  // The lock spans the change and the save, so another holder of it cannot alter the store in
  // between.
  OrbCommon::CLockGuard guard(&settings.StoreLock());
  settings.SetBool(section, key, on ? 1 : 0);
  settings.Save();
}

}  // namespace

bool CBaseSettingHandler::ShowAutoLogin() { return UserServiceInfo::GetInstance().FunctionF056(); }

void CBaseSettingHandler::SetAutoLogin(bool on) {
  if (auto* settings = LoadedAccountSettings(ActiveAccount())) settings->SetAutoLogin(on ? 1 : 0);
}

bool CBaseSettingHandler::IsAutoLogin() {
  auto* settings = LoadedAccountSettings(ActiveAccount());
  return settings && settings->m_nAutoLogin != 0;
}

void CBaseSettingHandler::SetAutoStartUp(bool on) {
  SetAutoRunValue(OrbSettingsMgr::GetGlobalSettings().manager.get(), on ? 1 : 0);
}

bool CBaseSettingHandler::IsAutoStartUp() {
  auto* settings = OrbSettingsMgr::GetGlobalSettings().manager.get();
  return settings && settings->IsAutoRunEnabled() != 0;
}

void CBaseSettingHandler::SetAutoLogout(bool on) {
  if (auto* settings = LoadedAccountSettings(ActiveAccount())) WriteSwitch(*settings, Keys::General, Keys::KickoutAll, on);
}

bool CBaseSettingHandler::IsAutoLogout() {
  auto* settings = LoadedAccountSettings(ActiveAccount());
  if (!settings) return false;
  // What the file says now, not what was loaded at sign-in.
  OrbSettingsMgr::KelmoDriveSettingManager fresh(settings->m_strStoreName);
  fresh.Load(settings->m_strFilePath);
  const bool on = fresh.GetBool(Keys::General, Keys::KickoutAll, 0) != 0;
  // Taken after the file has been read, so other users of the store do not wait for the disk.
  OrbCommon::CLockGuard guard(&settings->StoreLock());
  settings->SetBool(Keys::General, Keys::KickoutAll, on ? 1 : 0);
  return on;
}

bool CBaseSettingHandler::KickOutOther(const CString& clientKey, bool all) {
  CAccount* account = ActiveAccount();
  if (!account) return false;
  // The cast gives an empty pointer both when there is no notify object and when it is of another
  // kind; either way nothing is sent and the answer is false.
  const std::shared_ptr<NotifyInterface> notify = std::dynamic_pointer_cast<NotifyInterface>(account->m_pNotify);
  if (!notify) return false;
  // With all set, the client key is ignored. The notify calls return 0 for success, which becomes
  // true here.
  if (all) return notify->KickoutExceptMe() == 0;
  NotifyLoginData login;
  login.clientKey = Platform::Utf16ToUtf8(clientKey.View());
  return notify->Kickout(login) == 0;
}

std::vector<LoginInformation> CBaseSettingHandler::GetLoginUserList() {
  CAccount* account = ActiveAccount();
  if (!account) return {};
  // The hold lives to the end of the method, so the drive is held while its server manager is
  // being asked.
  CDriveHold drive(account);
  if (!drive) return {};
  // A drive served by another kind of manager gives null here, and the caller gets an empty list.
  auto* server = dynamic_cast<KelmoDriveServerManager*>(drive->m_pServerManager);
  return server ? server->GetLoginUserList() : std::vector<LoginInformation>();
}

void CBaseSettingHandler::SetUseVirtualDrive(bool on) {
  CAccount* account = ActiveAccount();
  auto* settings = AccountSettings(account);
  // This also covers a missing account, because AccountSettings returns null for one; account can
  // be used below without its own check.
  if (!settings) return;
  {
    // The block ends the lock before WriteSwitch takes it again for the stored key. The field and
    // the key hold the same choice: IsUseVirtualDrive reads the field, and the key is what gets
    // saved.
    OrbCommon::CLockGuard guard(&settings->StoreLock());
    settings->m_nUseMount = on ? 1 : 0;
  }
  WriteSwitch(*settings, Keys::Mount, Keys::UseMount, on);
  if (!on)
    account->UnmountDrive(false, true);
  else if (account->m_nMountStatus != 2)
    account->MountDrive();
}

bool CBaseSettingHandler::IsUseVirtualDrive() {
  auto* settings = AccountSettings(ActiveAccount());
  return settings && settings->m_nUseMount != 0;
}

bool IsDriveLetter(const CString& letter) {
  // The length is settled first, so the indexing below stays within the text. "D" and "D:" pass;
  // an empty text, "d", "D:\" and "DE" do not.
  const int length = letter.GetLength();
  if (length != 1 && !(length == 2 && letter[1] == u':')) return false;
  return letter[0] >= u'A' && letter[0] <= u'Z';
}

void CBaseSettingHandler::UpdateVirtualDrive(const CString& driveName, const CString& driveLetter) {
  // The letter names the mount folder: only a letter is taken.
  if (!IsDriveLetter(driveLetter)) {
    OrbLogger(u"UI").Warn("Drive letter \"{}\" refused: not a letter A-Z", driveLetter);
    return;
  }
  // The manager is fetched here instead of through ActiveAccount because it is needed again to
  // write the record.
  CAccountManager* manager = CAccountManager::Existing();
  CAccount* account = manager ? manager->GetActiveAccount() : nullptr;
  if (!account) return;
  // Both fields are set before the record is handed over, so the name and the letter are written
  // together.
  account->m_AccountData.m_strDriveLetter = driveLetter;
  account->m_AccountData.m_strDriveName = driveName;
  manager->UpdateAccountData(account->m_AccountData);
}

bool CBaseSettingHandler::GetDriveInfo(CString& driveName, CString& driveLetter, CString& freeLetters) {
  CAccount* account = ActiveAccount();
  // On false the three output texts are left as the caller passed them.
  if (!account) return false;
  if (account->m_AccountData.m_strDriveName.IsEmpty())
    account->m_AccountData.m_strDriveName = GetCloudTypeName(account->m_AccountData.m_nType);
  driveName = account->m_AccountData.m_strDriveName;
  driveLetter = account->m_AccountData.m_strDriveLetter;
  // Without a drive object the account's own letter is not held by it.
  CString current;
  // The letter is copied out, so the drive is held for this statement only and not while the
  // machine's letters are listed.
  if (CDriveHold drive(account); drive) current = drive->m_strDriveLetter;
  freeLetters = CAccountManager::ListFreeDriveLetters(current);
  return true;
}

bool CBaseSettingHandler::ExploreDrive() {
  CAccount* account = ActiveAccount();
  CString root;
  // Copying the mounting point lets go of the drive before the shell is called. Without a drive or
  // a mounting point no window opens, yet the answer is still true.
  if (CDriveHold drive(account); drive) root = drive->m_strMountingPoint;
  if (!root.IsEmpty()) ShellExecuteW(nullptr, u"open", root.GetString(), nullptr, nullptr, SW_SHOWNORMAL);
  return true;
}

bool CBaseSettingHandler::IsUploading() { return CExplorerManager::GetInstance().CountOpenFiles(CString()) > 0; }

void CBaseSettingHandler::RestartApp() {
  // The message is posted, not sent, so this returns before the window acts on it. Without a main
  // window nothing happens.
  if (HWND main = NuUtility::GetMainWindow()) PostMessageW(main, kRestartAppMessage, 0, 0);
}

std::vector<CString> GetLocalIPAddressList() {
  std::vector<CString> addresses;
  // The first call has room for one adapter and mainly learns the size. With more adapters it
  // reports an overflow and writes the number of bytes needed into size.
  ULONG size = sizeof(IP_ADAPTER_INFO);
  auto first = std::make_unique<IP_ADAPTER_INFO>();
  DWORD result = GetAdaptersInfo(first.get(), &size);
  // An overflow is the expected answer on machines with several adapters, so it goes on to the
  // second call; other errors give an empty list.
  if (result != NO_ERROR && result != ERROR_BUFFER_OVERFLOW) return addresses;
  std::unique_ptr<BYTE[]> buffer(new BYTE[size]());
  auto* table = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.get());
  // The set of adapters can grow between the two calls; a second overflow is not retried and also
  // gives an empty list.
  if (GetAdaptersInfo(table, &size) != NO_ERROR) return addresses;
  for (IP_ADAPTER_INFO* adapter = table; adapter; adapter = adapter->Next)
    for (IP_ADDR_STRING* address = &adapter->IpAddressList; address; address = address->Next)
      addresses.emplace_back(CString(CStringA(address->IpAddress)));
  return addresses;
}
