// The server's path query: the file id of a client path, looked up in the
// own drive or in the registered root that holds the path.
#include <json/json.h>

#include <atomic>

#include "NuCommon/KelmoDriveServerMode.h"
#include "NuExplorer/DriveService/DriveRequest.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/FileManager/RootInfo.h"
#include "NuCommon/LocalizedRootNames.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "OrbCommon/CStringUtil.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/PathText.h"
#include "OrbCommon/UrlText.h"
#include "OrbLog/OrbLog.h"
#include "OrbNetwork/HTTPSession.h"
#include "Platform/Text/CodePage.h"

namespace {

constexpr std::uint32_t kAccessDenied = 4023;
// The one server error treated as a plain miss; other errors make the conversion fail.
constexpr std::uint32_t kNotFound = 4036;
constexpr char kCall[] = "KelmoDriveServerManager::ConvertPathToID";

// Every path query of the process, for the trace.
std::atomic<std::uint64_t> g_pathQueries{0};

std::string Utf8(const CString& text) { return Platform::Utf16ToUtf8(text.View()); }

// A null or empty prefix matches nothing, so a root name that is not set cannot claim every path.
bool StartsWithExactly(const CString& path, const char16_t* prefix) {
  return prefix && *prefix && path.Find(prefix) == 0;
}

// Compares only the last path component, in either slash style and regardless of case: "\My
// Drive/docs/Desktop.ini" is a match. Without a separator ReverseFind gives -1, so Mid(0) takes
// the whole text.
bool IsDesktopIni(CString path) {
  path.Replace(u'/', u'\\');
  return OrbCommon::IsEqualNoCase(path.Mid(path.ReverseFind(u'\\') + 1), u"desktop.ini");
}

}  // namespace

