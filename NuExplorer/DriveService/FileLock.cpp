// Locking and unlocking a file on the server.
#include "NuCommon/KelmoDriveServerMode.h"
#include "NuCommon/ApiPathTable.h"
#include "NuExplorer/DriveService/DriveRequest.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/ScopeTimer.h"

// Locks or unlocks one file with a single request: the same address takes a POST to lock and a
// DELETE to unlock. The path is turned into its file id first, and a path without an id ends the
// call before a request is opened. The result is the verdict of the shared reply check.
bool KelmoDriveServerManager::ChangeLockFile(CString path, bool lock) {
  OrbCommon::CScopeTimer timer(u"KelmoDriveServerManager", u"KelmoDriveServerManager::ChangeLockFile");
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(u"KelmoDriveServerManager", u"Call API to %s file %s", lock ? u"lock" : u"unlock",
                        path.GetString());
  SetServerLastError(0);
  const CString id = PathToID(path, nullptr, nullptr, 0);
  if (id.IsEmpty()) return false;
  CString url;
  // The joined host text is a temporary; it lives until the end of this statement, so its pointer
  // is valid for the whole Format call.
  url.Format(GetApiPathTemplate(FILE_LOCK), (u"https://" + m_pServerMode->apiHost).GetString(),
             ResourceLocationFor(path), id.GetString());
  DriveRequest request;
  // The lock address carries no client mode.
  if (!OpenRequest(request, url + u"?service=drive", lock ? "POST" : "DELETE", false)) return false;
  if (!request.Send(false)) return false;
  return CheckNewApiResultPassed(request.Result(), "KelmoDriveServerManager::ChangeLockFile", __FILE__, __LINE__);
}
