// Uploads from memory, from a file and through a partial session, each the
// whole file into its parent folder.
#include <json/json.h>

#include <ctime>

#include "NuCommon/DriveKind.h"
#include "NuCommon/FileReadable.h"
#include "NuCommon/LocalizedRootNames.h"
#include "NuExplorer/QUILLET/QuilletRequest.h"
#include "NuExplorer/QUILLET/QuilletServerManager.h"
#include "NuExplorer/QUILLET/QuilletUploadSession.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "NuExplorer/ServerManager/TransferStateRegistry.h"
#include "OrbCommon/CStringUtil.h"
#include "OrbCommon/FileUtil.h"
#include "OrbCommon/IsoTime.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/PathText.h"
#include "OrbCommon/PathUtil.h"
#include "OrbCommon/ScopeTimer.h"
#include "OrbCommon/UrlText.h"
#include "OrbNetwork/HTTPSession.h"
#include "OrbNetwork/NetworkFlags.h"
#include "OrbNetwork/NetworkManager.h"
#include "Platform/Win32/Tick.h"

namespace {

constexpr std::int64_t kFileTimeOf1970 = 116444736000000000LL;

// The clock gives whole seconds: 1 second after 1970 becomes 10000000 + kFileTimeOf1970 =
// 116444736010000000.
std::uint64_t NowFileTime() {
  return static_cast<std::uint64_t>(std::time(nullptr)) * 10000000ULL + static_cast<std::uint64_t>(kFileTimeOf1970);
}

// Works on its own copy of the path, so the caller's slashes stay. "a/b.txt" gives "b.txt";
// without a separator ReverseFind returns -1, and Mid(0) gives the whole text.
CString NameOf(CString path) {
  path.Replace(u'/', u'\\');
  return path.Mid(path.ReverseFind(u'\\') + 1);
}

}  // namespace

// The common first half of the three kinds of upload: it runs CheckUpload, finds the parent
// folder's key and builds the upload address. On false, url is unchanged and the last error tells
// the reason. It releases the parameter, so callers must not use that afterwards.
bool CQuilletServerManager::UploadUrl(CString& path, INT64 size, std::uint64_t defaultFileTime,
                                      CPUTParameter* parameter, CString& url) {
  // Has to be read before ReleaseAPIParameter gives the parameter up.
  const std::int64_t given = parameter ? parameter->modifiedTime : 0;
  ReleaseAPIParameter(parameter);
  SetServerLastError(0);
  GetRootFolderKind(path);
  const CString parent = OrbCommon::GetParentPath(path, u"\\");
  const CString name = NameOf(path);
  // The parameter is already released, so null is passed on. CheckUpload sets the last error
  // itself, and it is left as it is for the caller.
  if (!CheckUpload(parent, name, size, nullptr)) {
    OrbCommon::WriteLog(u"Error", u"\tCheckUpload fails. Path: %s, %s in %s %d", path.GetString(),
                        u"CQuilletServerManager::PUT", u"QuilletUploads.cpp", __LINE__);
    return false;
  }
  const CString parentKey = PathToID(parent);
  if (parentKey.IsEmpty()) {
    OrbCommon::WriteLog(u"Error", u"ParentID is empty! ClientPath: %s, %s in %s %d", path.GetString(),
                        u"CQuilletServerManager::PUT", u"QuilletUploads.cpp", __LINE__);
    SetServerLastError(kServerNotAllowed);
    return false;
  }
  // A time given by the caller wins; 0 means none was given. The default is the local file's own
  // time for a file upload and the current time for the other two.
  const std::int64_t fileTime = given != 0 ? given : static_cast<std::int64_t>(defaultFileTime);
  // Turns 100-nanosecond steps into seconds since 1970: 600000000 steps past the epoch are 60
  // seconds, written as 09:01:00 in UTC+9.
  const CString modified =
      OrbCommon::UnixTimeToIsoString((fileTime - kFileTimeOf1970) / 10000000, OrbCommon::kIsoPlus09Colon);
  // isRetResourceKey=true asks for the new file's key, which SendUpload and
  // CQuilletUploadSession::Finish read from the reply.
  url = m_strApiHost + u"/file/upload.api?toParentKey=" + OrbCommon::QueryValueEncode(parentKey) + u"&resourceName=" +
        OrbCommon::UrlEncode(name) + u"&writeMode=overwrite&lastModified=" + OrbCommon::UrlEncode(modified) +
        u"&isRetResourceKey=true";
  return true;
}

// The common second half of both PUT methods. The request must already have its body set; the call
// returns 1 only after the service's reply was read and accepted.
int CQuilletServerManager::SendUpload(QuilletRequest& request, const CString& path) {
  // Set before sending, so a failed upload also leaves the quota stale.
  m_bQuotaStale = 1;
  // In flight until the reply has been read: a quota read meanwhile stays stale.
  ++m_nUploadsInFlight;
  // Lowers the count on every way out, early returns included. It is created right after the
  // increment, so the two stay paired.
  struct Landed {
    std::atomic<std::int32_t>& count;
    ~Landed() { --count; }
  } landed{m_nUploadsInFlight};
  if (!Exchange(request, "CQuilletServerManager::PUT")) return 0;
  Json::Value reply;
  if (!ParseReply(request, reply)) return 0;
  if (ReplyCode(reply, "CQuilletServerManager::PUT", true) != 0) return 0;
  OrbCommon::WriteLog(u"PUT", u"[Call After] Path: %s, Tick: %d", path.GetString(), static_cast<int>(GetTickCount()));
  const Json::Value& key = reply["result"]["resourceKey"];
  // Records the key under the path. A reply without a text key still counts as success.
  if (key.isString()) SetIDToPath(path, 0, OrbCommon::Utf8ToWide(CStringA(key.asCString())));
  return 1;
}

