// The authentication host of the signed-in session's region.
#include "NuCommon/HostLabel.h"
#include "NuCommon/KelmoDriveServerMode.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"
#include "OrbLog/OrbLog.h"

CString KelmoDriveServerManager::RegionAuthHost() const {
  const CString region = m_pClient ? m_pClient->GetRegion() : CString();
  // The region goes in front of the host name: anything but one DNS label
  // would name another host, which would get the session cookie.
  if (!NuUtility::IsHostLabel(region.View())) {
    OrbLogger(u"KelmoDriveServerManager").Error("The session's region is no host label; nothing sent");
    return CString();
  }
  return region + u"-" + m_pServerMode->fullAuthHost;
}
