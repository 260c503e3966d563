// One item's description and a folder's children, page by page, from the
// company drive service, and the record made of one file item.
#include <json/json.h>
#include <rapidjson/document.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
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

// Read-only views of one parsed JSON value, over jsoncpp and over rapidjson,
// with the same answers: a missing member or one of another type reads as
// absent, and of repeated member names the last one counts.
class JsonCppView {
 public:
  JsonCppView() = default;
  explicit JsonCppView(const Json::Value* value) : m_value(value) {}

  JsonCppView Member(std::string_view name) const {
    return JsonCppView(m_value && m_value->isObject() ? m_value->find(name.data(), name.data() + name.size())
                                                      : nullptr);
  }
  bool IsObject() const { return m_value && m_value->isObject(); }
  bool IsArray() const { return m_value && m_value->isArray(); }
  bool IsString() const { return m_value && m_value->isString(); }
  bool IsBool() const { return m_value && m_value->isBool(); }
  bool Bool() const { return m_value->asBool(); }
  std::string_view String() const {
    const char* begin = nullptr;
    const char* end = nullptr;
    return m_value->getString(&begin, &end) ? std::string_view(begin, static_cast<std::size_t>(end - begin))
                                            : std::string_view();
  }
  // The value when it is an integer of the 64-bit range, else 0.
  std::int64_t Int64() const { return m_value && m_value->isInt64() ? m_value->asInt64() : 0; }
  std::size_t Size() const { return IsArray() ? m_value->size() : 0; }
  template <class Each>
  void ForEach(Each each) const {
    if (IsArray())
      for (const Json::Value& element : *m_value) each(JsonCppView(&element));
  }

 private:
  const Json::Value* m_value = nullptr;
};

class RapidJsonView {
 public:
  RapidJsonView() = default;
  explicit RapidJsonView(const rapidjson::Value* value) : m_value(value) {}

  RapidJsonView Member(std::string_view name) const {
    if (!IsObject()) return RapidJsonView();
    for (auto member = m_value->MemberEnd(); member != m_value->MemberBegin();) {
      --member;
      if (std::string_view(member->name.GetString(), member->name.GetStringLength()) == name)
        return RapidJsonView(&member->value);
    }
    return RapidJsonView();
  }
  bool IsObject() const { return m_value && m_value->IsObject(); }
  bool IsArray() const { return m_value && m_value->IsArray(); }
  bool IsString() const { return m_value && m_value->IsString(); }
  bool IsBool() const { return m_value && m_value->IsBool(); }
  bool Bool() const { return m_value->GetBool(); }
  std::string_view String() const { return {m_value->GetString(), m_value->GetStringLength()}; }
  // As jsoncpp counts it: an integer inside the range, or an integral real
  // inside it.
  std::int64_t Int64() const {
    if (!m_value || !m_value->IsNumber()) return 0;
    if (m_value->IsInt64()) return m_value->GetInt64();
    if (!m_value->IsDouble()) return 0;
    const double real = m_value->GetDouble();
    constexpr double kMin = static_cast<double>(std::numeric_limits<std::int64_t>::min());
    constexpr double kMax = static_cast<double>(std::numeric_limits<std::int64_t>::max());
    return real >= kMin && real < kMax && std::trunc(real) == real ? static_cast<std::int64_t>(real) : 0;
  }
  std::size_t Size() const { return IsArray() ? m_value->Size() : 0; }
  template <class Each>
  void ForEach(Each each) const {
    if (IsArray())
      for (const rapidjson::Value& element : m_value->GetArray()) each(RapidJsonView(&element));
  }

 private:
  const rapidjson::Value* m_value = nullptr;
};

template <class View>
bool BoolOf(const View& object, const char* name, bool fallback) {
  const View value = object.Member(name);
  return value.IsBool() ? value.Bool() : fallback;
}

template <class View>
bool HasString(const View& object, const char* name) {
  return object.Member(name).IsString();
}

// The member's text; empty when it is missing or no string.
template <class View>
std::string_view BytesOf(const View& object, const char* name) {
  const View value = object.Member(name);
  return value.IsString() ? value.String() : std::string_view();
}

// UTF-16 of UTF-8 text; ASCII, as most of a listing is, widened directly.
std::u16string Wide(std::string_view bytes) {
  if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::u16string(bytes.begin(), bytes.end());
  return Platform::Utf8ToUtf16(bytes);
}

