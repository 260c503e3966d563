/*
 * Maps the manager's members to named entries of its store. ApplyLoadedValues fills the members
 * from the store, with defaults for missing entries. The setters go the other way and hold the
 * lock from the first change until Save returns, so no other thread's store operation falls in
 * between. The auto-run flag is the exception, as it comes from the registry.
 */
#include "NuExplorer/Settings/KelmoDriveSettingManager.h"

#include "NuExplorer/Settings/AutoRun.h"
#include "NuExplorer/Settings/SettingKeys.h"
#include "OrbCommon/CStringUtil.h"
#include "OrbCommon/LegacyLog.h"

namespace OrbSettingsMgr {

KelmoDriveSettingManager::KelmoDriveSettingManager(CString storeName) : BaseSettingManager(std::move(storeName)) {}

int KelmoDriveSettingManager::SupportsLoginOptions() { return 0; }
int KelmoDriveSettingManager::SupportsDriveOptions() { return 1; }

int KelmoDriveSettingManager::IsAutoRunEnabled() {
  const int enabled = ReadAutoRunState();
  // Taken only after the registry has been read, so that other threads do not wait for that.
  OrbCommon::CLockGuard guard(&m_storeLock);
  m_nAutoRun = enabled;
  return enabled;
}

void KelmoDriveSettingManager::ApplyLoadedValues() {
  // The two private loaders take no lock around their member writes and depend on this one.
  OrbCommon::CLockGuard guard(&m_storeLock);
  LoadGeneralAndMount();
  m_nLoaded = 1;
  m_nUseSystemProxy = GetBool(Keys::Connection, Keys::UseSystemProxy, 0);
  m_nUseProxy = GetBool(Keys::Connection, Keys::UseProxy, 0);
  LoadConnectionStrings();
}

void KelmoDriveSettingManager::LoadGeneralAndMount() {
  m_nAutoLogin = GetBool(Keys::General, Keys::AutoLogin, 0);
  m_nUseMount = GetBool(Keys::Mount, Keys::UseMount, 1);
  m_strDriveLetter = GetString(Keys::Mount, Keys::DriveLetter, Keys::DefaultDriveLetter);
  // The length test comes first so that index 1 exists. "D:" passes, while "D" and "D:\" are
  // replaced.
  if (m_strDriveLetter.GetLength() != 2 || m_strDriveLetter[1] != u':') {
    if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(u"Error", u"Drive Letter Error Recovery");
    // This corrects the store in memory only; the file keeps the old text until the next Save.
    SetString(Keys::Mount, Keys::DriveLetter, Keys::DefaultDriveLetter);
    m_strDriveLetter = Keys::DefaultDriveLetter;
  }
  m_strDriveName = GetString(Keys::Mount, Keys::DriveName, Keys::DefaultDriveName);
}

void KelmoDriveSettingManager::LoadConnectionStrings() {
  // The proxy members hold ANSI text, so each value is converted; a missing entry gives an empty
  // text.
  auto read = [this](const CString& key) { return OrbCommon::WideToAnsi(GetString(Keys::Connection, key, CString())); };
  m_strSystemProxyUsername = read(Keys::SystemProxyUsername);
  m_strSystemProxyPassword = read(Keys::SystemProxyPassword);
  m_proxyInfo.type = read(Keys::ProxyType);
  m_proxyInfo.server = read(Keys::ProxyServer);
  m_proxyInfo.port = read(Keys::ProxyPort);
  m_proxyInfo.userName = read(Keys::Username);
  m_proxyInfo.password = read(Keys::Password);
}

int KelmoDriveSettingManager::SetAutoLogin(int autoLogin) {
  OrbCommon::CLockGuard guard(&m_storeLock);
  m_nAutoLogin = autoLogin;
  SetBool(Keys::General, Keys::AutoLogin, autoLogin);
  // On 0 the member and the store keep the new value, as nothing is rolled back.
  return Save();
}

int KelmoDriveSettingManager::SaveProxyInfo() {
  // The caller fills m_proxyInfo beforehand. The two proxy switches are not written here.
  OrbCommon::CLockGuard guard(&m_storeLock);
  SetString(Keys::Connection, Keys::ProxyType, CString(m_proxyInfo.type));
  SetString(Keys::Connection, Keys::ProxyServer, CString(m_proxyInfo.server));
  SetString(Keys::Connection, Keys::ProxyPort, CString(m_proxyInfo.port));
  SetString(Keys::Connection, Keys::Username, CString(m_proxyInfo.userName));
  SetString(Keys::Connection, Keys::Password, CString(m_proxyInfo.password));
  return Save();
}

int KelmoDriveSettingManager::SetSystemProxyCredentials(CStringA userName, CStringA password) {
  OrbCommon::CLockGuard guard(&m_storeLock);
  m_strSystemProxyUsername = std::move(userName);
  m_strSystemProxyPassword = std::move(password);
  // Reads the members, because the parameters have been moved from.
  SetString(Keys::Connection, Keys::SystemProxyUsername, CString(m_strSystemProxyUsername));
  SetString(Keys::Connection, Keys::SystemProxyPassword, CString(m_strSystemProxyPassword));
  return Save();
}

}  // namespace OrbSettingsMgr
