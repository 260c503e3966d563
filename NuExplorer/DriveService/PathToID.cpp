// Client path to file id: fixed ids of the virtual roots, the drive's node
// tree and path map, one search per manager for the names tools probe in
// every folder, and the server's path query. Also one item's description
// by id and the numeric id inside a file id.
#include <json/json.h>

#include <algorithm>
#include <array>

#include "NuCommon/KelmoDriveServerMode.h"
#include "NuExplorer/DriveService/DriveRequest.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/DriveService/PathToIDImpl.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuCommon/LocalizedRootNames.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "OrbCommon/CStringUtil.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/LockObject.h"
#include "OrbCommon/PathText.h"
#include "OrbCommon/ScopeTimer.h"
#include "OrbCommon/UrlText.h"
#include "Platform/Text/CodePage.h"
#include "security/Base64.h"

namespace {

// Means "not known here, ask the next source". An empty id is different: it is a final answer that
// ends the resolution, so the two must not be mixed up.
const CString kUnknown = u"-1";
// Kept in lower case, because SparsePathToID compares them exactly with a lowered name. Each entry
// costs one search request when the list is filled.
constexpr std::array<const char16_t*, 6> kProbeNames = {u".svn", u".git", u"head", u"desktop.ini", u"folder.gif",
                                                        u"folder.jpg"};

void SetFlag(DWORD* flag, DWORD value) {
  if (flag) *flag = value;
}

}  // namespace

// Asks the sources from cheapest to dearest and moves on only while the answer is kUnknown. An
// empty id from the drive's maps or the probe search therefore stops the search before the
// server's path query.
CString BasePathToIDImpl::PathToIDImpl() {
  SetServerLastError(0);
  SetServerLastErrorMessage(CString());
  CString path = clientPath;
  // One spelling is needed for the comparisons and map lookups that follow: "/My Drive/docs/"
  // becomes "\My Drive\docs".
  path.Replace(u'/', u'\\');
  path.TrimRight(u'\\');
  GetRootFolderKind(path);
  SetFlag(outIsFolder, 0);
  if (outError) *outError = 0;
  if (path.IsEmpty()) {
    if (outError) *outError = 1;
    SetServerLastError(kServerNotAllowed);
    return CString();
  }
  CString id;
  // Needs no manager, so it comes before the null test.
  if (_GetFixedID(path, id)) return id;
  if (!manager) return CString();
  id = manager->CachePathToID(path, outIsFolder, allowAbsent);
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(u"PathID", u"CachePathToID Path: %s, ID: %s", path.GetString(), id.GetString());
  if (id == kUnknown) {
    id = manager->SparsePathToID(path, outIsFolder, allowAbsent);
    if (OrbCommon::g_logOutputFlags)
      OrbCommon::WriteLog(u"PathID", u"SparsePathToID Path: %s, ID: %s", path.GetString(), id.GetString());
  }
  if (id != kUnknown) return id;
  return _ServerPathToID(path);
}

bool KelmoDrivePathToIDImpl::_GetFixedID(const CString& path, CString& id) {
  if (OrbCommon::IsSamePath(path, u"\\"))
    id = u"VIRTUAL_ROOT_ID";
  else if (OrbCommon::IsSamePath(path, LocalizedRootNames.MyDrivePath))
    id = u"root";
  else if (OrbCommon::IsSamePath(path, LocalizedRootNames.RecycleBinPath))
    id = CString();
  else
    return false;
  SetFlag(outIsFolder, 1);
  return true;
}

CString KelmoDrivePathToIDImpl::_ServerPathToID(const CString& path) {
  if (!manager) return CString();
  // A local int bridges the DWORD flag of the caller and the int of ConvertPathToID. It starts at
  // 0 because a failed conversion does not write it, and *outIsFolder was already cleared by
  // PathToIDImpl().
  int folder = 0;
  const CString id = manager->ConvertPathToID(path, outIsFolder ? &folder : nullptr, outError);
  if (outIsFolder && folder) *outIsFolder = 1;
  return id;
}

// Builds a fresh request object for each call, which also resets the last error. SparsePathToID
// comes back here for the parent folder, so the call can nest.
CString KelmoDriveServerManager::PathToID(CString path, DWORD* isFolder, int* failed, int allowAbsent) {
  OrbCommon::CScopeTimer timer(u"PathID", u"KelmoDriveServerManager::PathToID");
  if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(u"PathID", u"Path: %s", path.GetString());
  KelmoDrivePathToIDImpl request(this, path, isFolder, failed, allowAbsent);
  return request.PathToIDImpl();
}

