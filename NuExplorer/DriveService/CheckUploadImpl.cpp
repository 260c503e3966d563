/*
 * Asks the server whether a file may be uploaded and collects what the transfer needs. The base
 * class fixes the order: check the parent folder, resolve its ID, send the request, judge the
 * status, read the reply; the derived class supplies the last three steps. A step that fails ends
 * the run, and the caller gets 0 with any reason in the server's last error. The request object is
 * shared between the steps, so the status and reply steps are meaningful only after the sending
 * step.
 */
#include "NuExplorer/DriveService/CheckUploadImpl.h"

#include <json/json.h>

#include <chrono>

#include "NuCommon/KelmoDriveServerMode.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuCommon/LocalizedRootNames.h"
#include "NuExplorer/DriveService/RequestBuildingBlocks.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "OrbCommon/FileUtil.h"
#include "OrbCommon/IsoTime.h"
#include "OrbCommon/JsonUtil.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/PathText.h"
#include "OrbLog/OrbLog.h"
#include "OrbNetwork/HTTPSession.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/FileTime.h"

namespace {
// "%04d-%02d-%02dT%02d:%02d:%02d.%03d+09:00", nine hours ahead of UTC.
constexpr int kIsoTimePlusNine = 29;
}  // namespace

// The manager is kept as a plain pointer and must outlive this object. Null is accepted here and
// makes CheckUploadImpl return 0.
BaseCheckUploadImpl::BaseCheckUploadImpl(KelmoDriveServerManager* manager, CString parentPath, CString fileName,
                                         INT64 fileSize)
    : manager(manager), parentPath(std::move(parentPath)), fileName(std::move(fileName)), fileSize(fileSize) {}

BaseCheckUploadImpl::~BaseCheckUploadImpl() = default;

CString BaseCheckUploadImpl::CombinedPath() const { return OrbCommon::CombinePath(parentPath, fileName, u"\\"); }

// Returns 1 only when the server accepted the upload and its reply was usable. Both last-error
// values are cleared first, so what the caller finds afterwards belongs to this run.
int BaseCheckUploadImpl::CheckUploadImpl() {
  SetServerLastError(0);
  SetServerLastErrorMessage(CString());
  GetRootFolderKind(parentPath);
  if (!manager || !_IsUploadable()) return 0;
  const CString parentId = _GetParentFileID();
  if (parentId.IsEmpty()) return 0;
  // Filled before the request goes out, so the caller has the parent's ID even when the server
  // then refuses the upload.
  if (parentIdHolder) *parentIdHolder = parentId;
  const DWORD flags = _RequestCheckUploadAPI(manager->ResourceLocationFor(parentPath), parentId);
  // Any nonzero value ends the run, including a refusal made before sending, such as
  // kServerNotAllowed for an unusable file name.
  if (!KelmoDriveServerManager::CheckNetworkErrorPassed(flags)) return 0;
  if (_CheckHTTPStatusCodePassed()) return _HandleCheckUploadResponse() ? 1 : 0;
  OrbLogger(u"CheckUpload")
      .Error("CheckUpload failed for file: {}, error: {}, desc: {}", CombinedPath(), GetServerLastError(),
             GetServerLastErrorMessage());
  return 0;
}

// My Drive takes files directly in its root, while the message and collaborative roots take them
// only in a folder below: IsSubPath leaves out the root itself, IsSameOrSubPath does not.
bool BaseCheckUploadImpl::_IsUploadable() {
  if (OrbCommon::IsSameOrSubPath(parentPath, LocalizedRootNames.MyDrivePath) ||
      OrbCommon::IsSubPath(parentPath, LocalizedRootNames.MessagePath) ||
      OrbCommon::IsSubPath(parentPath, LocalizedRootNames.CollaborativeDrivePath))
    return true;
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(u"Warn", u"The parent path is a non-uploadable location. ParentPath: %s, %s in %s %d",
                        parentPath.GetString(), u"BaseCheckUploadImpl::_IsUploadable", u"BaseCheckUploadImpl",
                        __LINE__);
  SetServerLastError(kServerNoUploadableRoot);
  return false;
}

CString BaseCheckUploadImpl::_GetParentFileID() {
  const CString id = manager->PathToID(parentPath, nullptr, nullptr, 0);
  if (!id.IsEmpty()) return id;
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(u"Error", u"ParentID is empty! ParentPath: %s, %s in %s %d", parentPath.GetString(),
                        u"BaseCheckUploadImpl::_GetParentFileID", u"BaseCheckUploadImpl", __LINE__);
  // Replaces whatever error the path lookup left, so the caller sees one reason for every
  // unresolved parent.
  SetServerLastError(kServerNotAllowed);
  return CString();
}

