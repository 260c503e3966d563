/*
 * Keeps one shared settings facade per login id in a map guarded by a mutex. Obtain fills the map
 * on a miss, while Find and GetSettingManager only look up, so an id has to go through Obtain
 * first. Callers share ownership, so a facade they hold outlives its removal from the map.
 */
#include "NuExplorer/Accounts/AccountSettingsMap.h"

#include "NuCommon/PlainName.h"
#include "NuCommon/ProductFolders.h"
#include "OrbLog/OrbLog.h"

AccountSettingsMap& AccountSettingsMap::GetInstance() {
  static AccountSettingsMap instance;
  return instance;
}

CString AccountSettingsMap::SettingsFilePath(const CString& loginId) {
  CString path;
  path.Format(u"%s\\%s\\settings.ini", CString(NuUtility::GetAppDataAccountsDir()).GetString(), loginId.GetString());
  return path;
}

std::shared_ptr<SettingsFacade> AccountSettingsMap::Obtain(const CString& loginId) {
  std::lock_guard lock(m_lock);
  if (auto it = m_entries.find(loginId); it != m_entries.end()) return it->second;
  if (!NuUtility::IsPlainName(loginId.View())) {
    // The id would name another folder than its own below the accounts folder.
    if (m_refused.emplace(loginId, true).second)
      OrbLogger(u"Account").Error("A login id that is no folder name gets no settings file ({} characters)",
                                  loginId.GetLength());
    return nullptr;
  }
  // Entered in the map only after loading and still under the lock, so no other caller finds a
  // half-loaded facade.
  auto facade = std::make_shared<SettingsFacade>(loginId);
  facade->Create();
  facade->manager->Load(SettingsFilePath(loginId));
  m_entries.emplace(loginId, facade);
  return facade;
}

std::shared_ptr<SettingsFacade> AccountSettingsMap::Find(const CString& loginId) {
  std::lock_guard lock(m_lock);
  auto it = m_entries.find(loginId);
  return it == m_entries.end() ? nullptr : it->second;
}

OrbSettingsMgr::KelmoDriveSettingManager* AccountSettingsMap::GetSettingManager(const CString& loginId) {
  std::shared_ptr<SettingsFacade> facade = Find(loginId);
  // The raw pointer keeps nothing alive: it is valid only while the map or another holder keeps
  // the facade.
  return facade ? facade->manager.get() : nullptr;
}

void AccountSettingsMap::Remove(const CString& loginId) {
  // Declared before the lock, so it is destroyed after the unlock and a last reference is not
  // dropped under m_lock.
  std::shared_ptr<SettingsFacade> removed;
  std::lock_guard lock(m_lock);
  if (auto it = m_entries.find(loginId); it != m_entries.end()) {
    removed = std::move(it->second);
    m_entries.erase(it);
  }
}

void AccountSettingsMap::Clear() {
  std::map<CString, std::shared_ptr<SettingsFacade>> entries;
  std::lock_guard lock(m_lock);
  entries.swap(m_entries);
  m_refused.clear();
}
