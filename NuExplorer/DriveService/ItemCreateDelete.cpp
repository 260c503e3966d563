// Creating a folder, and deleting an item with its ids, the shell refresh
// and, on request, its removal from the trash.
#include <json/json.h>

#include "NuCommon/KelmoDriveServerMode.h"
#include "NuExplorer/DriveService/DriveRequest.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/DriveService/RequestBuildingBlocks.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/RootInfo.h"
#include "NuCommon/LocalizedRootNames.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "OrbCommon/JsonUtil.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/PathText.h"
#include "OrbCommon/PathUtil.h"
#include "OrbCommon/ScopeTimer.h"
#include "OrbNetwork/HTTPSession.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Text/CodePage.h"

namespace {

// Creates folders and deletes items by file id, keeping the stored path ids in step with the
// server. Both methods resolve a path to an id first and refuse with kServerNotAllowed when there
// is none; the stored ids change only after the server accepted the request. Delete repeats itself
// on a path conflict, and its optional trash request runs last, with the id and location taken
// before the path's ids were cleared.
constexpr std::uint32_t kPathConflict = 4044;
// Counts all requests, the first included: at most three are sent, with two pauses of 100 ms
// between them.
constexpr int kDeleteAttempts = 3;
constexpr DWORD kConflictPauseMs = 100;

// The trash of the root holding the item, or the own drive's.
CString TrashUrl(const CString& apiHost, const std::shared_ptr<CRootInfo>& root, std::int32_t location,
                 const CString& fileId) {
  // With kind 2, location 5, root id R1 and file id F9 the path becomes
  // "/rl/5/v1/share-drives/R1/trash-files/F9".
  CString url;
  // Stays null without a root and for a kind outside 1 to 3; both then use the address of the
  // user's own trash.
  const char16_t* kind = nullptr;
  if (root) {
    switch (root->m_nKind) {
      case 1: kind = u"shared-folders"; break;
      case 2: kind = u"share-drives"; break;
      case 3: kind = u"collabo-drives"; break;
      default: break;
    }
  }
  if (kind)
    url.Format(u"https://%s/rl/%d/v1/%s/%s/trash-files/%s", apiHost.GetString(), location, kind,
               root->m_strRootId.GetString(), fileId.GetString());
  else
    url.Format(u"https://%s/v1/users/me/trash-files/%s", apiHost.GetString(), fileId.GetString());
  return url;
}

}  // namespace

int KelmoDriveServerManager::MKCOL(CString path, CAPIParameter* /*parameter*/) {
  OrbCommon::CScopeTimer timer(u"MKCOL", u"");
  if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(u"MKCOL", u"Path: %s", path.GetString());
  SetServerLastError(0);
  GetRootFolderKind(path);
  // Anywhere in the own drive; inside a shared tree, never in the made-up
  // folders above them.
  if (!OrbCommon::IsSubPath(path, LocalizedRootNames.MyDrivePath) &&
      !OrbCommon::IsDeepSubPath(path, LocalizedRootNames.CollaborativeDrivePath) &&
      !OrbCommon::IsDeepSubPath(path, LocalizedRootNames.MessagePath)) {
    SetServerLastError(kServerNotAllowed);
    return 0;
  }
  // The server is told the parent by id, so the parent has to exist already; missing folders above
  // it are not created.
  const CString parentId = PathToID(OrbCommon::GetParentPath(path, u"\\"), nullptr, nullptr, 0);
  if (parentId.IsEmpty()) {
    if (OrbCommon::g_logOutputFlags)
      OrbCommon::WriteLog(u"Error", u"ParentID is empty! ClientPath: %s, %s in %s %d", path.GetString(),
                          u"KelmoDriveServerManager::MKCOL", SourceFileName(__FILE__).GetString(), __LINE__);
    SetServerLastError(kServerNotAllowed);
    return 0;
  }
  std::string name;
  // A name that cannot be written as UTF-8 is refused before a request is opened, so the server
  // never gets an altered one.
  if (!NameToUtf8(OrbCommon::GetPathPart(path, 6), name)) {
    SetServerLastError(kServerNotAllowed);
    return 0;
  }
  Json::Value body(Json::objectValue);
  body["fileName"] = name;
  DriveRequest request;
  if (!OpenRequest(request, m_pServerMode->GetCreateFolderUrl(ResourceLocationFor(path), parentId))) return 0;
  request.SetJsonBody(OrbCommon::JsonToString(body).GetString());
  if (!request.Send(false)) return 0;
  OrbNetwork::CHTTPSessionResult& result = request.Result();
  if (!CheckNewApiResultPassed(result, "KelmoDriveServerManager::MKCOL", __FILE__, __LINE__)) return 0;
  Json::Value reply;
  if (!CheckParseJsonPassed(result.GetBody(), static_cast<int>(result.GetBodyLength()), reply)) return 0;
  // The new folder's id comes only from the reply, so it is stored after parsing; the 1 marks a
  // folder.
  SetIDToPath(path, 1, CString(GetJsonStringW(reply, "fileId").c_str()));
  return 1;
}