// Answers from the drive without a request: an id, an empty string for an item known to be absent,
// or kUnknown. Absence is concluded from a parent's listing only if allowAbsent is set.
CString KelmoDriveServerManager::CachePathToID(CString path, DWORD* isFolder, int allowAbsent) {
  if (OrbCommon::IsSamePath(path, u"\\desktop.ini") || OrbCommon::IsSamePath(path, u"\\autorun.inf")) return CString();
  // A sync copy has no drive: nothing is known here.
  if (!m_pDrive) return kUnknown;
  auto fromNode = [&](CNode* node) {
    // A path with a node keeps its id on the node, so a leftover entry in the path map is dropped
    // and cannot contradict it later.
    m_pDrive->m_PathIDMap.RemovePath(path, false);
    // Listings on other threads fill the node meanwhile.
    OrbCommon::CLockGuard info(&node->m_InfoLock);
    SetFlag(isFolder, node->m_Type == 2 ? 1 : 0);
    // The returned copy is made before the guard is destroyed, so the id is read under m_InfoLock.
    // A node without an id counts as unknown, not as absent.
    return node->m_ID.IsEmpty() ? kUnknown : CString(node->m_ID);
  };
  if (CNode* node = m_pDrive->m_NodeMap.Lookup(path)) return fromNode(node);

  std::int32_t type = 0;
  const CString stored = m_pDrive->m_PathIDMap.Lookup(path, &type);
  if (stored != kUnknown) {
    SetFlag(isFolder, type ? 1 : 0);
    // An entry with an empty id proves nothing about the item, so the search goes on.
    return stored.IsEmpty() ? kUnknown : stored;
  }
  CNode* parent = m_pDrive->m_NodeMap.Lookup(OrbCommon::GetParentPath(path, u"\\"));
  if (!parent) return kUnknown;
  if (parent->m_Type == 3) return CString();  // nothing lies below a file
  OrbCommon::CLockGuard guard(&parent->m_ListLock);
  // Without a list the folder has not been read, and a missing child node says nothing.
  if (!parent->m_pList) return kUnknown;
  // Looked up again under the list lock, since a listing may have added the node after the first
  // lookup. Here the node's m_InfoLock is taken inside the parent's m_ListLock; code that needs
  // both should keep that order.
  if (CNode* node = m_pDrive->m_NodeMap.Lookup(path)) return fromNode(node);
  if (!allowAbsent) return kUnknown;
  for (const RefreshInfo& info : parent->m_RefreshInfos)
    if (info.type == RT_CLEAR) return kUnknown;  // a clear is pending
  // The parent is listed, has no such child and no clear is pending, so the item is absent and
  // PathToIDImpl() ends without a server request.
  return CString();
}

// Runs one search per probe name and collects the hits of all folders in m_SparseList. It appends
// without locking, so the caller has to hold m_SparseLock, as SparsePathToID does.
bool KelmoDriveServerManager::FillSparseList(const CString& path) {
  const std::int32_t location = ResourceLocationFor(path);
  for (const char16_t* probe : kProbeNames) {
    DriveRequest request;
    if (!OpenRequest(request, m_pServerMode->GetFileSearchUrl(location, OrbCommon::UrlEncode(probe)))) return false;
    if (!request.Send()) return false;
    OrbNetwork::CHTTPSessionResult& result = request.Result();
    if (!CheckNewApiResultPassed(result, "KelmoDriveServerManager::SparsePathToID", __FILE__, __LINE__)) return false;
    Json::Value reply;
    if (!CheckParseJsonPassed(result.GetBody(), static_cast<int>(result.GetBodyLength()), reply)) return false;
    const Json::Value* files = reply.isObject() ? reply.find("files", "files" + 5) : nullptr;
    // A reply without a file array counts as no hits; the remaining names are still searched.
    if (!files || !files->isArray()) continue;
    for (const Json::Value& file : *files) {
      const CString name(GetJsonStringW(file, "fileName").c_str());
      // Only a full name match is kept, regardless of case: for "head" an item "HEAD" stays and
      // "headline.txt" is skipped.
      if (!OrbCommon::IsEqualNoCase(name, probe)) continue;
      auto node = std::make_unique<CSparseNode>();
      node->name = name;
      node->id = CString(GetJsonStringW(file, "fileId").c_str());
      node->parentId = CString(GetJsonStringW(file, "parentFileId").c_str());
      // Uses the numbers of a node's m_Type, 2 for a folder and 3 for a file.
      node->kind = OrbCommon::IsEqualNoCase(CString(GetJsonStringW(file, "fileType").c_str()), u"FOLDER") ? 2 : 3;
      m_SparseList.push_back(std::move(node));
    }
  }
  return true;
}

