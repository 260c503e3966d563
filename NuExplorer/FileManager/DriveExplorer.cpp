#include "NuExplorer/FileManager/Drive.h"
#include "OrbCommon/LegacyLog.h"
#include "Platform/Shell/ChangeNotify.h"

// The system's view of the disk is its cached entries: dropping them makes
// every program that looks at the path again see the drive's new answer.

void CDrive::RefreshExplorer(CString path) {
  if (m_bUnmounting) return;
  path.Replace(u'/', u'\\');
  if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(u"Refresh", u"RefreshExplorer Path: %s", path.GetString());
  const CString shellPath = m_strDriveLetter + path;
  SHChangeNotify(SHCNE_UPDATEITEM, SHCNF_PATHW, shellPath.GetString(), nullptr);
  NotifyDirectoryChange(path.GetString(), CBFS_NOTIFY_ACTION_MODIFIED, nullptr);
}

void CDrive::DeleteExplorer(CString path) {
  if (!m_bMounted) return;
  if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(u"Refresh", u"DeleteExplorer Path: %s", path.GetString());
  NotifyDirectoryChange(path.GetString(), CBFS_NOTIFY_ACTION_REMOVED, nullptr);
}
