// The three downloads of a byte range: streamed to a callback, into a local
// file and into memory, with the base's record of ranges that just failed.
#include <climits>

#include "NuCommon/DriveKind.h"
#include "NuExplorer/DriveService/StreamResultReaper.h"
#include "NuExplorer/QUILLET/QuilletRequest.h"
#include "NuExplorer/QUILLET/QuilletServerManager.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "NuExplorer/ServerManager/TransferStateRegistry.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/ScopeTimer.h"
#include "OrbCommon/UrlText.h"
#include "OrbNetwork/HTTPSession.h"
#include "OrbNetwork/NetworkFlags.h"

namespace {

// Logs a connection failure as a warning while the network is down, and any other start failure as
// an error.
void LogStartFailure(DWORD flags) {
  const bool quiet = flags == OrbNetwork::ERROR_NETWORK_CONNECT && !NuUtility::NetworkAvailable();
  OrbCommon::WriteLog(quiet ? u"Warn" : u"Error", u"NetworkManager Request Error: %d", static_cast<int>(flags));
}

// Whether a reply of `length` bytes is the asked range.
bool RightLength(INT64 start, INT64 end, INT64 length) { return end == INT64_MAX || start + length == end + 1; }

}  // namespace

// The file's key, or false with the last error set; `logged` writes the
// reason to the legacy log.
int CQuilletServerManager::GetDownloadKey(const CString& path, CString& key, bool logged) {
  // Accepts a path only if the lookup succeeds, names no folder and yields a key. The order
  // matters: a failed lookup is reported as such before its folder flag or key is trusted.
  int folder = 0, failed = 0;
  key = PathToID(path, &folder, &failed, 0);
  const char16_t* why = nullptr;
  // Holds the error the lookup may have set, so a failed lookup keeps its own code; the two other
  // cases replace it.
  std::uint32_t code = GetServerLastError();
  if (failed) why = u"Error occurs. Path: %s, %s in %s %d";
  else if (folder) why = u"It's directory path. Path: %s, %s in %s %d", code = kServerNotAllowed;
  else if (key.IsEmpty()) why = u"ClientPath does not exist. Path: %s, %s in %s %d", code = kServerNoItem;
  if (!why) return 1;
  if (logged)
    OrbCommon::WriteLog(u"Error", why, path.GetString(), u"CQuilletServerManager::GET", u"QuilletDownloads.cpp",
                        __LINE__);
  SetServerLastError(code);
  return 0;
}

// Waits for the whole range and returns it in a buffer that the caller must free. Null means
// failure, with the reason in the last error; an empty body still gives a buffer, with length 0.
char* CQuilletServerManager::GET(CString path, int* length, INT64 start, INT64 end) {
  OrbCommon::CScopeTimer timer(u"GET", u"CQuilletServerManager::GET");
  OrbCommon::WriteLog(u"GET", u"Path: %s, [%lld ~ %lld]", path.GetString(), start, end);
  SetServerLastError(0);
  // Cleared before the first exit, so every failure leaves a length of 0.
  if (length) *length = 0;
  // A recent failure of this range answers at once, without a key lookup or a request.
  if (m_ServerDataCache.Find(FailureKey(path), start, end)) {
    OrbCommon::WriteLog(u"GET", u"Cache Return Error - Path: %s, [%lld ~ %lld]", path.GetString(), start, end);
    SetServerLastError(kServerRangeFailedRecently);
    return nullptr;
  }
  CString key;
  if (!GetDownloadKey(path, key, false)) return nullptr;
  QuilletRequest request(*this, m_strApiHost + u"/file/download.api?resourceKey=" + OrbCommon::QueryValueEncode(key));
  if (!request.Session()) return nullptr;
  request.Session()->SetRange(start, end);
  const DWORD flags = request.Start();
  if (flags != 0) {
    LogStartFailure(flags);
    SetServerLastError(flags);
    return nullptr;
  }
  OrbNetwork::CHTTPSessionResult& result = request.Result();
  const int status = request.Wait();
  if (status >= 200 && status <= 299) {
    // For the range 100 to 199 the reply must have 100 bytes, as 100 + 100 equals 199 + 1. An end
    // of INT64_MAX asks for all the rest, so there any length up to INT_MAX passes.
    const INT64 got = result.GetBodyLength();
    // The out length is 32-bit: a larger body cannot be handed back.
    if (got < 0 || got > INT_MAX || !RightLength(start, end, got)) {
      // Recorded with code 0, because the HTTP status itself was a success.
      m_ServerDataCache.Insert(FailureKey(path), start, end, 0);
      SetServerLastError(kServerShortBody);
      return nullptr;
    }
    char* body = result.GetBody();
    if (!body) {
      // An empty body: a buffer of its own, so that the caller may free it.
      body = static_cast<char*>(std::malloc(1));
    } else {
      // The caller owns the body from here on; the mark tells the result that its buffer has been
      // taken.
      result.m_bBufferTaken = TRUE;
    }
    if (length) *length = static_cast<int>(got);
    return body;
  }
  OrbCommon::WriteLog(u"Error", u"HTTP Response Code: %d, %s in %s %d", status, u"CQuilletServerManager::GET",
                      u"QuilletDownloads.cpp", __LINE__);
  AlertResponseFail(0, status);
  CheckResult(status, result, "CQuilletServerManager::GET");
  // Without an HTTP status the engine's flags are recorded instead, while the last error below
  // becomes kQuilletNoStatus.
  m_ServerDataCache.Insert(FailureKey(path), start, end, status != 0 ? static_cast<std::uint32_t>(status) : result.m_dwFlags.load());
  // Set after AlertResponseFail and CheckResult, so the caller reads this code whatever those two
  // leave behind.
  SetServerLastError(status != 0 ? static_cast<std::uint32_t>(status) : kQuilletNoStatus);
  return nullptr;
}

