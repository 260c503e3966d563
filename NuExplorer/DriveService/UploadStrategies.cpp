/*
 * Turns a check-upload reply into a PUT and looks after it until its outcome is known or its
 * transfer belongs to the caller. Request builds the URL, prepares a session and starts it. The
 * synchronous kinds then wait in CheckHTTPStatusCodePassed and parse the body in
 * HandleUploadResponse, in that order. The background and partial kinds keep the base class's
 * answers for those two steps and give away a holder or a session instead. For them OnUploaded
 * only stores the id, so it has to run before the background holder is detached or the partial
 * session finishes.
 */
#include "NuExplorer/DriveService/UploadStrategies.h"

#include <json/json.h>

#include "NuExplorer/ServerManager/AsyncTransfer.h"
#include "NuExplorer/DriveService/CheckUploadImpl.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/DriveService/TransferSession.h"
#include "NuExplorer/DriveService/UploadSession.h"
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"
#include "NuExplorer/KelmoDrive/KelmoDriveDataProvider.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "NuExplorer/ServerManager/TransferStateRegistry.h"
#include "OrbCommon/JsonUtil.h"
#include "OrbLog/OrbLog.h"
#include "OrbNetwork/HTTPSession.h"
#include "OrbNetwork/NetworkManager.h"
#include "Platform/Text/CodePage.h"

void ParseUploadResponse(const Json::Value& reply, std::shared_ptr<UploadResponse>& target) {
  // Filled completely before it replaces target, so anyone still sharing the previous reply keeps
  // that one unchanged.
  auto parsed = std::make_shared<UploadResponse>();
  parsed->resourceCid = GetJsonStringMember(reply, "resourceCid", std::string());
  parsed->InjectionUploaded = GetJsonStringMember(reply, "InjectionUploaded", std::string()) == "true";
  parsed->accessKey = GetJsonStringMember(reply, "accessKey", std::string());
  parsed->streamLength = GetJsonInt64Member(reply, "streamLength");
  parsed->resourceSize = GetJsonInt64Member(reply, "resourceSize");
  target = std::move(parsed);
}

CString BuildUploadUrl(const std::string& uploadUrl, std::int32_t clientMode) {
  CString url(Platform::Utf8ToUtf16(uploadUrl).c_str());
  // The session cookie goes with the upload: never over plain text.
  if (!CheckTransferAddress(url)) return CString();
  url += url.Find(u'?') >= 0 ? u"&writeMode=overwrite" : u"?writeMode=overwrite";
  return AddClientModeParameter(url, clientMode);
}

UploadStrategy::UploadStrategy(KelmoDriveServerManager* manager, INT64 dataSize)
    : manager(manager), dataSize(dataSize) {}

UploadStrategy::~UploadStrategy() = default;

// ---- the kinds whose outcome is known at once ---------------------------------

SynchronousUploadStrategy::SynchronousUploadStrategy(KelmoDriveServerManager* manager, INT64 dataSize,
                                                     const char* name, const char16_t* category)
    : UploadStrategy(manager, dataSize), name(name), category(category) {}

// The flags start out as a refusal and are cleared only at the end, so each early return reports
// ERROR_NETWORK_NOT_STARTED without setting it again.
bool SynchronousUploadStrategy::Open(const std::shared_ptr<CheckUploadResponse>& reply, DWORD& flags) {
  flags = OrbNetwork::ERROR_NETWORK_NOT_STARTED;
  if (!manager || !reply) return false;
  const CString url = BuildUploadUrl(reply->uploadUrl, manager->GetClientMode());
  if (url.IsEmpty() || !manager->OpenReplyAddressRequest(request, url)) return false;
  flags = 0;
  return true;
}

DWORD SynchronousUploadStrategy::Start() { return request.Send(false) ? 0 : GetServerLastError(); }

