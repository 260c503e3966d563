// One item's description and a folder's children, page by page, from the
// company drive service, and the record made of one file item.
#include <json/json.h>
#include <rapidjson/document.h>

#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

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
#include "Platform/Text/CodePage.h"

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

// The reads of one item, over the JSON library it was parsed with: jsoncpp
// for a caller's Json::Value, rapidjson for a listing page (thousands of
// items, where jsoncpp's parse takes most of the listing's time). Both read
// the same way: the last member of a repeated name counts, a text member
// only as text, a whole number as an integer.
struct JsonCppItem {
  using Value = Json::Value;
  static const Value* Member(const Value& object, const char* name) {
    if (!object.isObject()) return nullptr;
    return object.find(name, name + std::char_traits<char>::length(name));
  }
  static bool IsString(const Value& value) { return value.isString(); }
  static std::string_view String(const Value& value) {
    const char* begin = nullptr;
    const char* end = nullptr;
    return value.getString(&begin, &end) ? std::string_view(begin, static_cast<std::size_t>(end - begin))
                                         : std::string_view();
  }
  static bool IsBool(const Value& value) { return value.isBool(); }
  static bool Bool(const Value& value) { return value.asBool(); }
  static bool IsObject(const Value& value) { return value.isObject(); }
  static std::int64_t Int64(const Value& value) { return value.isInt64() ? value.asInt64() : 0; }
  template <class Each>
  static void ForEachInArray(const Value& value, Each each) {
    if (value.isArray())
      for (const Value& element : value) each(element);
  }
};

struct RapidItem {
  using Value = rapidjson::Value;
  static const Value* Member(const Value& object, const char* name) {
    if (!object.IsObject()) return nullptr;
    const std::string_view wanted(name);
    const Value* found = nullptr;
    for (auto member = object.MemberBegin(); member != object.MemberEnd(); ++member)
      if (std::string_view(member->name.GetString(), member->name.GetStringLength()) == wanted) found = &member->value;
    return found;
  }
  static bool IsString(const Value& value) { return value.IsString(); }
  static std::string_view String(const Value& value) {
    return value.IsString() ? std::string_view(value.GetString(), value.GetStringLength()) : std::string_view();
  }
  static bool IsBool(const Value& value) { return value.IsBool(); }
  static bool Bool(const Value& value) { return value.GetBool(); }
  static bool IsObject(const Value& value) { return value.IsObject(); }
  // As jsoncpp's isInt64: an integer in range, or a whole double inside it.
  static std::int64_t Int64(const Value& value) {
    if (value.IsInt64()) return value.GetInt64();
    if (value.IsDouble()) {
      const double d = value.GetDouble();
      if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && std::trunc(d) == d)
        return static_cast<std::int64_t>(d);
    }
    return 0;
  }
  template <class Each>
  static void ForEachInArray(const Value& value, Each each) {
    if (value.IsArray())
      for (const Value& element : value.GetArray()) each(element);
  }
};

template <class J>
bool BoolOf(const typename J::Value& object, const char* name, bool fallback) {
  const typename J::Value* value = J::Member(object, name);
  return value && J::IsBool(*value) ? J::Bool(*value) : fallback;
}

template <class J>
std::string_view Utf8Of(const typename J::Value& object, const char* name) {
  const typename J::Value* value = J::Member(object, name);
  return value && J::IsString(*value) ? J::String(*value) : std::string_view();
}

template <class J>
std::u16string WideOf(const typename J::Value& object, const char* name) {
  return Platform::Utf8ToUtf16(Utf8Of<J>(object, name));
}

// The text up to its first NUL, as a CString of it holds.
template <class J>
CString TextOf(const typename J::Value& object, const char* name) {
  return CString(WideOf<J>(object, name).c_str());
}

template <class J>
const typename J::Value& ObjectOf(const typename J::Value& object, const char* name) {
  static const typename J::Value kNone;
  const typename J::Value* value = J::Member(object, name);
  return value && J::IsObject(*value) ? *value : kNone;
}

template <class J>
bool HasString(const typename J::Value& object, const char* name) {
  const typename J::Value* value = J::Member(object, name);
  return value && J::IsString(*value);
}

template <class J>
std::int64_t Int64Of(const typename J::Value& object, const char* name) {
  const typename J::Value* value = J::Member(object, name);
  return value ? J::Int64(*value) : 0;
}

