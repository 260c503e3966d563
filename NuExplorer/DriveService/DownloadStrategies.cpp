/*
 * Sends the ranged GET of a download and judges the reply. The memory and file kinds keep a
 * DriveRequest as a member and share Open, Start, CheckStatus and CheckLength; the background and
 * progress kinds use a heap holder or result instead, because the transfer may outlive the
 * strategy. Request comes first, as the checks, GetData and DetachAsyncResult work on what it left
 * behind. A reply that fails a check is entered in the manager's data cache under its path and
 * range.
 */
#include "NuExplorer/DriveService/DownloadStrategies.h"

#include <cstdlib>

#include "NuExplorer/ServerManager/AsyncTransfer.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/DriveService/StreamResultReaper.h"
#include "NuExplorer/DriveService/TransferSession.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "OrbLog/OrbLog.h"
#include "OrbNetwork/HTTPSession.h"
#include "OrbNetwork/NetworkFlags.h"
#include "Platform/Sync/Wait.h"

DownloadStrategy::DownloadStrategy(KelmoDriveServerManager* manager, INT64 rangeFrom, INT64 rangeTo)
    : manager(manager), rangeFrom(rangeFrom), rangeTo(rangeTo) {}

bool DownloadStrategy::Open(DriveRequest& request, const CString& url, DWORD& flags) {
  // Set to a failure first, so that both early returns hand Request a non-zero code; 0 would tell
  // its caller that the transfer had started.
  flags = OrbNetwork::ERROR_NETWORK_NOT_STARTED;
  // Transfers go over TLS only.
  if (!CheckTransferAddress(url)) return false;
  if (!manager || !manager->OpenReplyAddressRequest(request, url)) return false;
  request.Session()->SetRange(rangeFrom, rangeTo);
  flags = 0;
  return true;
}

DWORD DownloadStrategy::Start(DriveRequest& request) {
  // The transfer layer posts no network-error notice; the proxy notice
  // comes from the client.
  return request.Send(false) ? 0 : GetServerLastError();
}

bool DownloadStrategy::CheckStatus(OrbNetwork::CHTTPSessionResult& result, const CString& clientPath,
                                   const char* call) {
  if (KelmoDriveServerManager::CheckNewApiResultPassed(result, call, "DownloadStrategy", __LINE__)) return true;
  DWORD code = result.m_dwFlags;
  // The HTTP status replaces the flags only when the transfer has completed with one: a finished
  // 404 is cached as 404, while a transfer that broke off without a status keeps its network
  // flags.
  if (WaitForSingleObject(result.m_hCompletionEvent, INFINITE) == WAIT_OBJECT_0 && result.m_bCompleted &&
      result.m_dwStatus != 0)
    code = result.m_dwStatus;
  manager->m_ServerDataCache.Insert(clientPath, rangeFrom, rangeTo, code);
  return false;
}

bool DownloadStrategy::CheckLength(OrbNetwork::CHTTPSessionResult& result, const CString& clientPath) {
  const INT64 received = result.GetBodyLength();
  // The range end is inclusive: 100 to 199 needs 100 bytes, and 100 + 100 equals 199 + 1. An open
  // range has no length to compare with, and testing it first also keeps rangeTo + 1 from
  // overflowing at INT64_MAX.
  if (rangeTo == kRangeToEnd || rangeFrom + received == rangeTo + 1) return true;
  SetServerLastError(kServerShortBody);
  manager->m_ServerDataCache.Insert(clientPath, rangeFrom, rangeTo, 0);
  return false;
}

DownloadDataStrategy::DownloadDataStrategy(KelmoDriveServerManager* manager, int* outLength, INT64 rangeFrom,
                                           INT64 rangeTo)
    : DownloadStrategy(manager, rangeFrom, rangeTo), outLength(outLength) {}

char* DownloadDataStrategy::GetData() {
  OrbNetwork::CHTTPSessionResult& result = request.Result();
  const INT64 length = result.GetBodyLength();
  if (outLength) *outLength = static_cast<int>(length);
  char* body = result.GetBody();
  // The caller frees the body from here on, so the result is told that the buffer is no longer its
  // own. A null body leaves the flag unset.
  if (body) result.m_bBufferTaken = TRUE;
  return body;
}

void DownloadDataStrategy::ResetData() {
  if (outLength) *outLength = 0;
}

DWORD DownloadDataStrategy::Request(const CString& url) {
  DWORD flags = 0;
  if (!Open(request, url, flags)) return flags;
  return Start(request);
}

bool DownloadDataStrategy::CheckHTTPStatusCodePassed(const CString& clientPath) {
  return CheckStatus(request.Result(), clientPath, "DownloadDataStrategy::CheckHTTPStatusCodePassed");
}

bool DownloadDataStrategy::CheckReceivedLength(const CString& clientPath) {
  return CheckLength(request.Result(), clientPath);
}

DownloadToFileStrategy::DownloadToFileStrategy(KelmoDriveServerManager* manager, CString localPath, INT64 rangeFrom,
                                               INT64 rangeTo)
    : DownloadStrategy(manager, rangeFrom, rangeTo), localPath(std::move(localPath)) {}

