// The server's hash of a file, from the header of a HEAD on its download
// address, and one shared folder registered as a root of the drive.
#include <json/json.h>

#include "NuExplorer/DriveService/DownloadStrategies.h"
#include "NuExplorer/DriveService/DriveRequest.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/FileManager/NodeData.h"
#include "NuExplorer/FileManager/RootInfo.h"
#include "NuCommon/LocalizedRootNames.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/ScopeTimer.h"
#include "OrbLog/OrbLog.h"
#include "OrbNetwork/NetworkFlags.h"
#include "Platform/Text/CodePage.h"

namespace {

// Fetches two kinds of facts about server items: a file's hash, and the record of a shared folder
// that is then made a drive root. For the hash, control goes from node or path to a download
// address, through the https test and a HEAD request, to the text of one reply header. Both
// methods clear the last error first and write the caller's output only after their lookups
// succeeded, so an early failure leaves that output as it was. LookupSingleItem supplies the
// item's JSON to both; the hash needs it only when the node holds no address.
constexpr char kHashHeader[] = "x-storage-hash:";

std::string Utf8(const CString& text) { return Platform::Utf16ToUtf8(text.View()); }

// Any other text, the empty one included, gives 0, so a root can be registered with permission 0.
std::int32_t Permission(const std::string& type) {
  if (type == "READ") return 1;
  if (type == "WRITE") return 2;
  return 0;
}

}  // namespace

bool KelmoDriveServerManager::GetFileHash(CString path, CString& hash) {
  OrbCommon::CScopeTimer timer(u"GetFileHash", u"KelmoDriveServerManager::GetFileHash");
  SetServerLastError(0);
  OrbLogger log(u"GetFileHash");
  CKelmoDriveNodeData* data = GetNodeData(path);
  CNode* node = data ? data->m_pOwner : nullptr;
  CString id = node ? node->m_ID : CString();
  if (!node) {
    // A manager without a drive (the sync engine's own) has no nodes: the
    // item is found by its path.
    DWORD isFolder = 0;
    int failed = 0;
    // Only a manager without a drive asks for the id by path. With a drive, a path that has no
    // node keeps the empty id and fails just below.
    if (!m_pDrive) id = PathToID(path, &isFolder, &failed, 0);
    if (id.IsEmpty() || failed || isFolder) {
      log.Error("Lookup file: {} failed", Utf8(path));
      return false;
    }
  }
  // An address kept on the node spares the lookup, and then the id is not needed at all; an empty
  // id matters only on the way through LookupSingleItem.
  CString address = node ? node->m_DownloadUrl : CString();
  if (address.IsEmpty()) {
    Json::Value item;
    if (id.IsEmpty() || !LookupSingleItem(ResourceLocationFor(path), id, item)) {
      log.Error("Lookup file: {}, file_id: {} failed", Utf8(path), Utf8(id));
      return false;
    }
    address = CString(GetJsonStringW(item, "downloadUrl").c_str());
    if (address.IsEmpty()) {
      log.Error("Lookup the download url of file: {}, file_id: {} failed", Utf8(path), Utf8(id));
      return false;
    }
  }
  // Transfers go over TLS only.
  if (!IsHttpsAddress(address)) {
    // The query stays out of the log: "host/f?key=1" is logged as "host/f". Find gives -1 when
    // there is no query, and then the whole address is logged.
    const int query = address.Find(u'?');
    log.Error("Download address of {} refused, not https: {}", Utf8(path),
              Utf8(query < 0 ? address : address.Left(query)));
    SetServerLastError(OrbNetwork::ERROR_NETWORK_NOT_STARTED);
    return false;
  }
  DriveRequest request;
  // HEAD brings the headers without the file's content, which is all the hash needs.
  if (!OpenReplyAddressRequest(request, address, "HEAD")) return false;
  if (!request.Send(false)) return false;
  OrbNetwork::CHTTPSessionResult& result = request.Result();
  const int status = static_cast<int>(result.Wait(static_cast<int>(INFINITE)));
  if (!CheckHTTPStatusCodePassed(status, "KelmoDriveServerManager::GetFileHash", __FILE__, __LINE__)) return false;

  // A status of 0 is treated as having no headers, so the search below finds nothing and the call
  // ends with false.
  const std::string headers = status ? std::string(result.m_strHeaders.GetString()) : std::string();
  const std::size_t at = headers.find(kHashHeader);
  if (at == std::string::npos) {
    if (OrbCommon::g_logOutputFlags)
      OrbCommon::WriteLog(u"Error", u"Response fails: x-storage-hash header not found, %s in %s %d",
                          u"KelmoDriveServerManager::GetFileHash", SourceFileName(__FILE__).GetString(), __LINE__);
    return false;
  }
  // sizeof counts the terminating zero of the literal: 16 - 1 = 15, the length of
  // "x-storage-hash:", so the value starts right after the colon.
  std::string value = headers.substr(at + sizeof kHashHeader - 1);
  value.erase(0, value.find_first_not_of(" \t"));
  const std::size_t underscore = value.find('_');
  if (value.empty() || underscore == std::string::npos) {
    if (OrbCommon::g_logOutputFlags)
      OrbCommon::WriteLog(u"Error", u"Response fails: hash value is invalid, %s in %s %d",
                          u"KelmoDriveServerManager::GetFileHash", SourceFileName(__FILE__).GetString(), __LINE__);
    return false;
  }
  // Only the part after the first underscore is the digest, cut at the end of its header line:
  // "v1_9f3c" followed by a line break gives "9f3c". Without a line break find returns npos and
  // the rest of the text is taken.
  std::string digest = value.substr(underscore + 1);
  digest = digest.substr(0, digest.find("\r\n"));
  CString text(Platform::AnsiToUtf16(digest).c_str());
  text.Trim();
  hash = text;
  return true;
}

bool KelmoDriveServerManager::GetSharedFolderListInfo(std::int32_t resourceLocation, CString fileId,
                                                      CResourceObjectList& list) {
  OrbCommon::CScopeTimer timer(u"GetFolderNodeList", u"KelmoDriveServerManager::GetSharedFolderListInfo");
  SetServerLastError(0);
  Json::Value item;
  if (!LookupSingleItem(resourceLocation, fileId, item)) return false;
  list.Clear();
  // The list is emptied only after the lookup succeeded and then holds exactly one record, which
  // is filled in place through the reference.
  list.Add(CResourceObjectList::AllocateBlock(1), 1);
  CResourceObject& record = *list[0];
  FillResourceObject(item, record, LocalizedRootNames.CollaborativeDrivePath);

  auto root = std::make_shared<SharedFolderRootInfo>();
  root->m_strRootFileId = record.id;
  root->m_strRootId = record.sharedFolderId;
  root->m_nResourceLocation = resourceLocation;
  root->m_nPermission = Permission(GetJsonString(item, "permissionType"));
  RootInsertResult inserted{false, CString()};
  if (m_pDrive) inserted = m_pDrive->m_RootInfoMap.Insert(record.path, root);
  // The map may settle on another path than the one asked for. The record takes it over before the
  // root's client path and the stored id are set, so all three name the same path. Without a drive
  // the record keeps its own path.
  if (!inserted.finalPath.IsEmpty()) record.path = inserted.finalPath;
  root->m_strClientPath = record.path;
  SetIDToPath(record.path, 1, record.id);
  // A new root's push topic "sharedFolder_<id>" is subscribed by the
  // account's push channel.
  return true;
}