template <class J>
void FillFrom(const typename J::Value& item, CResourceObject& record, const CString& parentPath) {
  if (HasString<J>(item, "fileId")) {
    record.SetResourceID(TextOf<J>(item, "fileId"));
    record.numericId = FileIdToNumericId(record.id);
  } else {
    record.id = CString();
    record.numericId = 0;
  }
  record.path = HasString<J>(item, "fileName")
                    ? OrbCommon::CombinePath(parentPath, TextOf<J>(item, "fileName"), u"\\")
                    : parentPath;
  record.createdTime = Int64Of<J>(item, "createdTimeInMillis") / 1000;
  record.modifiedTime = Int64Of<J>(item, "modifiedTimeInMillis") / 1000;
  record.size = Int64Of<J>(item, "fileSize");
  record.fileType = TextOf<J>(item, "fileType");
  record.isFolder = Utf8Of<J>(item, "fileType") == "FOLDER" ? 1 : 0;
  record.isShared = record.isFolder && BoolOf<J>(item, "shared", false) ? 1 : 0;
  record.childFolderCount = Int64Of<J>(item, "childFolderCount");
  if (record.isFolder && record.isShared) {
    const typename J::Value& sharedFolder = ObjectOf<J>(item, "sharedFolderMetaData");
    record.sharedFolderId = TextOf<J>(sharedFolder, "sharedFolderId");
    if (!HasString<J>(sharedFolder, "sharedFolderId"))
      record.rootFileId = TextOf<J>(ObjectOf<J>(item, "shareMetaData"), "rootFileId");
  }
  record.isRoot = !record.rootFileId.IsEmpty() && record.rootFileId == record.id ? 1 : 0;
  record.hasThumbnail = BoolOf<J>(item, "hasThumbnail", false) ? 1 : 0;
  record.downloadUrl = TextOf<J>(item, "downloadUrl");
  record.hasPermission = BoolOf<J>(item, "hasPermission", false) ? 1 : 0;
  const typename J::Value& capabilities = ObjectOf<J>(item, "capabilities");
  record.canShareLink = BoolOf<J>(capabilities, "canShareLink", false) ? 1 : 0;
  record.canMakeFileRequest = BoolOf<J>(capabilities, "canMakeFileRequest", true) ? 1 : 0;
  record.permissionType = TextOf<J>(item, "permissionType");
  record.isReadOnly = Utf8Of<J>(item, "permissionType") == "READ" ? 1 : 0;
  record.driveType = TextOf<J>(item, "driveType");
  record.hasLink = BoolOf<J>(item, "hasLink", false) ? 1 : 0;
  record.hasFileRequest = BoolOf<J>(item, "hasFileRequest", false) ? 1 : 0;
  if (const typename J::Value* statuses = J::Member(item, "statuses"))
    J::ForEachInArray(*statuses, [&](const typename J::Value& status) {
      if (!J::IsString(status)) return;
      if (J::String(status) == "LOCKED") record.isLocked = 1;
      if (J::String(status) == "MALWARE") record.isBlocked = 1;
    });
  if (Utf8Of<J>(item, "driveType") == "SHARED_FOLDER" && BoolOf<J>(item, "isRoot", false)) record.isRoot = 1;
}

// The items of one listing page: parsed with rapidjson; a reply rapidjson
// refuses goes through jsoncpp as every other reply (its error logged there).
class ListingPage {
 public:
  // False when the body is no JSON (the server error set).
  bool Parse(const char* body, std::int64_t length) {
    if (body && length > 0) {
      m_rapid.Parse<rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseCommentsFlag | rapidjson::kParseIterativeFlag>(
          body, static_cast<std::size_t>(length));
      if (!m_rapid.HasParseError()) return true;
    }
    m_usesJsonCpp = true;
    return KelmoDriveServerManager::CheckParseJsonPassed(body, static_cast<int>(length), m_jsonCpp);
  }
  // Calls read(JsonCppItem() or RapidItem(), the reply's root value).
  template <class Read>
  auto Visit(Read read) {
    return m_usesJsonCpp ? read(JsonCppItem(), static_cast<const Json::Value&>(m_jsonCpp))
                         : read(RapidItem(), static_cast<const rapidjson::Value&>(m_rapid));
  }

 private:
  rapidjson::Document m_rapid;
  Json::Value m_jsonCpp;
  bool m_usesJsonCpp = false;
};

}  // namespace

bool IsUsableItemName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  return name.find_first_of(std::u16string_view(u"/\\\0", 3)) == std::u16string_view::npos;
}

void FillResourceObject(const Json::Value& item, CResourceObject& record, CString parentPath) {
  FillFrom<JsonCppItem>(item, record, parentPath);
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
  ListingPage page;
  if (!page.Parse(result.GetBody(), result.GetBodyLength())) return 0;
  return page.Visit([&]<class J>(J, const typename J::Value& reply) {
    // Names that cannot be a path component would let a client path leave
    // its folder: such items are left out.
    std::vector<const typename J::Value*> usable;
    int skipped = 0;
    if (const typename J::Value* files = J::Member(reply, "files"))
      J::ForEachInArray(*files, [&](const typename J::Value& file) {
        if (HasString<J>(file, "fileName") && !IsUsableItemName(WideOf<J>(file, "fileName")))
          ++skipped;
        else
          usable.push_back(&file);
      });
    if (skipped && OrbCommon::g_logOutputFlags)
      OrbCommon::WriteLog(u"PROPFIND", u"%d items with unusable names left out of %s", skipped, path.GetString());
    const typename J::Value& meta = ObjectOf<J>(reply, "responseMetaData");
    cursor = HasString<J>(meta, "nextCursor") ? TextOf<J>(meta, "nextCursor") : CString();
    if (usable.empty()) return 1;

    const std::int32_t first = list.GetCount();
    const std::int64_t n = static_cast<std::int64_t>(usable.size());
    list.Add(CResourceObjectList::AllocateBlock(n), n);
    for (std::int64_t i = 0; i < n; ++i) {
      CResourceObject& record = *list[first + static_cast<std::int32_t>(i)];
      FillFrom<J>(*usable[static_cast<std::size_t>(i)], record, path);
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
  });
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
      if (HasString<JsonCppItem>(item, "fileName") && !IsUsableItemName(GetJsonStringW(item, "fileName"))) {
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
