// The per-account settings of the run, one settings facade per login id,
// each for the file "<accounts folder>\<login id>\settings.ini". The main
// window answers an account's settings manager from here.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "NuExplorer/Settings/SettingsFacade.h"
#include "Platform/MFC/CString.h"

class AccountSettingsMap {
 public:
  static AccountSettingsMap& GetInstance();

  // The facade of the login id, made, created and loaded from its file when
  // it is missing. Null for a login id that is no plain folder name (logged
  // once per id): such an id gets no settings file.
  std::shared_ptr<SettingsFacade> Obtain(const CString& loginId);
  // The facade of the login id, or null.
  std::shared_ptr<SettingsFacade> Find(const CString& loginId);
  // The settings manager of the login id, or null.
  OrbSettingsMgr::KelmoDriveSettingManager* GetSettingManager(const CString& loginId);
  void Remove(const CString& loginId);
  void Clear();

  static CString SettingsFilePath(const CString& loginId);

 private:
  std::mutex m_lock;
  std::map<CString, std::shared_ptr<SettingsFacade>> m_entries;
  std::map<CString, bool> m_refused;  // ids already logged
};
