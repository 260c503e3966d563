// A settings manager: one store with its file, the frequently read values
// mirrored in members, and the proxy in effect.
//
// The store's lock is held across Save and Load and by every setter, so one
// manager may be used from several threads. The members are written under
// that lock by Load and the setters; other code reads them directly.
#pragma once

#include "NuExplorer/Settings/INISettingStructure.h"
#include "NuExplorer/Settings/ProxyInfo.h"
#include "Platform/MFC/CString.h"

namespace OrbSettingsMgr {

class BaseSettingManager : public INISettingStructure {
 public:
  explicit BaseSettingManager(CString storeName);
  virtual ~BaseSettingManager();

  virtual int IsAutoRunEnabled();
  virtual int SupportsLoginOptions();
  virtual int SupportsDriveOptions();
  virtual void ApplyLoadedValues() = 0;

  // Writes the whole store, enciphered, to the path of the last Load: a new
  // file replaces the old one only once it is complete, readable by the
  // owner alone. 1 when written; 0 (logged) when the folder or the file
  // could not be written, and the old file is then unchanged.
  int Save();
  // Remembers the path, adds the file's entries to the store (a missing or
  // unreadable file adds none) and applies them to the members.
  void Load(CString filePath);

  // The proxy in effect: the system proxy with its credentials when that
  // switch is on, else the configured proxy when that one is, else none.
  ProxyInfo GetProxyInfo() const;

  CString m_strFilePath;
  CString m_strStoreName;
  int m_nAutoRun;
  int m_nAutoLogin;
  int m_nUseMount;
  int m_nLoaded;
  CString m_strDriveLetter;
  CString m_strDriveName;
  int m_nUseSystemProxy;
  int m_nUseProxy;
  ProxyInfo m_proxyInfo;
  CStringA m_strSystemProxyUsername;
  CStringA m_strSystemProxyPassword;
};

}  // namespace OrbSettingsMgr
