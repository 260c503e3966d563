// One item's description and a folder's children, page by page, from the
// company drive service, and the record made of one file item.
#include <json/json.h>


#include "NuCommon/KelmoDriveServerMode.h"
#include "NuExplorer/DriveService/DriveRequest.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuCommon/LocalizedRootNames.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/PathText.h"
#include "OrbCommon/PathUtil.h"
#include "OrbCommon/UrlText.h"

namespace {

constexpr int kListPageSize = 2000;
constexpr std::uint32_t kNotFound = 4036;
constexpr std::uint32_t kAccessDenied = 4023;

const char16_t* FileTypeText(int fileType) {
  switch (fileType) {
    case KelmoDriveFileTypeFolder: return u"FOLDER";
    case KelmoDriveFileTypeAudio: return u"AUDIO";
    case KelmoDriveFileTypeDoc: return u"DOC";
    case KelmoDriveFileTypeEtc: return u"ETC";
    case KelmoDriveFileTypeExe: return u"EXE";
    case KelmoDriveFileTypeImage: return u"IMAGE";
    case KelmoDriveFileTypeVideo: return u"VIDEO";
    case KelmoDriveFileTypeZip: return u"ZIP";
    default: return u"";
  }
}

const Json::Value* Member(const Json::Value& object, const char* name) {
  if (!object.isObject()) return nullptr;
  return object.find(name, name + std::char_traits<char>::length(name));
}

bool BoolOf(const Json::Value& object, const char* name, bool fallback) {
  const Json::Value* value = Member(object, name);
  return value && value->isBool() ? value->asBool() : fallback;
}

CString TextOf(const Json::Value& object, const char* name) { return CString(GetJsonStringW(object, name).c_str()); }

const Json::Value& ObjectOf(const Json::Value& object, const char* name) {
  static const Json::Value kNone;
  const Json::Value* value = Member(object, name);
  return value && value->isObject() ? *value : kNone;
}

bool HasString(const Json::Value& object, const char* name) {
  const Json::Value* value = Member(object, name);
  return value && value->isString();
}

}  // namespace

bool IsUsableItemName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  return name.find_first_of(std::u16string_view(u"/\\\0", 3)) == std::u16string_view::npos;
}

void FillResourceObject(const Json::Value& item, CResourceObject& record, CString parentPath) {
  if (HasString(item, "fileId")) {
    record.SetResourceID(TextOf(item, "fileId"));
    record.numericId = FileIdToNumericId(record.id);
  } else {
    record.id = CString();
    record.numericId = 0;
  }
  record.path = HasString(item, "fileName") ? OrbCommon::CombinePath(parentPath, TextOf(item, "fileName"), u"\\")
                                            : parentPath;
  record.createdTime = GetJsonInt64Member(item, "createdTimeInMillis") / 1000;
  record.modifiedTime = GetJsonInt64Member(item, "modifiedTimeInMillis") / 1000;
  record.size = GetJsonInt64Member(item, "fileSize");
  record.fileType = TextOf(item, "fileType");
  record.isFolder = GetJsonString(item, "fileType") == "FOLDER" ? 1 : 0;
  record.isShared = record.isFolder && BoolOf(item, "shared", false) ? 1 : 0;
  record.childFolderCount = GetJsonInt64Member(item, "childFolderCount");
  if (record.isFolder && record.isShared) {
    const Json::Value& sharedFolder = ObjectOf(item, "sharedFolderMetaData");
    record.sharedFolderId = TextOf(sharedFolder, "sharedFolderId");
    if (!HasString(sharedFolder, "sharedFolderId")) record.rootFileId = TextOf(ObjectOf(item, "shareMetaData"), "rootFileId");
  }
  record.isRoot = !record.rootFileId.IsEmpty() && record.rootFileId == record.id ? 1 : 0;
  record.hasThumbnail = BoolOf(item, "hasThumbnail", false) ? 1 : 0;
  record.downloadUrl = TextOf(item, "downloadUrl");
  record.hasPermission = BoolOf(item, "hasPermission", false) ? 1 : 0;
  const Json::Value& capabilities = ObjectOf(item, "capabilities");
  record.canShareLink = BoolOf(capabilities, "canShareLink", false) ? 1 : 0;
  record.canMakeFileRequest = BoolOf(capabilities, "canMakeFileRequest", true) ? 1 : 0;
  record.permissionType = TextOf(item, "permissionType");
  record.isReadOnly = GetJsonString(item, "permissionType") == "READ" ? 1 : 0;
  record.driveType = TextOf(item, "driveType");
  record.hasLink = BoolOf(item, "hasLink", false) ? 1 : 0;
  record.hasFileRequest = BoolOf(item, "hasFileRequest", false) ? 1 : 0;
  if (const Json::Value* statuses = Member(item, "statuses"); statuses && statuses->isArray()) {
    for (const Json::Value& status : *statuses) {
      if (!status.isString()) continue;
      if (status.asString() == "LOCKED") record.isLocked = 1;
      if (status.asString() == "MALWARE") record.isBlocked = 1;
    }
  }
  if (GetJsonString(item, "driveType") == "SHARED_FOLDER" && BoolOf(item, "isRoot", false)) record.isRoot = 1;
}

