// Folder creation and deletion on the service.
#include <json/json.h>

#include "NuCommon/LocalizedRootNames.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/QUILLET/QuilletRequest.h"
#include "NuExplorer/QUILLET/QuilletServerManager.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "OrbCommon/CStringUtil.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/PathText.h"
#include "OrbCommon/PathUtil.h"
#include "OrbCommon/ScopeTimer.h"
#include "OrbCommon/UrlText.h"
#include "OrbNetwork/HTTPSession.h"

namespace {
// The last error MKCOL sets when HasSharedFolderQuota refuses the path.
constexpr int kShareQuotaExceeded = 4;
}  // namespace

// Looks up the key that a request on an existing item needs. The folder flag is written even when
// the call fails.
bool CQuilletServerManager::ItemKey(const CString& path, const char16_t* method, CString& key, int* folder) {
  int isFolder = 0, failed = 0;
  key = PathToID(path, &isFolder, &failed, 0);
  if (folder) *folder = isFolder;
  // The last error is left as the lookup set it; only a lookup that succeeds without a key gets
  // kServerNotAllowed below.
  if (failed) return false;
  if (!key.IsEmpty()) return true;
  OrbCommon::WriteLog(u"PathID", u"ClientPathID(%s) is empty! - %s in %s %d", path.GetString(), method,
                      u"QuilletFolders.cpp", __LINE__);
  SetServerLastError(kServerNotAllowed);
  return false;
}

// Creates the folder under its parent's key, so the parent must already be known to the service.
// The checks on quota and place come first and refuse without sending the mkdir request.
int CQuilletServerManager::MKCOL(CString path, CAPIParameter* parameter) {
  // No option is read from the parameter, so it is released before the first of the many returns.
  ReleaseAPIParameter(parameter);
  OrbCommon::CScopeTimer timer(u"MKCOL", u"CQuilletServerManager::MKCOL");
  OrbCommon::WriteLog(u"MKCOL", u"Path: %s", path.GetString());
  SetServerLastError(0);
  GetRootFolderKind(path);
  if (!HasSharedFolderQuota(path)) {
    SetServerLastError(kShareQuotaExceeded);
    return 0;
  }
  const LocalizedRootNameSet& roots = LocalizedRootNames;
  // Chosen by place: below My Drive or deep below the shared root it is the path's own parent.
  // With the joint certificate in use "\NPKI" goes to My Drive, and a folder inside it to its own
  // parent. Other places are refused.
  CString parentPath;
  if (OrbCommon::IsSubPath(path, roots.MyDrivePath) || OrbCommon::IsDeepSubPath(path, roots.SharedPath)) {
    parentPath = OrbCommon::GetParentPath(path, u"\\");
  } else if (OrbCommon::IsSameOrSubPath(path, u"\\NPKI") && m_pDrive && m_pDrive->IsUsingJointCertificate()) {
    // The certificate folder itself is made in My Drive.
    parentPath = OrbCommon::IsSamePath(path, u"\\NPKI") ? CString(roots.MyDrivePath) : OrbCommon::GetParentPath(path, u"\\");
  } else {
    SetServerLastError(kServerNotAllowed);
    return 0;
  }
  const CString parentKey = PathToID(parentPath);
  if (parentKey.IsEmpty()) {
    OrbCommon::WriteLog(u"Error", u"ParentID is empty! ClientPath: %s, %s in %s %d", path.GetString(),
                        u"CQuilletServerManager::MKCOL", u"QuilletFolders.cpp", __LINE__);
    SetServerLastError(kServerNotAllowed);
    return 0;
  }
  const CString name = OrbCommon::GetPathPart(path, 6);
  // The folder is addressed by the parent's key and its own name; its full path is not sent.
  QuilletRequest request(*this, m_strApiHost + u"/file/mkdir.api?resourceKey=" +
                                    OrbCommon::QueryValueEncode(parentKey) + u"&resourceName=" +
                                    OrbCommon::UrlEncode(name));
  if (!request.Session()) return 0;
  request.Session()->AddHeader(u"Content-Type", u"application/json;charset=utf-8");
  if (!Exchange(request, "CQuilletServerManager::MKCOL")) return 0;
  Json::Value reply;
  if (!ParseReply(request, reply)) return 0;
  if (ReplyCode(reply, "CQuilletServerManager::MKCOL", true) != 0) return 0;
  const Json::Value& key = reply["result"]["resourceKey"];
  // A code of 0 is not enough: without a key the new folder could not be tied to its path, so the
  // call fails although the service reported success.
  if (!key.isString() || key.asString().empty()) {
    OrbCommon::WriteLogText(u"Error", u"JSon Parsing fails!");
    SetServerLastError(kServerReplyNotJson);
    return 0;
  }
  // Records the service's key for the new path, so that it need not be looked up as an unknown
  // item.
  SetIDToPath(path, 1, OrbCommon::Utf8ToWide(CStringA(key.asCString())));
  return 1;
}

// Deletes one item by its key. The local path records are changed only after the service has
// confirmed with code 0, so a refused delete leaves them as they were.
int CQuilletServerManager::Delete(CString path, CDeleteParameter* parameter) {
  OrbCommon::CScopeTimer timer(u"Delete", u"CQuilletServerManager::Delete");
  OrbCommon::WriteLog(u"Delete", u"Path: %s", path.GetString());
  // A null parameter or one of another type gives null here, and both options are then false:
  // "normal" and "false" are sent.
  const auto* options = dynamic_cast<const CQuilletDeleteParameter*>(parameter);
  const bool complete = options && options->m_bComplete;
  const bool force = options && options->m_bForce;
  // Released only after both options have been copied, as options points into the same object.
  ReleaseAPIParameter(parameter);
  SetServerLastError(0);
  GetRootFolderKind(path);
  CString key;
  if (!ItemKey(path, u"CQuilletServerManager::Delete", key)) return 0;
  QuilletRequest request(*this, m_strApiHost + u"/file/delete.api?resourceKey=" + OrbCommon::QueryValueEncode(key) +
                                    u"&deleteType=" + (complete ? u"complete" : u"normal") + u"&forceDelete=" +
                                    (force ? u"true" : u"false"));
  // A 401 is a refused session whatever its body says: the item stays.
  if (!Exchange(request, "CQuilletServerManager::Delete")) return 0;
  // Set before the reply is read: the request went through, so the used space may have changed
  // even if the reply cannot be parsed.
  m_bQuotaStale = 1;
  Json::Value reply;
  if (!ParseReply(request, reply)) return 0;
  if (ReplyCode(reply, "CQuilletServerManager::Delete", true) != 0) return 0;
  // The hook is loaded once into a local, so the pointer tested is the one called even if another
  // thread changes it. A forced delete skips the refresh.
  if (!force)
    if (QuilletRecycleRefresh refresh = g_quilletRecycleRefresh.load())
      refresh(m_pDrive ? m_pDrive->m_strDriveLetter : CString(), 5000);
  // The deleted path's stored keys go first, so that the refresh after it does not work with them.
  ClearPathIds(path, 1);
  RefreshAfterChanged(path, CString());
  return 1;
}