// Blocks until the reply is in, then judges it. Call it only after a successful Request: the
// manager is used unchecked here, and Open is what refuses a null one.
bool SynchronousUploadStrategy::CheckHTTPStatusCodePassed() {
  manager->m_bHasUploaded = 1;
  ++manager->m_nUploadsInProgress;
  OrbNetwork::CHTTPSessionResult& result = request.Result();
  result.Wait(static_cast<int>(INFINITE));
  // Lowered before the reply is judged, so a rejected upload leaves the count as balanced as an
  // accepted one.
  --manager->m_nUploadsInProgress;
  return KelmoDriveServerManager::CheckNewApiResultPassed(result, name, "UploadStrategy", __LINE__);
}

// Only a body that parses as JSON fills uploadResponse and gives true. An empty body and an
// unparsable one each set their own last error, which lets the caller tell them apart.
bool SynchronousUploadStrategy::HandleUploadResponse() {
  OrbNetwork::CHTTPSessionResult& result = request.Result();
  const int length = static_cast<int>(result.GetBodyLength());
  const char* body = result.GetBody();
  if (length > 0 && body) {
    Json::Value reply;
    if (OrbCommon::ParseJson(body, length, &reply, nullptr)) {
      ParseUploadResponse(reply, uploadResponse);
      return true;
    }
    OrbLogger(category)
        .Error("Parse upload json response failed, response: {}", std::string_view(body, static_cast<size_t>(length)));
    SetServerLastError(kServerReplyNotJson);
    return false;
  }
  OrbLogger(category).Error("Response data is empty");
  SetServerLastError(kServerEmptyReply);
  return false;
}

void SynchronousUploadStrategy::OnUploaded(const CString& clientPath, const CString& fileId) {
  manager->SetIDToPath(clientPath, 0, fileId);
}

FromFilePathUploadStrategy::FromFilePathUploadStrategy(KelmoDriveServerManager* manager, CString localPath,
                                                       INT64 transferTotal)
    : SynchronousUploadStrategy(manager, transferTotal, "FromFilePathUploadStrategy::CheckHTTPStatusCodePassed",
                                u"UploadFromFilePath"),
      localPath(std::move(localPath)),
      transferTotal(transferTotal) {}

DWORD FromFilePathUploadStrategy::Request(std::shared_ptr<CheckUploadResponse> reply) {
  DWORD flags = 0;
  if (!Open(reply, flags)) return flags;
  // The progress record is keyed by prefix and local path: prefix "P" and file "C:\a.txt" give
  // "P:C:\a.txt". Without a prefix no record is attached. It has to be in place before Start sends
  // the request.
  if (!manager->m_strTransferKeyPrefix.IsEmpty())
    request.Result().m_pTransferState =
        AddTransferState(manager->m_strTransferKeyPrefix + u":" + localPath, transferTotal);
  request.Session()->SetPutFile(localPath);
  return Start();
}

FromDataUploadStrategy::FromDataUploadStrategy(KelmoDriveServerManager* manager, const char* data, INT64 length)
    : SynchronousUploadStrategy(manager, length, "FromDataUploadStrategy::CheckHTTPStatusCodePassed",
                                u"UploadFromData"),
      data(data) {}

DWORD FromDataUploadStrategy::Request(std::shared_ptr<CheckUploadResponse> reply) {
  DWORD flags = 0;
  if (!Open(reply, flags)) return flags;
  // The strategy holds only the caller's pointer, so the buffer must still be alive when Request
  // runs, not just when the strategy is built.
  request.Session()->SetPutBuffer(data, dataSize);
  return Start();
}

// ---- in the background ----------------------------------------------------------

AsyncUploadStrategy::AsyncUploadStrategy(KelmoDriveServerManager* manager, CString localPath, INT64 transferTotal)
    : UploadStrategy(manager, transferTotal), localPath(std::move(localPath)), transferTotal(transferTotal) {}

// After a detach the holder is null here, so a transfer that the caller now owns is not released.
AsyncUploadStrategy::~AsyncUploadStrategy() { ReleaseTransferHolder(holder, holderStarted); }