CString KelmoDriveServerManager::SparsePathToID(CString path, DWORD* isFolder, int allowAbsent) {
  const CString parent = OrbCommon::GetParentPath(path, u"\\");
  CString name = path;
  name.Replace(u'/', u'\\');
  name = name.Mid(name.ReverseFind(u'\\') + 1);
  name.MakeLower();
  // Other names leave at once and without a request: "\My Drive\docs\.GIT" is lowered to ".git"
  // and goes on, while "a.txt" returns kUnknown and is left to the server's path query.
  if (std::none_of(kProbeNames.begin(), kProbeNames.end(), [&](const char16_t* probe) { return name == probe; }))
    return kUnknown;
  {
    // The first caller fills the list; the others wait for it and then read.
    std::lock_guard<std::mutex> guard(m_SparseLock);
    if (!m_bSparseListMade) {
      m_bSparseListMade = true;
      if (!FillSparseList(path)) return kUnknown;
    }
  }
  if (m_SparseList.empty()) return allowAbsent ? CString() : kUnknown;
  // Called with m_SparseLock released, because the parent can be a probe name itself. For "\My
  // Drive\.git\HEAD" the nested call for ".git" may enter this method again, and a std::mutex
  // locked twice by one thread would hang.
  const CString parentId = PathToID(parent, nullptr, nullptr, allowAbsent);
  for (const auto& node : m_SparseList) {
    if (node->parentId != parentId || !OrbCommon::IsEqualNoCase(node->name, name)) continue;
    SetFlag(isFolder, node->kind == 2 ? 1 : 0);
    return node->id;
  }
  // With allowAbsent, no hit is taken as absence and ends the resolution; otherwise the server's
  // path query decides.
  return allowAbsent ? CString() : kUnknown;
}

// Clears the last error first, so that a code found after a false return does not stem from an
// earlier call. Only the final parse writes item.
bool KelmoDriveServerManager::LookupSingleItem(std::int32_t resourceLocation, CString fileId, Json::Value& item) {
  SetServerLastError(0);
  CString url = AddClientModeParameter(m_pServerMode->GetFileInfoUrl(resourceLocation, fileId), m_nClientMode);
  // In mount mode the reply is asked to include the capabilities as well.
  if (m_nClientMode == ServiceTypeMount) url = AddQueryParameter(url, u"expandFields", u"capabilities");
  DriveRequest request;
  if (!OpenRequest(request, url, nullptr, false)) return false;
  if (!request.Send()) return false;
  OrbNetwork::CHTTPSessionResult& result = request.Result();
  if (!CheckNewApiResultPassed(result, "KelmoDriveServerManager::LookupSingleItem", __FILE__, __LINE__)) return false;
  return CheckParseJsonPassed(result.GetBody(), static_cast<int>(result.GetBodyLength()), item);
}

// Reads the number between the first and second "|" of the decoded id. "YXw0Mg" has 6 characters,
// 6 % 4 is 2, so "==" is added; it decodes to "a|42" and gives 42. The result 0 also stands for an
// id that does not have this form.
std::int64_t FileIdToNumericId(CString fileId) {
  CStringA text(Platform::Utf16ToUtf8(fileId.View()).c_str());
  switch (text.GetLength() % 4) {
    // No Base64 text has a length of 4n + 1, so padding cannot repair it.
    case 1: return 0;
    case 2: text += "=="; break;
    case 3: text += "="; break;
    default: break;
  }
  const CStringA decoded = OrbCommon::Base64DecodeText(text);
  const int first = decoded.Find('|');
  if (first < 0) return 0;
  CStringA rest = decoded.Mid(first + 1);
  const int second = rest.Find('|');
  // The second separator is optional; without it the number runs to the end of the text.
  if (second >= 0) rest = rest.Left(second);
  return OrbCommon::StringToInt(CString(Platform::Utf8ToUtf16(std::string(rest.GetString())).c_str()));
}
