/*
 * Mounts and unmounts account disks and, after a successful mount or any unmount request, rebuilds
 * the letter lists for the thumbnail extensions from the current account's drive. The lists, their
 * listener and the toast hooks are process-wide state behind two mutexes; callbacks are copied
 * under their mutex and run after it is released. The drive host passes the drive's questions to
 * the letter chooser, the user's service information, the account manager or the toast hooks. It
 * is installed before a mount begins, so the drive has it to ask.
 */
#include "NuExplorer/Accounts/AccountDrives.h"

#include <mutex>

#include "NuExplorer/Accounts/AccountDriveLetters.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/UserServiceInfo.h"
#include "NuExplorer/Config/DevSwitches.h"
#include "NuExplorer/FileManager/CBFSManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveKind.h"
#include "OrbCommon/LegacyLog.h"
#include "Platform/Text/CodePage.h"

namespace {

std::mutex g_listsLock;
std::array<std::vector<CString>, 5> g_lists;
std::function<void(const std::array<std::vector<CString>, 5>&)> g_listsListener;  // under g_listsLock

// Gives the drive's slot in the five lists; a kind outside them answers -1, and its letter is then
// not reported.
int KindIndex(DWORD kind) {
  switch (kind) {
    case kDriveKindQuillet: return 0;
    case kDriveKindOneDrive: return 1;
    case kDriveKindGoogleDrive: return 2;
    case kDriveKindDropbox: return 3;
    case kDriveKindKelmo: return 4;
    default: return -1;
  }
}

DRIVE_TYPE DriveTypeSetting() {
  const CString& text = DevSwitches.driveType;
  if (text == u"FIXED") return DRIVE_TYPE_FIXED;
  if (text == u"NETWORK") return DRIVE_TYPE_NETWORK;
  return DRIVE_TYPE_REMOVABLE;  // "REMOVABLE" and any other text, compared exactly
}

}  // namespace

CDriveHold GetCurrentAccountDrive() {
  CAccountManager* manager = CAccountManager::GetInstance();
  return CDriveHold(manager ? manager->GetActiveAccount() : nullptr);
}

std::array<std::vector<CString>, 5> GetThumbnailDriveLists() {
  std::lock_guard guard(g_listsLock);
  return g_lists;
}

CString CCBFSManager::MountCustomDrive(CAccount* account) {
  InstallAccountDriveHost();
  CDriveHold drive(account);
  // A null account gives an empty hold too, so the account is read only after this check.
  if (!drive) return CString();
  const CString preferred = account->m_AccountData.m_strDriveLetter;
  drive->MountFileSystem(preferred, DriveTypeSetting(), DevSwitches.pnpBus);
  if (drive->m_bMounted) {
    drive->RefreshExplorer(u"\\");
    SendDriveInformationToThumbnailProviders();
    // The letter comes from the drive, not from the setting, as the preferred one may not be the
    // one mounted.
    return drive->m_strDriveLetter;
  }
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(u"Error", u"(%s) Mount Failed! (%s)", u"CCBFSManager::MountCustomDrive", preferred.GetString());
  return CString();
}

void CCBFSManager::UnmountCustomDrive(CAccount* account, int deleteStorage) {
  {
    // The drive manager's lock covers the mounted check and the unmount together. It is released
    // before the lists are rebuilt, which takes it again.
    OrbCommon::CLockGuard guard(&m_Lock);
    CDriveHold drive(account);
    if (drive && drive->m_bMounted) drive->UnmountFileSystem(deleteStorage);
  }
  SendDriveInformationToThumbnailProviders();
}

void CCBFSManager::SendDriveInformationToThumbnailProviders() {
  std::array<std::vector<CString>, 5> lists;
  {
    OrbCommon::CLockGuard guard(&m_Lock);
    // Only the current account's drive is looked at, so at most one of the five lists gets a
    // letter; without a mounted drive all go out empty.
    if (CDriveHold drive = GetCurrentAccountDrive(); drive && drive->m_bMounted) {
      const int index = KindIndex(drive->m_dwDriveKind);
      if (index >= 0) lists[static_cast<std::size_t>(index)].push_back(drive->m_strDriveLetter);
    }
  }
  std::function<void(const std::array<std::vector<CString>, 5>&)> listener;
  {
    std::lock_guard guard(g_listsLock);
    g_lists = lists;
    listener = g_listsListener;
  }
  // Called with the local copy and no lock held, so the listener may itself call
  // GetThumbnailDriveLists without blocking on g_listsLock.
  if (listener) listener(lists);
}

void SetThumbnailDriveListsListener(std::function<void(const std::array<std::vector<CString>, 5>&)> listener) {
  std::lock_guard guard(g_listsLock);
  g_listsListener = std::move(listener);
}

namespace {

std::mutex g_toastHooksLock;
DriveToastHooks g_toastHooks;  // under g_toastHooksLock

// Returns a copy, so a hook runs outside the lock and stays valid even if SetDriveToastHooks
// replaces it meanwhile.
DriveToastHooks ToastHooks() {
  std::lock_guard<std::mutex> guard(g_toastHooksLock);
  return g_toastHooks;
}

}  // namespace

void SetDriveToastHooks(DriveToastHooks hooks) {
  std::lock_guard<std::mutex> guard(g_toastHooksLock);
  g_toastHooks = std::move(hooks);
}

bool CAccountDriveHost::CanShowToasts() {
  const DriveToastHooks hooks = ToastHooks();
  return hooks.supported ? hooks.supported() : CDriveHost::CanShowToasts();
}

void CAccountDriveHost::ShowToast(int kind, CString text, bool once) {
  const DriveToastHooks hooks = ToastHooks();
  if (!hooks.show) return CDriveHost::ShowToast(kind, std::move(text), once);
  hooks.show(kind, text, once);
}

void CAccountDriveHost::ShowRestrictExtensionsToast(CString text, CString extension) {
  const DriveToastHooks hooks = ToastHooks();
  if (!hooks.showRestrictedExtension) return CDriveHost::ShowRestrictExtensionsToast(std::move(text), std::move(extension));
  hooks.showRestrictedExtension(text, extension);
}

CString CAccountDriveHost::ListFreeDriveLetters(CString keep) { return AccountDriveLetters::ListFreeDriveLetters(keep); }

bool CAccountDriveHost::IsRestrictedExtension(CString extension) {
  return UserServiceInfo::GetInstance().IsRestrictedExtension(Platform::Utf16ToUtf8(extension.View()));
}

bool CAccountDriveHost::UsePrivateFolder() { return UserServiceInfo::GetInstance().UsePrivateFolder(); }
bool CAccountDriveHost::MessageService() { return UserServiceInfo::GetInstance().MessageService(); }

void CAccountDriveHost::StoreDriveName(CString driveLetter, CString name) {
  CAccountManager* manager = CAccountManager::GetInstance();
  if (!manager) return;
  // GetAccounts hands out a copy of the list, so the manager's lock is not held during the update.
  // Mount status 2 means mounted; an unmounted account may still carry the same letter in its
  // record and must be passed over.
  for (CAccount* account : manager->GetAccounts()) {
    if (account->m_nMountStatus != 2 || account->m_AccountData.m_strDriveLetter != driveLetter) continue;
    account->m_AccountData.m_strDriveName = name;
    manager->UpdateAccountData(account->m_AccountData);
    return;
  }
}

CAccountDriveHost& InstallAccountDriveHost() {
  static CAccountDriveHost host;
  InstallDriveHostIfNone(&host);
  return host;
}