// Builds the JSON body as a single line. An empty result means the name could not be converted; a
// real body ends with a line break and is never empty, so the two cannot be confused.
std::string KelmoDriveCheckUploadImpl::MakeCheckUploadBody(const CString& fileName, INT64 fileSize,
                                                           INT64 modifiedTime, const CString& localPath) {
  std::uint64_t time = static_cast<std::uint64_t>(modifiedTime);
  // Zero stands for an unknown time: first the local file is asked, and if that gives zero too,
  // the current time is used.
  if (time == 0) time = ::GetFileTimeByKind(localPath, 2);
  if (time == 0) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now);
    // Only the part below one second is left here: 1700000000.25 s splits into 1700000000 seconds
    // and 250000000 nanoseconds.
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(now - seconds);
    time = Platform::FileTimeToUInt64(Platform::FileTimeFromUnix(seconds.count(), static_cast<std::uint32_t>(nanoseconds.count())));
  }
  std::string name;
  if (!NameToUtf8(fileName, name)) return std::string();
  Json::Value body(Json::objectValue);
  body["fileName"] = name;
  body["fileSize"] = static_cast<Json::Int64>(fileSize);
  // The same instant written nine hours ahead: 2024-05-01 20:30 UTC goes out as
  // 2024-05-02T05:30:00.000+09:00.
  body["modifiedTime"] = Platform::Utf16ToUtf8(OrbCommon::FileTimeToIsoString(time, kIsoTimePlusNine).View());
  body["overwrite"] = true;
  body["autoCorrectName"] = false;
  static const Json::StreamWriterBuilder writer = [] {
    Json::StreamWriterBuilder settings;
    settings["indentation"] = "";
    settings["emitUTF8"] = true;
    return settings;
  }();
  return Json::writeString(writer, body) + "\n";
}

// Returns 0 once the request was sent, otherwise the error that CheckUploadImpl hands to
// CheckNetworkErrorPassed. The body is made before the request is opened, so a name without a
// UTF-8 form causes no traffic.
DWORD KelmoDriveCheckUploadImpl::_RequestCheckUploadAPI(std::int32_t resourceLocation, const CString& parentFileId) {
  const CString url = AddClientModeParameter(
      NuUtility::KelmoDriveServerMode::GetInstance().GetCheckUploadUrl(parentFileId, resourceLocation),
      manager->GetClientMode());
  payload = MakeCheckUploadBody(fileName, fileSize, modifiedTime, localPath);
  if (payload.empty()) {
    OrbLogger(u"CheckUpload").Error("The file name has no UTF-8 form; not uploaded");
    SetServerLastError(kServerNotAllowed);
    return kServerNotAllowed;
  }
  if (!manager->OpenRequest(request, url, nullptr, false)) return GetServerLastError();
  OrbNetwork::CHTTPSession* session = request.Session();
  session->AddHeaderA("Content-Type", "application/json;charset=UTF-8");
  session->AddHeaderA("CONDITIONAL-ACCESS-POLICY", "false");
  OrbLogger(u"CheckUpload").Info("URL: {}, payload: {}", url, payload);
  // The session gets a pointer into payload, which belongs to this object and not to this
  // function, so the bytes stay valid after the return. Do not change payload while the request is
  // in use.
  session->SetPostBody(payload.data(), static_cast<INT64>(payload.size()));
  // The transfer layer posts no network-error notice; the proxy notice
  // comes from the client.
  return request.Send(false) ? 0 : GetServerLastError();
}

// This call name is not one KeepsPolicyFailure knows, so a 2xx here clears a recorded address
// restriction.
bool KelmoDriveCheckUploadImpl::_CheckHTTPStatusCodePassed() {
  return KelmoDriveServerManager::CheckNewApiResultPassed(
      request.Result(), "KelmoDriveCheckUploadImpl::_CheckHTTPStatusCodePassed", "KelmoDriveCheckUploadImpl",
      __LINE__);
}

// Runs only after a 2xx, whose body the status check did not parse, so broken JSON is first
// noticed here.
bool KelmoDriveCheckUploadImpl::_HandleCheckUploadResponse() {
  OrbNetwork::CHTTPSessionResult& result = request.Result();
  const int length = static_cast<int>(result.GetBodyLength());
  const char* body = result.GetBody();
  Json::Value reply;
  if (!body || length < 0 || !OrbCommon::ParseJson(body, length, &reply, nullptr)) {
    if (length > 0 && body)
      OrbLogger(u"CheckUpload")
          .Error("Parse checkupload response failed for file: {}, response: {}", CombinedPath(),
                 std::string_view(body, static_cast<size_t>(length)));
    else
      OrbLogger(u"CheckUpload").Error("Parse checkupload response failed for file: {}, empty response", CombinedPath());
    SetServerLastError(kServerReplyNotJson);
    return false;
  }
  auto parsed = std::make_shared<CheckUploadResponse>();
  parsed->fileId = GetJsonStringMember(reply, "fileId", std::string());
  parsed->uploadUrl = GetJsonStringMember(reply, "uploadUrl", std::string());
  parsed->uploadPath = GetJsonStringMember(reply, "uploadPath", std::string());
  parsed->uploadQuery = GetJsonStringMember(reply, "uploadQuery", std::string());
  parsed->offset = GetJsonInt64Member(reply, "offset");
  // The file ID and upload URL are required; a reply without the path, the query or the offset
  // still passes.
  if (parsed->fileId.empty() || parsed->uploadUrl.empty()) return false;
  // The caller shares ownership through the holder, which is set only for a complete reply. With a
  // null holder the parsed values are dropped and the check still succeeds.
  if (replyHolder) *replyHolder = std::move(parsed);
  return true;
}
