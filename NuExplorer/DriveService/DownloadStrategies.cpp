#include "NuExplorer/DriveService/DownloadStrategies.h"

#include <cstdlib>

#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/ServerLastError.h"
#include "OrbLog/OrbLog.h"
#include "OrbNetwork/HTTPSession.h"
#include "OrbNetwork/NetworkFlags.h"
#include "Platform/Sync/Wait.h"

bool IsCookieSafeAddress(const CString& address) {
  const CString scheme = u"https://";
  if (address.GetLength() <= scheme.GetLength()) return false;
  return address.Left(scheme.GetLength()).CompareNoCase(scheme) == 0;
}

DownloadStrategy::DownloadStrategy(KelmoDriveServerManager* manager, INT64 rangeFrom, INT64 rangeTo)
    : manager(manager), rangeFrom(rangeFrom), rangeTo(rangeTo) {}

bool DownloadStrategy::Open(DriveRequest& request, const CString& url, DWORD& flags) {
  flags = OrbNetwork::ERROR_NETWORK_NOT_STARTED;
  if (!IsCookieSafeAddress(url)) {
    // The session cookie goes with the request: only over TLS.
    // The query may hold a token: only the part before it is logged.
    const int query = url.Find(u'?');
    OrbLogger(u"Network").Error("Download address refused, not https: {}", query < 0 ? url : url.Left(query));
    return false;
  }
  if (!manager || !manager->OpenRequest(request, url, nullptr, false)) return false;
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
  if (WaitForSingleObject(result.m_hCompletionEvent, INFINITE) == WAIT_OBJECT_0 && result.m_bCompleted &&
      result.m_dwStatus != 0)
    code = result.m_dwStatus;
  manager->m_ServerDataCache.Insert(clientPath, rangeFrom, rangeTo, code);
  return false;
}

bool DownloadStrategy::CheckLength(OrbNetwork::CHTTPSessionResult& result, const CString& clientPath) {
  const INT64 received = result.GetBodyLength();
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