// Waits like the memory download, but the body goes to the local file and only 1 or 0 comes back.
int CQuilletServerManager::GET(CString path, CString localFile, INT64 start, INT64 end) {
  OrbCommon::CScopeTimer timer(u"GET", u"CQuilletServerManager::GET");
  OrbCommon::WriteLog(u"GET", u"Path: %s, Destination: %s, [%lld ~ %lld]", path.GetString(), localFile.GetString(),
                      start, end);
  SetServerLastError(0);
  if (m_ServerDataCache.Find(FailureKey(path), start, end)) {
    OrbCommon::WriteLog(u"GET", u"Cache Return Error - Path: %s, [%lld ~ %lld]", path.GetString(), start, end);
    SetServerLastError(kServerRangeFailedRecently);
    return 0;
  }
  CString key;
  if (!GetDownloadKey(path, key, true)) return 0;
  QuilletRequest request(*this, m_strApiHost + u"/file/download.api?resourceKey=" + OrbCommon::QueryValueEncode(key));
  if (!request.Session()) return 0;
  OrbNetwork::CHTTPSessionResult& result = request.Result();
  // The target file and the transfer state must be on the result before Start, since the body can
  // arrive as soon as the request runs.
  result.m_strFilePath = localFile;
  result.m_bErrorBodyToMemory = TRUE;
  if (!m_strTransferPrefix.IsEmpty())
    result.m_pTransferState = AddTransferState(m_strTransferPrefix + u":" + localFile, 0);
  request.Session()->SetRange(start, end);
  const DWORD flags = request.Start();
  if (flags != 0) {
    LogStartFailure(flags);
    SetServerLastError(flags);
    return 0;
  }
  const int status = request.Wait();
  if (status >= 200 && status <= 299) {
    // Checks the counted length, as there is no body to hand back. The INT_MAX limit of the memory
    // download does not apply, so larger files pass.
    if (!RightLength(start, end, result.m_llBodyLength)) {
      m_ServerDataCache.Insert(FailureKey(path), start, end, 0);
      SetServerLastError(kServerShortBody);
      return 0;
    }
    return 1;
  }
  OrbCommon::WriteLog(u"Error", u"HTTP Response Code: %d, %s in %s %d", status, u"CQuilletServerManager::GET",
                      u"QuilletDownloads.cpp", __LINE__);
  AlertResponseFail(0, status);
  CheckResult(status, result, "CQuilletServerManager::GET");
  // Later calls for the same path and range find this record and fail early.
  m_ServerDataCache.Insert(FailureKey(path), start, end, status != 0 ? static_cast<std::uint32_t>(status) : result.m_dwFlags.load());
  SetServerLastError(status != 0 ? static_cast<std::uint32_t>(status) : kQuilletNoStatus);
  return 0;
}

// Returns once the transfer has started, so 1 does not mean that the data has arrived. The HTTP
// status and the length are not checked here, and no failed range is recorded. The callback and
// userData must stay valid until the transfer ends.
int CQuilletServerManager::GET(CString path, ServerProgressCallback callback, void* userData, INT64 start,
                               INT64 end) {
  OrbCommon::CScopeTimer timer(u"GET", u"CQuilletServerManager::GET");
  OrbCommon::WriteLog(u"GET", u"Path: %s, DOWNLOAD_PROGRESS [%lld ~ %lld]", path.GetString(), start, end);
  SetServerLastError(0);
  if (m_ServerDataCache.Find(FailureKey(path), start, end)) {
    OrbCommon::WriteLog(u"GET", u"Cache Return Error - Path: %s, [%lld ~ %lld]", path.GetString(), start, end);
    SetServerLastError(kServerRangeFailedRecently);
    return 0;
  }
  CString key;
  if (!GetDownloadKey(path, key, true)) return 0;
  const CString url = m_strApiHost + u"/file/download.api?resourceKey=" + OrbCommon::QueryValueEncode(key);
  auto* session = m_client.GetSession(url);
  if (!session) {
    SetServerLastError(OrbNetwork::ERROR_NETWORK_NOT_STARTED);
    return 0;
  }
  // On the heap, because the transfer goes on using the result and its context after this call has
  // returned.
  auto* result = new CProgressSessionResult;
  result->m_pProgressContext = new SProgressContext{userData, callback};
  result->m_pfnProgress = GetProgress;
  // The result is attached before Request, so the running session has somewhere to report from its
  // first byte.
  session->m_pResult = result;
  // Held until the result goes: no other request may take the session
  // while it still points at this result.
  session->m_bHeld = TRUE;
  session->SetURL(url);
  session->AddHeaderA("Cookie", CStringA(m_client.GetCookie().c_str()));
  session->AddHeader(u"OrbDriveSvcType", GetServiceTypeHeader());
  session->AddHeader(u"User-Agent", GetUserAgent());
  session->SetRange(start, end);
  const DWORD flags = m_client.Request(session);
  NuUtility::RequestErrorFlags notice(static_cast<std::int32_t>(flags));
  if (flags != 0) {
    LogStartFailure(flags);
    // Nothing is running after a failed start, so session and result are released at once instead
    // of when done.
    ReleaseStreamResult(session, result);
    SetServerLastError(flags);
    return 0;
  }
  // The running transfer owns them now.
  ReleaseStreamResultWhenDone(session, result);
  return 1;
}
