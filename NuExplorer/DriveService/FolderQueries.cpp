// A folder's child folders for the folder chooser, a file id's resource
// location, and the folders changed below a folder since a time.
#include <json/json.h>
#include <rapidjson/document.h>

#include "NuCommon/KelmoDriveServerMode.h"
#include "NuExplorer/DriveService/DriveRequest.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuCommon/LocalizedRootNames.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/PathText.h"
#include "OrbCommon/ScopeTimer.h"
#include "OrbCommon/UrlText.h"
#include "Platform/Text/CodePage.h"

namespace {

// Runs three independent read-only queries against the server, each turning a reply into a small
// result for the caller. The two that build their own request check the reply's status before its
// JSON, and a reply of another shape ends in the empty result, 0 or an empty set. GetUpdateList
// does not clear the last error in its own body, so a caller who wants to tell an empty set from a
// failure has to clear it beforehand.
constexpr std::size_t kModifiedFolderPage = 1000;

// Whole seconds since 1970 written in milliseconds.
std::int64_t BaseTimeMillis(OrbCommon::FileTime since) {
  // Dividing before multiplying drops the fraction of a second: 17500000 ticks past 1970 give 1,
  // then 1000 ms, not 1750. For times after 1970 the base is thus never later than the time asked
  // for.
  return (OrbCommon::TicksOf(since) - OrbCommon::FileClock::kUnixEpochTicks) / 10000000 * 1000;
}

}  // namespace

int KelmoDriveServerManager::GetFolderList(CString path, std::vector<FolderListEntry>& folders) {
  OrbCommon::CScopeTimer timer(u"List", u"KelmoDriveServerManager::GetFolderList");
  SetServerLastError(0);
  CResourceObjectList list;
  if (!PROPFIND_WithOption(path, list, 1, KelmoDriveFileTypeFolder, nullptr, false)) {
    if (OrbCommon::g_logOutputFlags)
      OrbCommon::WriteLog(u"Error", u"%s in %s %d", u"KelmoDriveServerManager::GetFolderList",
                          SourceFileName(__FILE__).GetString(), __LINE__);
    return 0;
  }
  std::vector<FolderListEntry> kept;
  // Entry 0 is left out, so a list with a single record yields no folders.
  for (std::int32_t i = 1; i < list.GetCount(); ++i) {
    const CResourceObject& item = *list[i];
    // The count is reduced to a flag: 3 child folders give 1, none gives 0.
    if (item.isFolder) kept.push_back({OrbCommon::GetLastPathComponent(item.path), item.childFolderCount > 0 ? 1 : 0});
  }
  // Only a non-empty result replaces the caller's vector. With no child folders the call still
  // returns 1 and the vector keeps what it held.
  if (!kept.empty()) folders = std::move(kept);
  return 1;
}

std::int32_t KelmoDriveServerManager::GetResourceLocationByFileId(CString fileId) {
  SetServerLastError(0);
  DriveRequest request;
  // The id is a query value: encoded, so a "+" or "/" of it stays part of it.
  if (!OpenRequest(request, m_pServerMode->GetResourceLocationsUrl(OrbCommon::UrlEncode(fileId)))) return 0;
  if (!request.Send()) return 0;
  OrbNetwork::CHTTPSessionResult& result = request.Result();
  if (!CheckNewApiResultPassed(result, "KelmoDriveServerManager::GetResourceLocationByFileId", __FILE__, __LINE__))
    return 0;
  Json::Value reply;
  if (!CheckParseJsonPassed(result.GetBody(), static_cast<int>(result.GetBodyLength()), reply)) return 0;
  const Json::Value* locations = reply.isObject() ? reply.find("resourceLocations", "resourceLocations" + 17) : nullptr;
  if (!locations || !locations->isArray() || locations->empty()) return 0;
  // Only the first location is read. The default 0 equals the result of a failure, so a caller
  // cannot tell a missing number from a failed request.
  return GetJsonInt((*locations)[0], "resourceLocation", 0);
}

UpdatedFolderSet KelmoDriveServerManager::GetUpdateList(CString path, OrbCommon::FileTime since) {
  GetRootFolderKind(path);
  UpdatedFolderSet folders;
  int failed = 0;
  const CString id = PathToID(path, nullptr, &failed, 0);
  // Tested before the id, so an empty path returns without being logged and marked as not allowed.
  if (path.IsEmpty()) return folders;
  if (id.IsEmpty()) {
    if (OrbCommon::g_logOutputFlags)
      OrbCommon::WriteLog(u"PathID", u"ClientPathID(%s) is zero! - %s in %s %d", path.GetString(),
                          u"KelmoDriveServerManager::GetUpdateList", SourceFileName(__FILE__).GetString(), __LINE__);
    SetServerLastError(kServerNotAllowed);
    return folders;
  }
  const std::int32_t location = ResourceLocationFor(path);
  DriveRequest request;
  if (!OpenRequest(request, m_pServerMode->GetModifiedFoldersUrl(location, id, BaseTimeMillis(since)))) return folders;
  if (!request.Send()) return folders;
  OrbNetwork::CHTTPSessionResult& result = request.Result();
  if (!CheckNewApiResultPassed(result, "KelmoDriveServerManager::GetUpdateList", __FILE__, __LINE__)) return folders;

  const char* body = result.GetBody();
  const INT64 length = result.GetBodyLength();
  rapidjson::Document reply;
  // The parser gets the length, so the body need not end in a zero, and a null or empty body never
  // reaches it.
  if (body && length > 0) reply.Parse(body, static_cast<std::size_t>(length));
  const bool parsed = body && length > 0 && !reply.HasParseError() && reply.IsObject();
  // The default iterator only fills the type when nothing was parsed; the test below stops at
  // !parsed and never compares it.
  const auto modified = parsed ? reply.FindMember("modifiedFolders") : rapidjson::Value::MemberIterator();
  if (!parsed || modified == reply.MemberEnd() || !modified->value.IsArray()) {
    if (OrbCommon::g_logOutputFlags)
      OrbCommon::WriteLog(u"Error", u"modifiedFolders is not Array %s in %s %d",
                          u"KelmoDriveServerManager::GetUpdateList", SourceFileName(__FILE__).GetString(), __LINE__);
    return folders;
  }
  const auto& list = modified->value;
  // A full page would cost a lookup per folder: the folder stands for them.
  if (list.Size() == kModifiedFolderPage) {
    // Exactly 1000 entries give a set of one, the folder asked about; 999 are resolved one by one.
    folders.insert(OrbFileSystem::WinPath(path.View()));
    return folders;
  }
  for (const auto& element : list.GetArray()) {
    if (!element.IsObject()) continue;
    const auto fileId = element.FindMember("fileId");
    // An entry without a text id is skipped, and the others still count.
    if (fileId == element.MemberEnd() || !fileId->value.IsString()) continue;
    const CString changed = IDToPath(
        location, CString(Platform::Utf8ToUtf16(std::string(fileId->value.GetString(), fileId->value.GetStringLength()))
                              .c_str()));
    // An id that leads to no path is left out, and two ids with the same path become one entry of
    // the set.
    if (!changed.IsEmpty()) folders.insert(OrbFileSystem::WinPath(changed.View()));
  }
  return folders;
}
