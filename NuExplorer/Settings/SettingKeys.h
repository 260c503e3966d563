// The section and key names of the settings files and the two boolean texts.
#pragma once

#include "Platform/MFC/CString.h"

namespace OrbSettingsMgr::Keys {

extern const CString General;
extern const CString Mount;
extern const CString Connection;
extern const CString Notification;
extern const CString Sync;

// General
extern const CString AutoLogin;
extern const CString KickoutAll;
extern const CString ShowOnboard;
extern const CString MultiLoginPrevent;
extern const CString DetailLog;
extern const CString LoginWithoutPassword;
extern const CString LoginWithoutPasswordInformed;
extern const CString AlertDeleteOrMove;
extern const CString AlertShareActivities;
extern const CString RizivizezoVevuzovi;
extern const CString AutoRun;
// Mount
extern const CString UseMount;
extern const CString DriveLetter;
extern const CString DriveName;
// Connection
extern const CString UseSystemProxy;
extern const CString SystemProxyUsername;
extern const CString SystemProxyPassword;
extern const CString UseProxy;
extern const CString ProxyType;
extern const CString ProxyServer;
extern const CString ProxyPort;
extern const CString Username;
extern const CString Password;
// Notification
extern const CString UseUploadNotify;
extern const CString UseLockFileNotify;
extern const CString UseRemindMeNotify;
// Sync
extern const CString UseOneToOne;

extern const CString True;
extern const CString False;

// Defaults of the values that have one other than empty or false.
extern const CString DefaultDriveLetter;
extern const CString DefaultDriveName;

}  // namespace OrbSettingsMgr::Keys
