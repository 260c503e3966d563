/*
 * Connects the notification and onboarding switches of the settings page to stored values. The
 * notification getters and setters go through ReadSwitch and WriteSwitch, which look up the active
 * account's settings afresh each time, so a change of account takes effect at the next call.
 */
#include "NuExplorer/UIInterfaces/NotificationHandlers.h"

#include "NuCommon/ProductRegistryKey.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/AccountSettingsMap.h"
#include "NuExplorer/Settings/SettingKeys.h"
#include "OrbCommon/Registry.h"

namespace Keys = OrbSettingsMgr::Keys;

namespace {

// The active account's settings when they were loaded from their file.
OrbSettingsMgr::KelmoDriveSettingManager* LoadedSettings() {
  CAccountManager* manager = CAccountManager::Existing();
  CAccount* account = manager ? manager->GetActiveAccount() : nullptr;
  if (!account) return nullptr;
  // Settings are found by login id. An object whose file was not loaded is treated as absent, so
  // its values are neither shown nor saved.
  auto* settings = AccountSettingsMap::GetInstance().GetSettingManager(account->m_AccountData.m_strLoginId);
  return settings && settings->m_nLoaded ? settings : nullptr;
}

bool ReadSwitch(const CString& section, const CString& key) {
  auto* settings = LoadedSettings();
  // The default 1 applies to a missing key; missing settings give false instead.
  return settings && settings->GetBool(section, key, 1) != 0;
}

void WriteSwitch(const CString& section, const CString& key, bool on) {
  auto* settings = LoadedSettings();
  if (!settings) return;
  // The lock covers both the change and the save, so other holders of StoreLock cannot come
  // between them.
  OrbCommon::CLockGuard guard(&settings->StoreLock());
  settings->SetBool(section, key, on ? 1 : 0);
  settings->Save();
}

}  // namespace

bool CFileNotificationHandler::IsUploadNotify() { return ReadSwitch(Keys::Notification, Keys::UseUploadNotify); }
void CFileNotificationHandler::SetUploadNotify(bool on) { WriteSwitch(Keys::Notification, Keys::UseUploadNotify, on); }
bool CFileNotificationHandler::IsLockFileNotify() { return ReadSwitch(Keys::Notification, Keys::UseLockFileNotify); }
void CFileNotificationHandler::SetLockFileNotify(bool on) {
  WriteSwitch(Keys::Notification, Keys::UseLockFileNotify, on);
}
bool CFileNotificationHandler::IsRemindMeNotify() { return ReadSwitch(Keys::Notification, Keys::UseRemindMeNotify); }
void CFileNotificationHandler::SetRemindMeNotify(bool on) {
  WriteSwitch(Keys::Notification, Keys::UseRemindMeNotify, on);
}

bool COnboardHandler::IsShowOnboarding() {
  // This value belongs to the Windows user, not to an account, so it can be read before sign-in.
  return OrbCommon::RegReadDword(HKEY_CURRENT_USER, CString(kProductRegistryKey), CString(u"show_onboarding"), 1) != 0;
}

void COnboardHandler::CloseOnboardDialog(bool show) { WriteSwitch(Keys::General, Keys::ShowOnboard, show); }
