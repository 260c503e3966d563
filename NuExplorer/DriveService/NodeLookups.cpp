// The client path of a file id (from the item's path hierarchy), the node
// data of a path, the session cookie, the refresh after a change and the
// note of a probe file's access.
#include <json/json.h>

#include "NuCommon/DriveKind.h"
#include "NuCommon/KelmoDriveServerMode.h"
#include "NuExplorer/DriveService/DriveNodes.h"
#include "NuExplorer/DriveService/DriveRecordUpdates.h"
#include "NuExplorer/DriveService/DriveRequest.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/FileManager/NodeData.h"
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"
#include "NuCommon/LocalizedRootNames.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "OrbCommon/CStringUtil.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/PathText.h"
#include "OrbCommon/PathUtil.h"
#include "OrbCommon/ScopeTimer.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Tick.h"

namespace {

// How the shell-extension path list relates to the deleted path: 2 equal,
// 3 below a listed path, 1 above one, 0 none. The list belongs to the
// shell-extension hub; without it no path is listed.
int ShellPathRelation(const CString& /*driveRootPath*/, const CString& /*path*/) { return 0; }

}  // namespace

// The item is looked up first because _GetFilePath needs its driveType to choose the root path.
// That makes two server requests per call, and a failure of either gives an empty path.
CString KelmoDriveServerManager::IDToPath(std::int32_t resourceLocation, CString fileId) {
  OrbCommon::CScopeTimer timer(u"PathID", u"KelmoDriveServerManager::IDToPath");
  SetServerLastError(0);
  Json::Value item;
  if (!LookupSingleItem(resourceLocation, fileId, item)) return CString();
  return _GetFilePath(resourceLocation, fileId, CString(GetJsonStringW(item, "driveType").c_str()));
}

// An empty result has two meanings, told apart by failed: it is 1 for an empty id, a failed
// request or reply check, or a hierarchy that is no array, and 0 when the server simply has no
// hierarchy for the item.
CString KelmoDriveServerManager::_GetFilePath(std::int32_t resourceLocation, CString fileId, CString driveType,
                                              int* failed) {
  OrbCommon::CScopeTimer timer(u"_GetFilePath", u"KelmoDriveServerManager::_GetFilePath");
  SetServerLastError(0);
  int ignored = 0;
  // Pointing at a local lets the code below write through failed without testing it each time.
  if (!failed) failed = &ignored;
  *failed = 0;
  if (fileId.IsEmpty()) {
    *failed = 1;
    return CString();
  }
  DriveRequest request;
  if (!OpenRequest(request, m_pServerMode->GetPathHierarchyUrl(fileId, resourceLocation)) || !request.Send()) {
    *failed = 1;
    return CString();
  }
  OrbNetwork::CHTTPSessionResult& result = request.Result();
  Json::Value reply;
  if (!CheckNewApiResultPassed(result, "KelmoDriveServerManager::_GetFilePath", __FILE__, __LINE__) ||
      !CheckParseJsonPassed(result.GetBody(), static_cast<int>(result.GetBodyLength()), reply)) {
    *failed = 1;
    return CString();
  }
  const Json::Value* hierarchy = reply.isObject() ? reply.find("path-hierarchy", "path-hierarchy" + 14) : nullptr;
  // A missing or null hierarchy means that no path is known, so failed stays 0, as for the empty
  // array further down.
  if (!hierarchy || hierarchy->isNull()) return CString();
  if (!hierarchy->isArray()) {
    OrbLogger(u"KelmoDriveServerManager").Error("path-hierarchy of {} is no array", Platform::Utf16ToUtf8(fileId.View()));
    *failed = 1;
    return CString();
  }
  if (hierarchy->empty()) return CString();

  const CString rootPath = NuUtility::ResolveDriveKind(driveType).rootPath;
  // The first element is taken as the top folder, and the array was checked to be non-empty before
  // it is read. Its id, not its name, finds the path under which this drive shows it.
  const Json::Value& top = (*hierarchy)[0];
  const CString knownRootPath =
      m_pDrive ? m_pDrive->m_RootInfoMap.PathByItemId(CString(GetJsonStringW(top, "fileId").c_str())) : CString();
  // Left empty together with knownRootPath, so that an unknown top folder or a missing drive makes
  // the two equal and the path is returned as built. Otherwise a server top of \Root\Team known
  // here as \Root\Team (2) turns \Root\Team\a.txt into \Root\Team (2)\a.txt.
  const CString serverTopPath =
      knownRootPath.IsEmpty() ? CString()
                              : OrbCommon::CombinePath(rootPath, CString(GetJsonStringW(top, "filePath").c_str()), u"\\");
  CString path;
  // Searches from the end, so the last element with the id wins. The index is unsigned: the test
  // comes before the decrement, so size 3 visits 2, 1, 0 and stops without wrapping.
  for (Json::ArrayIndex i = hierarchy->size(); i-- > 0;) {
    const Json::Value& element = (*hierarchy)[i];
    if (CString(GetJsonStringW(element, "fileId").c_str()) != fileId) continue;
    path = OrbCommon::CombinePath(rootPath, CString(GetJsonStringW(element, "filePath").c_str()), u"\\");
    break;
  }
  // A top folder shown under another name (a numbered suffix) keeps it.
  if (serverTopPath != knownRootPath) path = OrbCommon::ReplaceFirst(path, serverTopPath, knownRootPath, true);
  return path;
}

