// Downloads and uploads started through a handle: the caller waits on it,
// reads the reply and releases it.
#include <ctime>

#include "NuCommon/DriveKind.h"
#include "NuCommon/FileReadable.h"
#include "NuCommon/LocalizedRootNames.h"
#include "NuExplorer/QUILLET/QuilletServerManager.h"
#include "NuExplorer/ServerManager/AsyncTransfer.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "NuExplorer/ServerManager/TransferStateRegistry.h"
#include "OrbCommon/FileUtil.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/PathUtil.h"
#include "OrbCommon/ScopeTimer.h"
#include "OrbCommon/UrlText.h"
#include "OrbNetwork/HTTPSession.h"
#include "OrbNetwork/NetworkFlags.h"
#include "Platform/Win32/Tick.h"

// Builds the handle shared by AsyncGET and AsyncPUT but does not start it; StartHandle does that.
// On null the last error is set and nothing has been allocated. The session writes into the result
// inside the handle, so the handle must outlive the transfer.
SAsyncTransfer* CQuilletServerManager::OpenHandle(const CString& url, const CString& localFile, INT64 total) {
  OrbNetwork::CHTTPSession* session = m_client.GetSession(url);
  if (!session) {
    SetServerLastError(OrbNetwork::ERROR_NETWORK_NOT_STARTED);
    return nullptr;
  }
  auto* handle = new SAsyncTransfer;
  handle->session = session;
  // Held, so that the pool gives the session to no other request while it points at this handle's
  // result.
  session->m_bHeld = TRUE;
  session->m_pResult = &handle->result;
  // The state is registered under prefix, colon and local file, so prefix "ab" and "C:\x.txt" give
  // "ab:C:\x.txt". With an empty prefix no state is registered. AsyncPUT passes the file size as
  // total, AsyncGET passes 0.
  if (!m_strTransferPrefix.IsEmpty())
    handle->result.m_pTransferState = AddTransferState(m_strTransferPrefix + u":" + localFile, total);
  session->SetURL(url);
  session->AddHeaderA("Cookie", CStringA(m_client.GetCookie().c_str()));
  session->AddHeader(u"OrbDriveSvcType", GetServiceTypeHeader());
  session->AddHeader(u"User-Agent", GetUserAgent());
  return handle;
}

// Takes over the handle: it comes back running, or it is released here and the caller gets null.
SAsyncTransfer* CQuilletServerManager::StartHandle(SAsyncTransfer* handle) {
  const DWORD flags = m_client.Request(handle->session);
  if (flags == 0) return handle;
  // Posts the network-error notice for 0x8 and 0x20 while the network is up.
  NuUtility::RequestErrorFlags notice(static_cast<std::int32_t>(flags));
  // A failed connection while the network is down is expected, so it is logged as a warning only.
  const bool quiet = flags == OrbNetwork::ERROR_NETWORK_CONNECT && !NuUtility::NetworkAvailable();
  OrbCommon::WriteLog(quiet ? u"Warn" : u"Error", u"NetworkManager Request Error: %d", static_cast<int>(flags));
  // Never started: the session goes back to the pool free.
  ReleaseAsyncTransfer(handle);
  // Set after the release, so that the caller reads the engine's flags whatever the release does.
  SetServerLastError(flags);
  return nullptr;
}

SAsyncTransfer* CQuilletServerManager::AsyncGET(CString path, CString localFile, INT64 start, INT64 end) {
  OrbCommon::CScopeTimer timer(u"GET", u"CQuilletServerManager::AsyncGET");
  OrbCommon::WriteLog(u"GET", u"Path: %s, Destination: %s, [%lld ~ %lld]", path.GetString(), localFile.GetString(),
                      start, end);
  SetServerLastError(0);
  GetRootFolderKind(path);
  // A range recorded as failed is refused before any key lookup or request.
  if (m_ServerDataCache.Find(FailureKey(path), start, end)) {
    OrbCommon::WriteLog(u"GET", u"Cache Return Error - Path: %s, [%lld ~ %lld]", path.GetString(), start, end);
    SetServerLastError(kServerRangeFailedRecently);
    return nullptr;
  }
  CString key;
  if (!GetDownloadKey(path, key, true)) return nullptr;
  SAsyncTransfer* handle =
      OpenHandle(m_strApiHost + u"/file/download.api?resourceKey=" + OrbCommon::QueryValueEncode(key), localFile, 0);
  if (!handle) return nullptr;
  handle->result.m_strFilePath = localFile;
  static_cast<OrbNetwork::CHTTPSession*>(handle->session)->SetRange(start, end);
  return StartHandle(handle);
}

SAsyncTransfer* CQuilletServerManager::AsyncPUT(CString path, CString localFile, CAsyncPUTParameter* parameter) {
  OrbCommon::CScopeTimer timer(u"PUT", u"CQuilletServerManager::AsyncPUT");
  OrbCommon::WriteLog(u"PUT", u"[Call Before] Path: %s, FilePath: %s, Tick: %d", path.GetString(),
                      localFile.GetString(), static_cast<int>(GetTickCount()));
  SetServerLastError(0);
  if (!NuUtility::IsFileReadable(localFile)) {
    // This early exit has to release the parameter itself; on the other path it goes to UploadUrl
    // and is not touched here again.
    ReleaseAPIParameter(parameter);
    OrbCommon::WriteLog(u"Error", u"%s cannot be transferred.", localFile.GetString());
    SetServerLastError(kServerLocalFileUnreadable);
    return nullptr;
  }
  const INT64 size = OrbCommon::GetFileSize(localFile);
  std::uint64_t written = ::GetFileTimeByKind(localFile, 2);
  // With no file time the current time stands in, turned from Unix seconds into 100-nanosecond
  // units since 1601: second 0 becomes 116444736000000000 and each further second adds 10000000.
  if (written == 0) written = static_cast<std::uint64_t>(std::time(nullptr)) * 10000000ULL + 116444736000000000ULL;
  CString url;
  if (!UploadUrl(path, size, written, parameter, url)) return nullptr;
  SAsyncTransfer* handle = OpenHandle(url, localFile, size);
  if (!handle) return nullptr;
  static_cast<OrbNetwork::CHTTPSession*>(handle->session)->SetPutFile(localFile);
  return StartHandle(handle);
}