DWORD DownloadToFileStrategy::Request(const CString& url) {
  DWORD flags = 0;
  if (!Open(request, url, flags)) return flags;
  OrbNetwork::CHTTPSessionResult& result = request.Result();
  result.m_pfnProgress = nullptr;
  result.m_strFilePath = localPath;
  // An error reply removes the partial file and keeps its body for the check.
  result.m_bErrorBodyToMemory = TRUE;
  return Start(request);
}

bool DownloadToFileStrategy::CheckHTTPStatusCodePassed(const CString& clientPath) {
  return CheckStatus(request.Result(), clientPath, "DownloadToFileStrategy::CheckHTTPStatusCodePassed");
}

bool DownloadToFileStrategy::CheckReceivedLength(const CString& clientPath) {
  return CheckLength(request.Result(), clientPath);
}

AsyncDownloadToFileStrategy::AsyncDownloadToFileStrategy(KelmoDriveServerManager* manager, CString localPath,
                                                         INT64 rangeFrom, INT64 rangeTo)
    : DownloadStrategy(manager, rangeFrom, rangeTo), localPath(std::move(localPath)) {}

AsyncDownloadToFileStrategy::~AsyncDownloadToFileStrategy() { ReleaseTransferHolder(holder, holderStarted); }

DWORD AsyncDownloadToFileStrategy::Request(const CString& url) {
  // A strategy may be asked again, so the earlier holder goes first. Both fields are then reset,
  // which leaves nothing to release twice if one of the returns below is taken.
  ReleaseTransferHolder(holder, holderStarted);
  holder = nullptr;
  holderStarted = false;
  if (!manager) return OrbNetwork::ERROR_NETWORK_NOT_STARTED;
  holder = OpenTransferHolder(*manager, url, localPath, 0);
  if (!holder) return OrbNetwork::ERROR_NETWORK_NOT_STARTED;
  auto* httpSession = static_cast<OrbNetwork::CHTTPSession*>(holder->session);
  OrbNetwork::CHTTPSessionResult& result = holder->result;
  result.m_pfnProgress = nullptr;
  result.m_strFilePath = localPath;
  // An error reply removes the partial file and keeps its body for the check.
  result.m_bErrorBodyToMemory = TRUE;
  httpSession->SetRange(rangeFrom, rangeTo);
  const DWORD flags = StartTransfer(*manager, httpSession);
  // After a failed start the holder stays here, marked as not started, until the next Request or
  // the destructor releases it.
  holderStarted = flags == 0;
  return flags;
}

SAsyncTransfer* AsyncDownloadToFileStrategy::DetachAsyncResult() {
  SAsyncTransfer* detached = holder;
  // Clearing the pointer makes the caller the only owner; otherwise the destructor would release a
  // transfer that the caller still uses.
  holder = nullptr;
  holderStarted = false;
  return detached;
}

DownloadWithProgressStrategy::DownloadWithProgressStrategy(KelmoDriveServerManager* manager,
                                                           ServerProgressCallback callback, void* userData,
                                                           INT64 rangeFrom, INT64 rangeTo)
    : DownloadStrategy(manager, rangeFrom, rangeTo), callback(callback), userData(userData) {}

DownloadWithProgressStrategy::~DownloadWithProgressStrategy() { Cleanup(); }

// The result has to come from the heap, because a started transfer keeps it after the strategy is
// gone. A subclass may supply its own kind.
CProgressSessionResult* DownloadWithProgressStrategy::MakeResult() { return new CProgressSessionResult; }

void DownloadWithProgressStrategy::Cleanup() {
  // The context is deleted below, so the result is cut off from it before being released. Every
  // pointer ends up null, which makes a second Cleanup harmless and lets the destructor pass over
  // a transfer that has already taken its objects.
  if (result) result->m_pProgressContext = nullptr;
  ReleaseStreamResult(session, result);
  delete progressContext;
  progressContext = nullptr;
  result = nullptr;
  session = nullptr;
}

DWORD DownloadWithProgressStrategy::Request(const CString& url) {
  Cleanup();
  if (!manager) return OrbNetwork::ERROR_NETWORK_NOT_STARTED;
  progressContext = new SProgressContext{userData, callback};
  result = MakeResult();
  result->m_pProgressContext = progressContext;
  result->m_pfnProgress = GetProgress;
  // With no file path the body goes to the callback through GetProgress instead of to a file.
  result->m_strFilePath.Empty();
  session = OpenTransferSession(*manager, url, result);
  if (!session) return OrbNetwork::ERROR_NETWORK_NOT_STARTED;
  // Held until the result goes: no other request may take the session
  // while it still points at this result.
  session->m_bHeld = TRUE;
  static_cast<OrbNetwork::CHTTPSession*>(session)->SetRange(rangeFrom, rangeTo);
  const DWORD flags = StartTransfer(*manager, session);
  // Until the start succeeds, the session, result and context still belong to this object, and
  // Cleanup frees them.
  if (flags != 0) return flags;
  // The running transfer owns them now: GetProgress frees the context after
  // the terminal report, the result goes once the transfer is over.
  ReleaseStreamResultWhenDone(session, result);
  progressContext = nullptr;
  result = nullptr;
  session = nullptr;
  return 0;
}