int KelmoDriveServerManager::Delete(CString path, CDeleteParameter* parameter) {
  OrbCommon::CScopeTimer timer(u"Delete", u"KelmoDriveServerManager::Delete");
  if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(u"Delete", u"Path: %s", path.GetString());
  SetServerLastError(0);
  GetRootFolderKind(path);
  // Read before the parameter is released. The release comes ahead of the first return, so no exit
  // has to do it, and the caller must not use the parameter after the call.
  const bool purge = parameter && parameter->purge;
  ReleaseAPIParameter(parameter);
  parameter = nullptr;

  int failed = 0;
  const CString id = PathToID(path, nullptr, &failed, 0);
  // A failed lookup keeps its own error; a lookup that worked but found no id is reported as not
  // allowed below.
  if (failed) return 0;
  if (id.IsEmpty()) {
    if (OrbCommon::g_logOutputFlags)
      OrbCommon::WriteLog(u"PathID", u"ClientPathID(%s) is empty! - %s in %s %d", path.GetString(),
                          u"KelmoDriveServerManager::Delete", SourceFileName(__FILE__).GetString(), __LINE__);
    SetServerLastError(kServerNotAllowed);
    return 0;
  }
  const std::int32_t location = ResourceLocationFor(path);
  const CString url = m_pServerMode->GetDeleteUrl(location, id);
  for (int attempt = 1;; ++attempt) {
    // Each round has a request object of its own, because the result of the previous attempt lives
    // and ends with its object.
    DriveRequest request;
    if (!OpenRequest(request, url, "DELETE")) return 0;
    if (!request.Send()) return 0;
    if (CheckNewApiResultPassed(request.Result(), "KelmoDriveServerManager::Delete", __FILE__, __LINE__)) break;
    // Only a conflict is tried again; another error ends the call at once. Conflicts on attempts 1
    // and 2 lead to a pause, one on attempt 3 returns 0 with the conflict still as the last error.
    if (GetServerLastError() != kPathConflict || attempt == kDeleteAttempts) return 0;
    if (OrbCommon::g_logOutputFlags)
      OrbCommon::WriteLog(u"Error", u"Retry by PATH_CONFLICT! Path: %s", path.GetString());
    Sleep(kConflictPauseMs);
  }
  // Reached only through the break, after the server accepted the delete; a failed one leaves the
  // ids and the view alone.
  ClearPathIds(path, 1);
  RefreshAfterChanged(path, CString());
  if (!purge) return 1;

  // Without a drive the root is null, and the trash address is then the user's own.
  std::shared_ptr<CRootInfo> root = m_pDrive ? m_pDrive->m_RootInfoMap.FindByPath(path) : nullptr;
  DriveRequest trash;
  if (!OpenRequest(trash, TrashUrl(m_pServerMode->apiHost, root, location, id), "DELETE")) return 0;
  if (!trash.Send()) return 0;
  // By now the item itself is deleted, so a refusal by the trash is at most logged and the result
  // stays 1.
  if (!CheckNewApiResultPassed(trash.Result(), "KelmoDriveServerManager::Delete", __FILE__, __LINE__) &&
      OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(u"Error", u"Delete Trash fails! Path: %s", path.GetString());
  return 1;
}