// Turns the path into one relative to a known parent id or to its root, then asks the server for
// up to two spellings of it. A plain miss returns an empty id with *failed still 0, while 1 means
// the question could not be settled. Callers that treat an empty id as "absent" need to look at
// that flag too. An id that is found is stored through SetIDToPath, so later lookups can be
// answered from the drive.
CString KelmoDriveServerManager::ConvertPathToID(CString path, int* isFolder, int* failed) {
  if (failed) *failed = 0;
  if (IsDesktopIni(path)) return CString();
  // A remembered miss saves the query. SetIDToPath and ForgetListedMisses take entries out again
  // once the path is known to have an item.
  if (m_PathNotFoundCache.Find(path)) {
    if (OrbCommon::g_logOutputFlags)
      OrbCommon::WriteLog(u"PathID", u"Cache Return Not Found - Path: %s", path.GetString());
    return CString();
  }

  const CString parentPath = OrbCommon::GetParentPath(path, u"\\");
  CNode* parent = m_pDrive ? m_pDrive->m_NodeMap.Lookup(parentPath) : nullptr;
  CString parentId;
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(u"PathID", parent ? u"ConvertPathToID with parent node: %s"
                                          : u"ConvertPathToID without parent node: %s",
                        path.GetString());
  // May still be empty for a node whose id was cleared; the query then starts from the root
  // instead of the parent.
  if (parent) parentId = parent->m_ID;

  // These defaults serve a path in My Drive; a path in a registered root replaces location, kind
  // and id below.
  std::int32_t location = m_nDefaultResourceLocation;
  int driveKind = 0;
  CString driveId;
  CString relative;
  if (StartsWithExactly(path, LocalizedRootNames.MyDrivePath)) {
    // A non-empty parentId implies that parent is not null, so the dereference is covered. For
    // "\My Drive\docs\a.txt" a known parent "\My Drive\docs" leaves "\a.txt" to be asked below
    // that parent; without its id "\docs\a.txt" is asked below the root.
    relative = OrbCommon::ReplaceFirst(path, parentId.IsEmpty() ? CString(LocalizedRootNames.MyDrivePath)
                                                                : parent->m_ClientPath,
                                       CString(), true);
  } else {
    std::shared_ptr<CRootInfo> root = m_pDrive ? m_pDrive->m_RootInfoMap.FindByPath(path) : nullptr;
    if (!root && m_pDrive) {
      // The roots may have changed since they were listed: list them once
      // more and look again.
      CResourceObjectList scratch;
      // The calls are made for the root map they bring up to date; the objects listed into scratch
      // are dropped at the end of the block.
      AppendSharedFolderRoots(scratch, CString());
      AppendShareDriveRoots(scratch, CString());
      AppendMessageRoomFolderRoots(scratch, CString());
      root = m_pDrive->m_RootInfoMap.FindByPath(path);
    }
    // Without a root there is neither a location nor a drive id to query with, so this is a
    // failure and not a miss, and the path is not remembered as missing.
    if (!root) {
      if (failed) *failed = 1;
      if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(u"Error", u"There is no fileID for %s", path.GetString());
      if (StartsWithExactly(path, LocalizedRootNames.CollaborativeDrivePath)) SetServerLastError(kAccessDenied);
      return CString();
    }
    relative = parentId.IsEmpty() ? root->ToServerPath(path)
                                  : OrbCommon::ReplaceFirst(path, parent->m_ClientPath, CString(), false);
    location = root->m_nResourceLocation;
    driveKind = root->m_nKind;
    driveId = root->m_strRootId;
  }
  relative.Replace(u'\\', u'/');
  const auto [first, second] = MakePathCandidates(relative);

  std::string firstFailure;
  int firstStatus = 0;
  // Iterating over pointers lets the body tell the first round from the second by comparing
  // addresses.
  for (const CString* candidate : {&first, &second}) {
    // Cleared in each round, so that the code tested after the request belongs to this candidate
    // and not to an earlier one.
    SetServerLastError(0);
    // A trailing slash means the candidate was asked for as a folder; this stands in for the type
    // when the reply does not give one.
    const bool guessedFolder = !candidate->IsEmpty() && (*candidate)[candidate->GetLength() - 1] == u'/';
    // Ids go into the query encoded: a "+" or "&" of an id stays part of it.
    const CString url = m_pServerMode->GetFileByPathUrl(location, OrbCommon::UrlEncode(*candidate), driveKind,
                                                        OrbCommon::UrlEncode(driveId), OrbCommon::UrlEncode(parentId));
    DriveRequest request;
    if (!OpenRequest(request, url)) {
      if (failed) *failed = 1;
      return CString();
    }
    request.Session()->AddHeaderA("Content-Type", "application/json;charset=utf-8");
    const std::uint64_t count = ++g_pathQueries;
    OrbLogger(u"API").Write(OrbLog::LogLevel::Trace, "API: {}, ClientPath: {}, RelativePath: {} (Count: {})",
                            Utf8(request.Url()), Utf8(path), Utf8(*candidate), count);
    if (!request.Send()) {
      if (failed) *failed = 1;
      return CString();
    }
    OrbNetwork::CHTTPSessionResult& result = request.Result();
    const int status = static_cast<int>(result.Wait(static_cast<int>(INFINITE)));
    // A bad status on the first spelling leads to the second. A 404 is an ordinary miss and leaves
    // firstFailure empty; another status is kept, because it decides below how a miss of the
    // second spelling is read. The second spelling's own bad status goes on to the result check
    // instead.
    if ((status < 200 || status > 299) && candidate == &first) {
      if (status != 404) {
        const char* body = result.GetBody();
        const INT64 length = result.GetBodyLength();
        const std::string text = body && length > 0 ? std::string(body, static_cast<std::size_t>(length)) : "empty";
        firstFailure = "Failed to first search " + Utf8(*candidate) + " on server, status code: " +
                       std::to_string(status) + ", response: " + text;
        firstStatus = status;
      }
      continue;
    }

    if (CheckNewApiResultPassed(result, kCall, __FILE__, __LINE__)) {
      const char* body = result.GetBody();
      const INT64 length = result.GetBodyLength();
      Json::Value reply;
      Json::CharReaderBuilder builder;
      std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
      // A body that is missing or does not parse becomes a null value, so the isObject() tests
      // below fail cleanly instead of reading a half-filled reply.
      if (!body || length < 1 || !reader->parse(body, body + length, &reply, nullptr)) reply = Json::Value();
      CString id;
      // find() takes the begin and end of the key, so the added number has to equal the key's
      // length. It returns null for a missing member.
      const Json::Value* fileId = reply.isObject() ? reply.find("fileId", "fileId" + 6) : nullptr;
      if (fileId && fileId->isString()) {
        id = CString(Platform::Utf8ToUtf16(fileId->asString()).c_str());
        if (OrbCommon::g_logOutputFlags)
          OrbCommon::WriteLog(u"PathID", u"ConvertPathToID Path: %s, ID: %s", path.GetString(), id.GetString());
      } else {
        OrbLogger(u"KelmoDriveServerManager")
            .Error("Response of ConvertPathToID is invalid, response: {}",
                   body && length > 0 ? std::string(body, static_cast<std::size_t>(length)) : std::string());
      }
      const Json::Value* type = reply.isObject() ? reply.find("fileType", "fileType" + 8) : nullptr;
      const int folder = type && type->isString() ? type->asString() == "FOLDER" : guessedFolder;
      // Besides storing the id, this removes the path from the not-found cache. An empty id is not
      // stored.
      if (!id.IsEmpty()) SetIDToPath(path, folder, id);
      if (isFolder) *isFolder = folder;
      return id;
    }
    if (GetServerLastError() != kNotFound) {
      if (failed) *failed = 1;
      if (OrbCommon::g_logOutputFlags)
        OrbCommon::WriteLog(u"Error", u"ConvertPathToID Original Path: %s,Url: \n%s", path.GetString(),
                            request.Url().GetString());
    }
    if (!firstFailure.empty()) OrbLogger(u"KelmoDriveServerManager").Error("{}", firstFailure);
    // Only a miss of both forms is one: when the first form failed, the
    // second's miss says nothing of the item (a folder is asked for as
    // "name/" first), so the conversion fails and nothing is remembered.
    if (GetServerLastError() == kNotFound) {
      // With 404 and then a miss, the path is cached as missing. With 500 and then a miss, nothing
      // is cached, *failed becomes 1 and the last error becomes 500.
      if (firstFailure.empty()) {
        m_PathNotFoundCache.Insert(path);
      } else {
        if (failed) *failed = 1;
        SetServerLastError(static_cast<std::uint32_t>(firstStatus));
      }
    }
    return CString();
  }
  return CString();
}