// Uploads a block of memory. The length serves both as the size CheckUpload asks about and as the
// size of the body.
int CQuilletServerManager::PUT(CString path, const char* data, int length, CPUTParameter* parameter) {
  OrbCommon::CScopeTimer timer(u"PUT", u"CQuilletServerManager::PUT");
  OrbCommon::WriteLog(u"PUT", u"[Call Before] Path: %s, Tick: %d", path.GetString(), static_cast<int>(GetTickCount()));
  CString url;
  if (!UploadUrl(path, length, NowFileTime(), parameter, url)) return 0;
  QuilletRequest request(*this, url);
  if (!request.Session()) return 0;
  request.Session()->AddHeader(u"Content-Type", u"application/octet-stream");
  request.Session()->SetPutBuffer(data, length);
  return SendUpload(request, path);
}

// Uploads a local file. Whether it can be read is tested first, before the service is asked.
int CQuilletServerManager::PUT(CString path, CString localFile, CPUTParameter* parameter) {
  OrbCommon::CScopeTimer timer(u"PUT", u"CQuilletServerManager::PUT");
  OrbCommon::WriteLog(u"PUT", u"[Call Before] Path: %s, FilePath: %s, Tick: %d", path.GetString(),
                      localFile.GetString(), static_cast<int>(GetTickCount()));
  if (!NuUtility::IsFileReadable(localFile)) {
    // This return comes before UploadUrl, which otherwise releases the parameter, so it has to be
    // done here.
    ReleaseAPIParameter(parameter);
    OrbCommon::WriteLog(u"Error", u"%s cannot be transferred.", localFile.GetString());
    SetServerLastError(kServerLocalFileUnreadable);
    return 0;
  }
  const INT64 size = OrbCommon::GetFileSize(localFile);
  std::uint64_t written = ::GetFileTimeByKind(localFile, 2);
  // A time of 0 would otherwise be sent as a date in 1601.
  if (written == 0) written = NowFileTime();
  CString url;
  if (!UploadUrl(path, size, written, parameter, url)) return 0;
  QuilletRequest request(*this, url);
  if (!request.Session()) return 0;
  // With a prefix set, the transfer state is registered as prefix, colon and local path, so the
  // same file under another prefix has its own entry.
  if (!m_strTransferPrefix.IsEmpty())
    request.Result().m_pTransferState = AddTransferState(m_strTransferPrefix + u":" + localFile, size);
  request.Session()->SetPutFile(localFile);
  return SendUpload(request, path);
}

// Starts an upload whose data follows later through the returned session, which the caller owns.
// On failure it returns null, with the reason in error and in the last error. The session keeps a
// plain pointer to this manager, so it must be gone before the manager is.
CPartialUploadSession* CQuilletServerManager::CreatePartialUploadSession(CString path, INT64 fileSize,
                                                                        std::int32_t* error, CPUTParameter* parameter) {
  // Stands in for a null error, so the code below can write through the pointer without testing
  // it.
  std::int32_t ignored = 0;
  if (!error) error = &ignored;
  *error = 0;
  OrbCommon::WriteLog(u"PUT", u"CreatePartialUploadSession Path: %s, Size: %I64d", path.GetString(),
                      static_cast<long long>(fileSize));
  CString url;
  if (!UploadUrl(path, fileSize, NowFileTime(), parameter, url)) {
    *error = static_cast<std::int32_t>(GetServerLastError());
    return nullptr;
  }
  // Held by unique_ptr so the early returns destroy it. It is not marked in flight yet, so its
  // destructor leaves the count alone.
  auto session = std::make_unique<CQuilletUploadSession>(path, &OrbNetwork::CHTTPNetworkManager::GetInstance().m_pool,
                                                         url, this);
  OrbNetwork::CHTTPSession* http = session->HttpSession();
  if (!http) {
    *error = static_cast<std::int32_t>(OrbNetwork::ERROR_NETWORK_NOT_STARTED);
    SetServerLastError(static_cast<std::uint32_t>(*error));
    return nullptr;
  }
  // This request goes straight to m_client instead of through a QuilletRequest, so the address,
  // cookie and headers are set by hand.
  http->SetURL(url);
  http->AddHeaderA("Cookie", CStringA(m_client.GetCookie().c_str()));
  http->AddHeader(u"OrbDriveSvcType", GetServiceTypeHeader());
  http->AddHeader(u"User-Agent", GetUserAgent());
  // Only the total length is given here, no data.
  http->SetPutBody(fileSize);
  m_bQuotaStale = 1;
  // Raised before the request starts, so a running upload is never missing from the count.
  ++m_nUploadsInFlight;
  const DWORD flags = m_client.Request(http);
  if (flags != 0) {
    // The session was not marked, so the count has to be lowered here.
    --m_nUploadsInFlight;
    // Posts the network-error notice for 0x8 and 0x20 while the network is up.
    NuUtility::RequestErrorFlags notice(static_cast<std::int32_t>(flags));
    // A failed connection while the network is down is expected and logged only as a warning.
    const bool quiet = flags == OrbNetwork::ERROR_NETWORK_CONNECT && !NuUtility::NetworkAvailable();
    OrbCommon::WriteLog(quiet ? u"Warn" : u"Error", u"NetworkManager Request Error: %d", static_cast<int>(flags));
    *error = static_cast<std::int32_t>(flags);
    SetServerLastError(flags);
    return nullptr;
  }
  // The session lowers the count when it finishes or goes away.
  session->MarkInFlight();
  // Ownership passes to the caller; from here the session's Finish or destructor lowers the count.
  return session.release();
}