DWORD AsyncUploadStrategy::Request(std::shared_ptr<CheckUploadResponse> reply) {
  // A repeated Request first gives up the earlier transfer. The fields are reset at once, because
  // the refusals below return early and the destructor would otherwise release the old holder
  // again.
  ReleaseTransferHolder(holder, holderStarted);
  holder = nullptr;
  holderStarted = false;
  if (!manager || !reply) return OrbNetwork::ERROR_NETWORK_NOT_STARTED;
  const CString url = BuildUploadUrl(reply->uploadUrl, manager->GetClientMode());
  if (url.IsEmpty()) return OrbNetwork::ERROR_NETWORK_NOT_STARTED;
  holder = OpenTransferHolder(*manager, url, localPath, transferTotal);
  if (!holder) return OrbNetwork::ERROR_NETWORK_NOT_STARTED;
  auto* session = static_cast<OrbNetwork::CHTTPSession*>(holder->session);
  session->SetPutFile(localPath);
  const DWORD flags = StartTransfer(*manager, session);
  // Tells ReleaseTransferHolder whether the transfer really began. After a failed start the holder
  // stays owned here and goes with the next Request or the destructor.
  holderStarted = flags == 0;
  return flags;
}

// Copies out the id that OnUploaded stored; called earlier, it would hand out an empty one.
// Clearing the holder passes ownership to the caller, and a second call returns null.
SAsyncTransfer* AsyncUploadStrategy::DetachAsyncResult(std::u16string* id) {
  if (id) *id = std::u16string(fileId.View());
  SAsyncTransfer* detached = holder;
  holder = nullptr;
  holderStarted = false;
  return detached;
}

void AsyncUploadStrategy::OnUploaded(const CString&, const CString& id) { fileId = id; }

// ---- written later through a session ------------------------------------------

PartialUploadStrategy::PartialUploadStrategy(KelmoDriveServerManager* manager, CString clientPath, INT64 dataSize)
    : UploadStrategy(manager, dataSize), clientPath(std::move(clientPath)) {}

PartialUploadStrategy::~PartialUploadStrategy() {
  if (handedOver || !session) return;
  // Cancel waits without limit for the completion event, so it is used only on a request that did
  // start. An unstarted session is just deleted.
  if (sessionStarted) session->Cancel();
  delete session;
}

DWORD PartialUploadStrategy::Request(std::shared_ptr<CheckUploadResponse> reply) {
  // One strategy makes at most one session: a second Request is refused even when the first one
  // failed after creating it.
  if (!manager || !reply || session) return OrbNetwork::ERROR_NETWORK_NOT_STARTED;
  const CString url = BuildUploadUrl(reply->uploadUrl, manager->GetClientMode());
  if (url.IsEmpty()) return OrbNetwork::ERROR_NETWORK_NOT_STARTED;
  // The id is still empty at this point; OnUploaded fills it in through SetFileId, ahead of the
  // session's Finish.
  session = new KelmoDriveUploadSession(clientPath, &OrbNetwork::CHTTPNetworkManager::GetInstance().m_pool, url,
                                        manager, CString());
  OrbNetwork::CHTTPSession* http = session->HttpSession();
  CKelmoDriveClient* client = manager->GetClient();
  // The new session stays in the member on this path. With sessionStarted still false, the
  // destructor deletes it without cancelling.
  if (!http || !client) return OrbNetwork::ERROR_NETWORK_NOT_STARTED;
  http->SetURL(url);
  http->SetPutBody(dataSize);
  // The cookie is added only for an address the manager approves; the user agent and client key
  // are added in either case.
  if (manager->MayCarryCookie(url)) http->AddHeaderA("Cookie", CStringA(client->GetCookie().c_str()));
  http->AddHeader(u"User-Agent", GetUserAgent());
  http->AddHeader(u"x-addon-client-key", manager->GetClientKey());
  manager->m_bHasUploaded = 1;
  // The count covers just the start of the request, not the body that the caller writes later.
  ++manager->m_nUploadsInProgress;
  const DWORD flags = StartTransfer(*manager, http);
  --manager->m_nUploadsInProgress;
  sessionStarted = flags == 0;
  return flags;
}

CPartialUploadSession* PartialUploadStrategy::GetPartialUploadSession() {
  // From here the caller owns the session and the destructor leaves it alone. With no session
  // nothing is marked, and null is returned.
  handedOver = session != nullptr;
  return session;
}

void PartialUploadStrategy::OnUploaded(const CString&, const CString& id) {
  if (session) session->SetFileId(id);
}
