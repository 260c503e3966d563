/*
 * Gives callers null-tolerant access to one settings manager, which exists only after Create.
 * Setters change the stored entry, and where there is one the manager's matching field, then save
 * at once while holding the manager's store lock. Getters read the manager's entries and never
 * touch the file.
 */
#include "NuExplorer/Settings/SettingsFacade.h"

#include "NuExplorer/Config/ProgramConstants.h"
#include "NuExplorer/Settings/SettingKeys.h"

using OrbSettingsMgr::KelmoDriveSettingManager;
namespace Keys = OrbSettingsMgr::Keys;

// In the initializer the outer name is the member and the inner one the parameter.
SettingsFacade::SettingsFacade(CString name) : name(std::move(name)) {}

SettingsFacade::~SettingsFacade() = default;

// The old manager is destroyed before the new one is built, so pointers taken from it earlier are
// no longer valid, and changes it had not saved are gone.
void SettingsFacade::Create() {
  manager.reset();
  manager = std::make_unique<KelmoDriveSettingManager>(name);
}

KelmoDriveSettingManager* SettingsFacade::DriveOptions() {
  return manager && manager->SupportsDriveOptions() ? manager.get() : nullptr;
}

KelmoDriveSettingManager* SettingsFacade::LoginOptions() {
  return manager && manager->SupportsLoginOptions() ? manager.get() : nullptr;
}

// An absent entry reads as on (1), whereas no usable manager reads as off (0).
int SettingsFacade::GetSwitch(const CString& section, const CString& key) {
  KelmoDriveSettingManager* m = DriveOptions();
  return m ? m->GetBool(section, key, 1) : 0;
}

// The lock spans both the change and the save, so no other holder of it can come in between.
void SettingsFacade::SetSwitch(const CString& section, const CString& key, int on) {
  if (KelmoDriveSettingManager* m = DriveOptions()) {
    OrbCommon::CLockGuard guard(&m->StoreLock());
    m->SetBool(section, key, on);
    m->Save();
  }
}

// Needs only a manager, not drive options, unlike the other mount and proxy setters.
void SettingsFacade::SetUseMount(int useMount) {
  if (!manager) return;
  OrbCommon::CLockGuard guard(&manager->StoreLock());
  // Field and entry change under one lock, so they agree for anyone else who takes it.
  manager->m_nUseMount = useMount;
  manager->SetBool(Keys::Mount, Keys::UseMount, useMount);
  manager->Save();
}

void SettingsFacade::SetUseSystemProxy(int use) {
  if (KelmoDriveSettingManager* m = DriveOptions()) {
    OrbCommon::CLockGuard guard(&m->StoreLock());
    m->m_nUseSystemProxy = use;
    m->SetBool(Keys::Connection, Keys::UseSystemProxy, use);
    m->Save();
  }
}

void SettingsFacade::SetUseProxy(int use) {
  if (KelmoDriveSettingManager* m = DriveOptions()) {
    OrbCommon::CLockGuard guard(&m->StoreLock());
    m->m_nUseProxy = use;
    m->SetBool(Keys::Connection, Keys::UseProxy, use);
    m->Save();
  }
}

void SettingsFacade::SetProxyInfo(const NetworkProxy& proxy) {
  KelmoDriveSettingManager* m = DriveOptions();
  if (!m) return;
  ProxyInfo info;
  // Any other kind leaves the type text empty, and an empty type is read back as kind 0. Kind 2
  // therefore returns as 0.
  if (proxy.kind == 0 || proxy.kind == 1) info.type = GetProxyKindName(proxy.kind).c_str();
  info.server = proxy.host;
  info.port = proxy.port;
  info.userName = proxy.userName;
  info.password = proxy.password;
  // Taken only once the record is complete, so the lock covers just the assignment and the save.
  OrbCommon::CLockGuard guard(&m->StoreLock());
  m->m_proxyInfo = info;
  m->SaveProxyInfo();
}

int SettingsFacade::GetUploadNotify() { return GetSwitch(Keys::Notification, Keys::UseUploadNotify); }
void SettingsFacade::SetUploadNotify(int on) { SetSwitch(Keys::Notification, Keys::UseUploadNotify, on); }
int SettingsFacade::GetLockFileNotify() { return GetSwitch(Keys::Notification, Keys::UseLockFileNotify); }
void SettingsFacade::SetLockFileNotify(int on) { SetSwitch(Keys::Notification, Keys::UseLockFileNotify, on); }
int SettingsFacade::GetRemindMeNotify() { return GetSwitch(Keys::Notification, Keys::UseRemindMeNotify); }
void SettingsFacade::SetRemindMeNotify(int on) { SetSwitch(Keys::Notification, Keys::UseRemindMeNotify, on); }
int SettingsFacade::GetShowOnboard() { return GetSwitch(Keys::General, Keys::ShowOnboard); }

void SettingsFacade::SetMultiLoginPrevent(int on) {
  if (KelmoDriveSettingManager* m = LoginOptions()) {
    OrbCommon::CLockGuard guard(&m->StoreLock());
    m->SetBool(Keys::General, Keys::MultiLoginPrevent, on);
    m->Save();
  }
}

void SettingsFacade::SetDetailLog(int on) {
  if (KelmoDriveSettingManager* m = LoginOptions()) {
    OrbCommon::CLockGuard guard(&m->StoreLock());
    m->SetBool(Keys::General, Keys::DetailLog, on);
    m->Save();
  }
}

void SettingsFacade::SetBrowserCookie(CString) {}

CString SettingsFacade::GetBrowserCookie() { return CString(); }

int SettingsFacade::GetExtraLoginFlag() { return 0; }

namespace OrbSettingsMgr {

SettingsFacade& GetGlobalSettings() {
  // A function-local static is constructed once even when threads race for the first call. It
  // starts without a manager; someone must call Create and then Load.
  static SettingsFacade facade(CString(u"Global"));
  return facade;
}

}  // namespace OrbSettingsMgr
