/*
 * Defines the texts that settings are stored under: section names, key names, the two boolean
 * words and two mount defaults. They are the spelling found in the settings files themselves, so
 * changing one makes values already saved under the old text unreachable, and the default would be
 * read instead. The header must stay included here, because its extern declarations give these
 * const objects external linkage.
 */
#include "NuExplorer/Settings/SettingKeys.h"

namespace OrbSettingsMgr::Keys {

const CString General(u"General");
const CString Mount(u"Mount");
const CString Connection(u"Connection");
const CString Notification(u"Notification");
const CString Sync(u"Sync");

const CString AutoLogin(u"AutoLogin");
const CString KickoutAll(u"KickoutAll");
const CString ShowOnboard(u"ShowOnboard");
const CString MultiLoginPrevent(u"MultiLoginPrevent");
const CString DetailLog(u"DetailLog");
const CString LoginWithoutPassword(u"LoginWithoutPassword");
const CString LoginWithoutPasswordInformed(u"LoginWithoutPasswordInformed");
const CString AlertDeleteOrMove(u"AlertDeleteOrMove");
const CString AlertShareActivities(u"AlertShareActivities");
const CString RizivizezoVevuzovi(u"RizivizezoVevuzovi");
const CString AutoRun(u"AutoRun");
const CString UseMount(u"UseMount");
const CString DriveLetter(u"DriveLetter");
const CString DriveName(u"DriveName");
const CString UseSystemProxy(u"UseSystemProxy");
const CString SystemProxyUsername(u"SystemProxyUsername");
const CString SystemProxyPassword(u"SystemProxyPassword");
const CString UseProxy(u"UseProxy");
const CString ProxyType(u"ProxyType");
const CString ProxyServer(u"ProxyServer");
const CString ProxyPort(u"ProxyPort");
const CString Username(u"Username");
const CString Password(u"Password");
const CString UseUploadNotify(u"UseUploadNotify");
const CString UseLockFileNotify(u"UseLockFileNotify");
const CString UseRemindMeNotify(u"UseRemindMeNotify");
const CString UseOneToOne(u"UseOneToOne");

// Lower case as written to the file, for example "UseProxy=true".
const CString True(u"true");
const CString False(u"false");

// A drive letter is kept with its colon and no backslash.
const CString DefaultDriveLetter(u"W:");
const CString DefaultDriveName(u"Tavvo Kelmo Drive");

}  // namespace OrbSettingsMgr::Keys