// The member's text as a wide string, whole (also past a NUL).
template <class View>
std::u16string WideOf(const View& object, const char* name) {
  return Wide(BytesOf(object, name));
}

// The member's text as a record field, which ends at a NUL.
template <class View>
CString TextOf(const View& object, const char* name) {
  const std::string_view bytes = BytesOf(object, name);
  return CString(Wide(bytes.substr(0, bytes.find('\0'))));
}

template <class View>
View ObjectOf(const View& object, const char* name) {
  const View value = object.Member(name);
  return value.IsObject() ? value : View();
}

template <class View>
void FillRecord(const View& item, CResourceObject& record, const CString& parentPath) {
  if (HasString(item, "fileId")) {
    record.SetResourceID(TextOf(item, "fileId"));
    record.numericId = FileIdToNumericId(record.id);
  } else {
    record.id = CString();
    record.numericId = 0;
  }
  record.path = HasString(item, "fileName") ? OrbCommon::CombinePath(parentPath, TextOf(item, "fileName"), u"\\")
                                            : parentPath;
  record.createdTime = item.Member("createdTimeInMillis").Int64() / 1000;
  record.modifiedTime = item.Member("modifiedTimeInMillis").Int64() / 1000;
  record.size = item.Member("fileSize").Int64();
  record.fileType = TextOf(item, "fileType");
  record.isFolder = BytesOf(item, "fileType") == "FOLDER" ? 1 : 0;
  record.isShared = record.isFolder && BoolOf(item, "shared", false) ? 1 : 0;
  record.childFolderCount = item.Member("childFolderCount").Int64();
  if (record.isFolder && record.isShared) {
    const View sharedFolder = ObjectOf(item, "sharedFolderMetaData");
    record.sharedFolderId = TextOf(sharedFolder, "sharedFolderId");
    if (!HasString(sharedFolder, "sharedFolderId")) record.rootFileId = TextOf(ObjectOf(item, "shareMetaData"), "rootFileId");
  }
  record.isRoot = !record.rootFileId.IsEmpty() && record.rootFileId == record.id ? 1 : 0;
  record.hasThumbnail = BoolOf(item, "hasThumbnail", false) ? 1 : 0;
  record.downloadUrl = TextOf(item, "downloadUrl");
  record.hasPermission = BoolOf(item, "hasPermission", false) ? 1 : 0;
  const View capabilities = ObjectOf(item, "capabilities");
  record.canShareLink = BoolOf(capabilities, "canShareLink", false) ? 1 : 0;
  record.canMakeFileRequest = BoolOf(capabilities, "canMakeFileRequest", true) ? 1 : 0;
  record.permissionType = TextOf(item, "permissionType");
  record.isReadOnly = BytesOf(item, "permissionType") == "READ" ? 1 : 0;
  record.driveType = TextOf(item, "driveType");
  record.hasLink = BoolOf(item, "hasLink", false) ? 1 : 0;
  record.hasFileRequest = BoolOf(item, "hasFileRequest", false) ? 1 : 0;
  item.Member("statuses").ForEach([&](const View& status) {
    if (!status.IsString()) return;
    if (status.String() == "LOCKED") record.isLocked = 1;
    if (status.String() == "MALWARE") record.isBlocked = 1;
  });
  if (BytesOf(item, "driveType") == "SHARED_FOLDER" && BoolOf(item, "isRoot", false)) record.isRoot = 1;
}

// Nesting past this depth is left to jsoncpp, whose own limit then decides;
// it also bounds the recursion of the parse.
constexpr unsigned kFastParseDepth = 500;

// Builds the document from SAX events, refusing deep nesting.
class DepthBoundHandler {
 public:
  explicit DepthBoundHandler(rapidjson::Document& document) : m_document(document) {}
  bool Null() { return m_document.Null(); }
  bool Bool(bool b) { return m_document.Bool(b); }
  bool Int(int i) { return m_document.Int(i); }
  bool Uint(unsigned u) { return m_document.Uint(u); }
  bool Int64(std::int64_t i) { return m_document.Int64(i); }
  bool Uint64(std::uint64_t u) { return m_document.Uint64(u); }
  bool Double(double d) { return m_document.Double(d); }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool copy) {
    return m_document.RawNumber(text, length, copy);
  }
  bool String(const char* text, rapidjson::SizeType length, bool copy) { return m_document.String(text, length, copy); }
  bool Key(const char* text, rapidjson::SizeType length, bool copy) { return m_document.Key(text, length, copy); }
  bool StartObject() { return ++m_depth <= kFastParseDepth && m_document.StartObject(); }
  bool EndObject(rapidjson::SizeType count) { return --m_depth, m_document.EndObject(count); }
  bool StartArray() { return ++m_depth <= kFastParseDepth && m_document.StartArray(); }
  bool EndArray(rapidjson::SizeType count) { return --m_depth, m_document.EndArray(count); }

 private:
  rapidjson::Document& m_document;
  unsigned m_depth = 0;
};

