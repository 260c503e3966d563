// An item's modification time on the server, and the edit-save swap that
// gives a freshly saved file the file id of the file it replaced.
#include <json/json.h>

#include <cstdint>

#include "NuCommon/KelmoDriveServerMode.h"
#include "NuExplorer/DriveService/DriveNodes.h"
#include "NuExplorer/DriveService/DriveRequest.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuCommon/LocalizedRootNames.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "OrbCommon/FileClock.h"
#include "OrbCommon/JsonUtil.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/ScopeTimer.h"

namespace {

// Milliseconds since 1970 of a FILETIME, truncated; 0 before 1970.
std::int64_t UnixMillis(FILETIME time) {
  // The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
  // The result counts ticks of 100 nanoseconds.
  const std::uint64_t ticks = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  const std::uint64_t epoch = static_cast<std::uint64_t>(OrbCommon::FileClock::kUnixEpochTicks);
  // The comparison comes first because the unsigned subtraction would wrap to a huge value for
  // earlier times. 10000 ticks make one millisecond, so 25000 ticks past the epoch give 2.
  return ticks <= epoch ? 0 : static_cast<std::int64_t>((ticks - epoch) / 10000);
}

}  // namespace

int KelmoDriveServerManager::SetModifyTime(CString path, FILETIME modified, CAPIParameter* /*parameter*/) {
  OrbCommon::CScopeTimer timer(u"Information", u"KelmoDriveServerManager::SetModifyTime");
  SetServerLastError(0);
  GetRootFolderKind(path);
  const CString id = PathToID(path, nullptr, nullptr, 0);
  if (id.IsEmpty()) {
    if (OrbCommon::g_logOutputFlags)
      OrbCommon::WriteLog(u"PathID", u"ClientPathID(%s) is empty! - %s in %s %d", path.GetString(),
                          u"KelmoDriveServerManager::SetModifyTime", SourceFileName(__FILE__).GetString(), __LINE__);
    // Set after PathToID, so this code replaces whatever error the id lookup left behind.
    SetServerLastError(kServerNotAllowed);
    return 0;
  }
  Json::Value body(Json::objectValue);
  // Milliseconds since 1970 outgrow 32 bits (one day in 2001 is already about 1000000000000), so
  // the value is passed as a 64-bit integer.
  body["modifiedTimeInMillis"] = Json::Int64(UnixMillis(modified));
  DriveRequest request;
  if (!OpenRequest(request, m_pServerMode->GetUpdateModifiedTimeUrl(id, ResourceLocationFor(path)))) return 0;
  request.SetJsonBody(OrbCommon::JsonToString(body).GetString());
  if (!request.Send()) return 0;
  return CheckNewApiResultPassed(request.Result(), "KelmoDriveServerManager::SetModifyTime", __FILE__, __LINE__) ? 1
                                                                                                                : 0;
}

// Say target holds the new content under id B and source the old content under id A. COPY puts the
// new content into source, which stays A; Delete removes B; MOVE brings A to the target path.
// Delete has to follow COPY, or the new content would be gone, and precede MOVE, which needs the
// name free. A failing step returns 0 and the earlier ones are not undone: after a failed MOVE the
// new content is at source.
int KelmoDriveServerManager::ReplaceResourceKey(CString target, CString source) {
  OrbCommon::CScopeTimer timer(u"EditSave", u"KelmoDriveServerManager::ReplaceResourceKey");
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(u"EditSave", u"Target: %s, Source: %s", target.GetString(), source.GetString());
  SetServerLastError(0);
  GetRootFolderKind(target);
  GetRootFolderKind(source);
  // The server keeps an item's id when a copy overwrites it.
  if (!COPY(target, source, nullptr)) return 0;
  CDeleteParameter purge;
  purge.autoDelete = 0;
  purge.purge = 1;
  if (!Delete(target, &purge)) return 0;
  int copied = 0;
  if (!MOVE(source, target, &copied, nullptr)) return 0;

  CResourceObjectList list;
  // Depth 0 asks for the record of target itself, which now carries the id that came from source,
  // so that the local node can take it over.
  if (!PROPFIND(target, list, 0, nullptr)) {
    if (OrbCommon::g_logOutputFlags)
      OrbCommon::WriteLog(u"Error", u"PROPFIND in ReplaceResourceKey, Path: %s, %s in %s %d", target.GetString(),
                          u"KelmoDriveServerManager::ReplaceResourceKey", SourceFileName(__FILE__).GetString(),
                          __LINE__);
    return 0;
  }
  // The swap is already done on the server at this point, so 0 from here on means that the result
  // could not be confirmed, not that the files are unchanged.
  if (list.GetCount() != 1) {
    if (OrbCommon::g_logOutputFlags)
      OrbCommon::WriteLog(u"Error", u"%s - File Not Found!, %s in %s %d", target.GetString(),
                          u"KelmoDriveServerManager::ReplaceResourceKey", SourceFileName(__FILE__).GetString(),
                          __LINE__);
    return 0;
  }
  // A sync copy has no drive whose node could be refreshed.
  if (m_pDrive) FindOrAddNode(*m_pDrive, target)->SetServerFileInfo(list[0]);
  return 1;
}
