// The settings manager the program creates for the global store and for
// each account's store.
#pragma once

#include "NuExplorer/Settings/BaseSettingManager.h"

namespace OrbSettingsMgr {

class KelmoDriveSettingManager : public BaseSettingManager {
 public:
  explicit KelmoDriveSettingManager(CString storeName);

  // Whether the start entry exists and the user has not turned it off in
  // the desktop's start-up settings; kept in m_nAutoRun.
  int IsAutoRunEnabled() override;
  int SupportsLoginOptions() override;
  int SupportsDriveOptions() override;
  // Reads the members from the store; a broken drive letter becomes "W:".
  void ApplyLoadedValues() override;

  // Each stores its value and saves; the result is Save's.
  int SetAutoLogin(int autoLogin);
  int SaveProxyInfo();
  int SetSystemProxyCredentials(CStringA userName, CStringA password);

 private:
  void LoadGeneralAndMount();
  void LoadConnectionStrings();
};

}  // namespace OrbSettingsMgr