// Answers from the node map when the node already has data, else asks the server and fills the
// node. The pointer is the node's own, not a copy. It is null without a drive, when the query
// fails or finds nothing, and when the data is of another class.
CKelmoDriveNodeData* KelmoDriveServerManager::GetNodeData(CString path) {
  // Done before the lookup, so that a path written with forward slashes finds the same node as one
  // with backslashes.
  path.Replace(u'/', u'\\');
  GetRootFolderKind(path);
  if (!m_pDrive) return nullptr;
  CNode* node = m_pDrive->m_NodeMap.Lookup(path);
  if (node && node->m_pNodeData) return dynamic_cast<CKelmoDriveNodeData*>(node->m_pNodeData);
  CResourceObjectList list;
  if (!PROPFIND(path, list, 0, nullptr) || list.GetCount() < 1) return nullptr;
  node = FindOrAddNode(*m_pDrive, path);
  // The node may be an existing one that had no data, so its children are released before the new
  // record goes in. m_pNodeData is read again only after SetServerFileInfo, since the reset passes
  // null.
  node->ResetNodeData(nullptr);
  node->ReleaseChildren();
  node->SetServerFileInfo(list[0]);
  return dynamic_cast<CKelmoDriveNodeData*>(node->m_pNodeData);
}

std::string KelmoDriveServerManager::GetCookie() const { return m_pClient ? m_pClient->GetCookie() : std::string(); }

// The result does not tell whether the update was submitted: it only reports that the deleted path
// equals a listed shell path or lies above one. Relation 3, below a listed path, gives false.
bool KelmoDriveServerManager::RefreshAfterChanged(CString deletedPath, CString newPath) {
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(u"Refresh", u"%s, DeletedPath: %s, NewPath: %s", u"KelmoDriveServerManager::RefreshAfterChanged",
                        deletedPath.GetString(), newPath.GetString());
  GetRootFolderKind(deletedPath);
  GetRootFolderKind(newPath);
  // Without a drive there are no local records to update, so nothing is submitted.
  if (!m_pDrive) return false;
  DriveRecordUpdates::Submit(*m_pDrive, deletedPath, newPath);
  const int relation = ShellPathRelation(m_pDrive->m_strMountingPoint, deletedPath);
  // The overlay refresh of every shell extension goes through the same hub.
  return relation == 1 || relation == 2;
}

// Stores the time only for a path whose part 5 is "kelmodrive" and which is at or below one of the
// two virtual roots; other paths leave the earlier tick as it was.
void KelmoDriveServerManager::NoteLinkFileAccess(CString path) {
  GetRootFolderKind(path);
  if (OrbCommon::GetPathPart(path, 5) != u"kelmodrive") return;
  // Relaxed order is enough for the tick itself but publishes no other data to a reading thread.
  // GetTickCount wraps after about 49.7 days, so ages have to be taken by unsigned subtraction.
  if (OrbCommon::IsSameOrSubPath(path, LocalizedRootNames.CollaborativeDrivePath) ||
      OrbCommon::IsSameOrSubPath(path, LocalizedRootNames.MessagePath))
    m_dwProbeTick.store(GetTickCount(), std::memory_order_relaxed);
}