// Parses a reply body the way jsoncpp's default reader takes it (comments
// allowed, what follows the value ignored), in place in a copy of the body
// that the document's texts point into. False for anything it cannot take:
// the caller then leaves the body to jsoncpp.
bool FastParse(const char* body, std::size_t length, std::string& text, rapidjson::Document& document) {
  if (!body || length == 0) return false;
  text.assign(body, length);
  constexpr unsigned kFlags = rapidjson::kParseInsituFlag | rapidjson::kParseStopWhenDoneFlag |
                              rapidjson::kParseFullPrecisionFlag | rapidjson::kParseCommentsFlag;
  bool parsed = false;
  auto generate = [&](rapidjson::Document& target) {
    rapidjson::InsituStringStream bytes(text.data());
    DepthBoundHandler handler(target);
    rapidjson::Reader reader;
    parsed = !reader.Parse<kFlags>(bytes, handler).IsError();
    return parsed;
  };
  document.Populate(generate);
  return parsed;
}

}  // namespace

bool IsUsableItemName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  return name.find_first_of(std::u16string_view(u"/\\\0", 3)) == std::u16string_view::npos;
}

void FillResourceObject(const Json::Value& item, CResourceObject& record, CString parentPath) {
  FillRecord(JsonCppView(&item), record, parentPath);
}

namespace {

// One page of a folder's listing: the records of its usable items appended,
// the cursor of the next page taken.
template <class View>
void TakeListingPage(const View& reply, const CString& path, CResourceObjectList& list, CString& cursor,
                     CDrive* drive) {
  // Names that cannot be a path component would let a client path leave
  // its folder: such items are left out.
  const View files = reply.Member("files");
  std::vector<View> usable;
  usable.reserve(files.Size());
  int skipped = 0;
  files.ForEach([&](const View& file) {
    if (HasString(file, "fileName") && !IsUsableItemName(WideOf(file, "fileName")))
      ++skipped;
    else
      usable.push_back(file);
  });
  if (skipped && OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(u"PROPFIND", u"%d items with unusable names left out of %s", skipped, path.GetString());
  const View meta = ObjectOf(reply, "responseMetaData");
  cursor = HasString(meta, "nextCursor") ? TextOf(meta, "nextCursor") : CString();
  if (usable.empty()) return;

  const std::int32_t first = list.GetCount();
  const std::int64_t n = static_cast<std::int64_t>(usable.size());
  list.Add(CResourceObjectList::AllocateBlock(n), n);
  for (std::int64_t i = 0; i < n; ++i) {
    CResourceObject& record = *list[first + static_cast<std::int32_t>(i)];
    FillRecord(usable[i], record, path);
    if (!record.isShared || !drive) continue;
    SharedItemRecord entry;
    if (drive->m_SharingMap.Lookup(record.path, entry)) continue;
    entry.id = record.id;
    entry.name = OrbCommon::GetPathPart(record.path, 6);
    entry.clientPath = record.path;
    entry.kind = record.isFolder ? 2 : 3;
    entry.flags = static_cast<std::uint8_t>(1 | (record.hasLink ? 2 : 0));
    drive->m_SharingMap.SetAt(record.path, entry);
  }
}

}  // namespace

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
  // The reply is parsed once; a body the fast parser cannot take goes to
  // jsoncpp, which answers it as before.
  std::string text;
  rapidjson::Document fast;
  if (FastParse(result.GetBody(), static_cast<std::size_t>(std::max<INT64>(result.GetBodyLength(), 0)), text, fast)) {
    TakeListingPage(RapidJsonView(&fast), path, list, cursor, m_pDrive);
    return 1;
  }
  Json::Value reply;
  if (!CheckParseJsonPassed(result.GetBody(), static_cast<int>(result.GetBodyLength()), reply)) return 0;
  TakeListingPage(JsonCppView(&reply), path, list, cursor, m_pDrive);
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
      if (HasString(JsonCppView(&item), "fileName") && !IsUsableItemName(GetJsonStringW(item, "fileName"))) {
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
