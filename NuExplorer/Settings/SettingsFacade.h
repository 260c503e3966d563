// The record through which callers reach a settings manager: the global
// settings ("Global") and one per signed-in account.
#pragma once

#include <memory>

#include "NuExplorer/Settings/KelmoDriveSettingManager.h"
#include "NuExplorer/Settings/ProxyInfo.h"
#include "Platform/MFC/CString.h"

class SettingsFacade {
 public:
  explicit SettingsFacade(CString name);
  ~SettingsFacade();
  SettingsFacade(const SettingsFacade&) = delete;
  SettingsFacade& operator=(const SettingsFacade&) = delete;

  // Replaces the manager with a new, unloaded one named after the facade.
  void Create();

  // Without a manager the setters do nothing; the getters and the other
  // setters also need a manager with drive options, else they do nothing
  // or answer 0.
  void SetUseMount(int useMount);
  void SetUseSystemProxy(int use);
  void SetUseProxy(int use);
  void SetProxyInfo(const NetworkProxy& proxy);
  int GetUploadNotify();
  void SetUploadNotify(int on);
  int GetLockFileNotify();
  void SetLockFileNotify(int on);
  int GetRemindMeNotify();
  void SetRemindMeNotify(int on);
  int GetShowOnboard();

  // Login options: no manager of the program supports them, so these store
  // nothing and answer empty or 0.
  void SetMultiLoginPrevent(int on);
  void SetDetailLog(int on);
  void SetBrowserCookie(CString cookie);
  CString GetBrowserCookie();
  int GetExtraLoginFlag();

  std::unique_ptr<OrbSettingsMgr::KelmoDriveSettingManager> manager;
  CString name;

 private:
  OrbSettingsMgr::KelmoDriveSettingManager* DriveOptions();
  OrbSettingsMgr::KelmoDriveSettingManager* LoginOptions();
  int GetSwitch(const CString& section, const CString& key);
  void SetSwitch(const CString& section, const CString& key, int on);
};

namespace OrbSettingsMgr {
// The process-wide facade of the global settings, made on first use.
SettingsFacade& GetGlobalSettings();
}  // namespace OrbSettingsMgr