int KelmoDriveServerManager::_PROPFIND(CString path, CString parentFileId, CResourceObjectList& list, CString& cursor,
                                       int /*pageSize*/, int fileType) {
  SetServerLastError(0);
  // The server's id and cursor are query values: encoded, so "+" or "&"
  // in them stay part of the value.
  CString url = m_pServerMode->GetFileListUrl(OrbCommon::UrlEncode(parentFileId), ResourceLocationFor(path),
                                              FileTypeText(fileType), kListPageSize, OrbCommon::UrlEncode(cursor));
  url = AddClientModeParameter(url, m_nClientMode);
  if (m_nClientMode == ServiceTypeMount) url = AddQueryParameter(url, u"expandFields", u"capabilities");
  DriveRequest request;
  if (!OpenRequest(request, url, nullptr, false)) return 0;
  if (!request.Send()) return 0;
  OrbNetwork::CHTTPSessionResult& result = request.Result();
  if (!CheckNewApiResultPassed(result, "KelmoDriveServerManager::_PROPFIND", __FILE__, __LINE__)) return 0;
  Json::Value reply;
  if (!CheckParseJsonPassed(result.GetBody(), static_cast<int>(result.GetBodyLength()), reply)) return 0;

  static const Json::Value kNoFiles(Json::arrayValue);
  const Json::Value* files = Member(reply, "files");
  if (!files || !files->isArray()) files = &kNoFiles;
  // Names that cannot be a path component would let a client path leave
  // its folder: such items are left out.
  std::vector<const Json::Value*> usable;
  usable.reserve(files->size());
  int skipped = 0;
  for (const Json::Value& file : *files) {
    if (HasString(file, "fileName") && !IsUsableItemName(GetJsonStringW(file, "fileName")))
      ++skipped;
    else
      usable.push_back(&file);
  }
  if (skipped && OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(u"PROPFIND", u"%d items with unusable names left out of %s", skipped, path.GetString());
  const Json::Value& meta = ObjectOf(reply, "responseMetaData");
  cursor = HasString(meta, "nextCursor") ? TextOf(meta, "nextCursor") : CString();
  if (usable.empty()) return 1;

  const std::int32_t first = list.GetCount();
  const std::int64_t n = static_cast<std::int64_t>(usable.size());
  list.Add(CResourceObjectList::AllocateBlock(n), n);
  for (std::int64_t i = 0; i < n; ++i) {
    CResourceObject& record = *list[first + static_cast<std::int32_t>(i)];
    FillResourceObject(*usable[i], record, path);
    if (!record.isShared || !m_pDrive) continue;
    SharedItemRecord entry;
    if (m_pDrive->m_SharingMap.Lookup(record.path, entry)) continue;
    entry.id = record.id;
    entry.name = OrbCommon::GetPathPart(record.path, 6);
    entry.clientPath = record.path;
    entry.kind = record.isFolder ? 2 : 3;
    entry.flags = static_cast<std::uint8_t>(1 | (record.hasLink ? 2 : 0));
    m_pDrive->m_SharingMap.SetAt(record.path, entry);
  }
  return 1;
}

int KelmoDriveServerManager::PROPFIND_WithOption(CString path, CResourceObjectList& list, int depth, int fileType,
                                                 CPROPFINDParamater* option, bool retry) {
  std::uint32_t firstError = 0;
  CString firstMessage;
  if (retry) {
    firstError = GetServerLastError();
    firstMessage = GetServerLastErrorMessage();
    SetServerLastError(0);
  }
  {
    CString localized = path;
    GetRootFolderKind(localized);
  }
  // The made-up folders at the top are answered from here.
  if (OrbCommon::IsSamePath(path, u"\\") && (depth == 0 || depth == 1)) {
    list.Clear();
    if (depth == 0) {
      AddVirtualRootEntry(list);
    } else {
      list.Add(CResourceObjectList::AllocateBlock(1), 1);
      AddVirtualRootChildren(list);
    }
    return 1;
  }
  const bool collaborative = OrbCommon::IsSamePath(path, LocalizedRootNames.CollaborativeDrivePath);
  const bool messages = OrbCommon::IsSamePath(path, LocalizedRootNames.MessagePath);
  if ((collaborative || messages) && depth == 0) {
    list.Clear();
    if (collaborative)
      AddCollaborativeDriveEntry(list);
    else
      AddMessageRoomEntry(list);
    return 1;
  }
  if ((collaborative || messages) && depth == 1) return ListVirtualFolderRoots(list, collaborative, u"with option");
  list.Clear();
  DWORD isFolder = 0;
  int failed = 0;
  const CString id = PathToID(path, &isFolder, &failed, 1);
  if (failed) {
    if (retry && GetServerLastError() == 0 && firstError != 0) {
      SetServerLastError(firstError);
      SetServerLastErrorMessage(firstMessage);
    }
    return 0;
  }
  if (id.IsEmpty()) {
    if (OrbCommon::g_logOutputFlags)
      OrbCommon::WriteLog(u"PathID", u"ClientPathID(%s) is empty! - %s in %s %d", path.GetString(), ORB_LOG_WHERE);
    return 1;
  }
  if (depth == 0) {
    Json::Value item;
    if (LookupSingleItem(ResourceLocationFor(path), id, item)) {
      // As in a folder's listing, a name that cannot be a path component
      // would let the client path leave its folder: no such item.
      if (HasString(item, "fileName") && !IsUsableItemName(GetJsonStringW(item, "fileName"))) {
        if (OrbCommon::g_logOutputFlags)
          OrbCommon::WriteLog(u"PROPFIND", u"Item with an unusable name left out: %s", path.GetString());
        SetServerLastError(kServerNoItem);
        return 0;
      }
      list.Clear();
      list.Add(CResourceObjectList::AllocateBlock(1), 1);
      FillResourceObject(item, *list[0], OrbCommon::GetParentPath(path, u"\\"));
      return 1;
    }
    const std::uint32_t error = GetServerLastError();
    if (retry || (error != kNotFound && error != kAccessDenied)) return 0;
    if (OrbCommon::g_logOutputFlags)
      OrbCommon::WriteLog(u"PROPFIND", u"Response fails (retry): %d, Path: %s, %s in %s %d", error, path.GetString(),
                          ORB_LOG_WHERE);
    if (m_pDrive) {
      if (CNode* node = m_pDrive->m_NodeMap.Lookup(path)) node->SetID(CString());
      m_pDrive->m_PathIDMap.RemovePath(path, false);
    }
    return PROPFIND_WithOption(path, list, 0, fileType, option, true);
  }
  if (depth != 1) return 1;
  list.Clear();
  list.Add(CResourceObjectList::AllocateBlock(1), 1);
  CString cursor;
  do {
    if (!_PROPFIND(path, id, list, cursor, kListPageSize, fileType)) return 0;
  } while (!cursor.IsEmpty());
  return 1;
}
