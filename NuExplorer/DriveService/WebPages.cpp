// Web pages of the drive opened in the default browser with the client's
// session: a one-time login transfer code from the authentication service,
// and the transfer address that redirects to the wanted page.
#include <json/json.h>

#include "NuCommon/DefaultBrowser.h"
#include "NuCommon/KelmoDriveServerMode.h"
#include "NuCommon/ApiPathTable.h"
#include "NuExplorer/DriveService/DriveRequest.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "OrbCommon/JsonUtil.h"
#include "OrbCommon/UrlText.h"
#include "OrbLog/OrbLog.h"
#include "OrbNetwork/HTTPSession.h"
#include "Platform/Shell/ShellExecute.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "security/Base64.h"

namespace {

std::string Utf8(const CString& text) { return Platform::Utf16ToUtf8(text.View()); }

// Starts the browser with the address as its one argument; 0 or the
// system's error.
DWORD StartBrowser(const CString& browser, const CString& address) {
  std::string program;
  // An unknown default browser is reported as a missing file, before any path conversion.
  if (browser.IsEmpty()) return ERROR_FILE_NOT_FOUND;
  if (const DWORD error = Platform::ToNativePath(browser.View(), program)) return error;
  // Callers read 0 as success, so a failed start with no system error set is turned into
  // ERROR_GEN_FAILURE.
  if (!Platform::SpawnDetached({program, Utf8(address)})) return GetLastError() ? GetLastError() : ERROR_GEN_FAILURE;
  return 0;
}

}  // namespace

// Asks the region's authentication host for a code and returns it, or an empty string for any
// failure along the way: no host, a request that can't be opened or sent, a rejected status, a
// body that isn't JSON, or a reply that doesn't report success.
CString KelmoDriveServerManager::GetLoginTransferCode() {
  // Clears what an earlier call left behind, so an error found afterwards belongs to this one.
  SetServerLastError(0);
  const CString host = RegionAuthHost();
  if (host.IsEmpty()) return CString();
  CString url;
  url.Format(GetApiPathTemplate(LOGIN_TRANSFER_GET_CODE), (u"https://" + host).GetString());
  DriveRequest request;
  if (!OpenRequest(request, url + u"?service=drive")) return CString();
  if (!request.Send()) return CString();
  OrbNetwork::CHTTPSessionResult& result = request.Result();
  if (!CheckNewApiResultPassed(result, "KelmoDriveServerManager::GetLoginTransferCode", __FILE__, __LINE__))
    return CString();
  Json::Value reply;
  if (!CheckParseJsonPassed(result.GetBody(), static_cast<int>(result.GetBodyLength()), reply)) return CString();
  const CString code(GetJsonStringW(reply, "data").c_str());
  // All three conditions must hold. "SUCCESS" with a return code of "01", or with an empty code,
  // counts as a failure.
  if (GetJsonString(reply, "returnMessage") == "SUCCESS" && GetJsonString(reply, "returnCode") == "00" &&
      !code.IsEmpty())
    return code;
  // The reply may hold a code: it is left out of the line.
  Json::Value shown = reply;
  // The replacement is made in a copy. The object test comes first because isMember may not be
  // asked of an array or a plain value.
  if (shown.isObject() && shown.isMember("data")) shown["data"] = "<removed>";
  OrbLogger(u"KelmoDriveServerManager").Error("Receive invalid response from server: {}", std::string(OrbCommon::JsonToString(shown).GetString()));
  return CString();
}

// Fetches a new code, wraps the target into the transfer address and starts the browser on it.
// True means only that the browser process was started; whether the page loaded is not known here.
bool KelmoDriveServerManager::OpenWebPageWithCookie(CString target,
                                                    const std::vector<std::pair<CString, CString>>& /*parameters*/) {
  const CString code = GetLoginTransferCode();
  if (code.IsEmpty()) {
    OrbLogger(u"KelmoDriveServerManager").Error("Login transfer code is empty");
    return false;
  }
  const std::string target8 = Utf8(target);
  // The target travels as Base64 of its UTF-8 bytes. Base64 can contain "+", "/" and "=", which
  // have meanings in a query, so the text is URL-encoded as well: "a?" becomes "YT8=" and then
  // "YT8%3D".
  const CStringA encoded = OrbCommon::Base64Encode(target8.data(), static_cast<int>(target8.size()));
  const CString redirect = OrbCommon::UrlEncode(CString(Platform::Utf8ToUtf16(encoded.GetString()).c_str()));
  CString transfer;
  transfer.Format(GetApiPathTemplate(LOGIN_WEB_TRANSFER_BY_CODE), (u"https://" + RegionAuthHost()).GetString());
  CString query;
  query.Format(u"?code=%s&redirectUrl=%s", code.GetString(), redirect.GetString());
  // The client mode is added last, once the address has its query.
  const CString address = AddClientModeParameter(transfer + query, m_nClientMode);

  const CString browser = NuUtility::GetDefaultBrowserPath();
  if (const DWORD error = StartBrowser(browser, address)) {
    // The one-time code is a login secret: the logged address goes without it.
    CString shown;
    shown.Format(u"?code=<removed>&redirectUrl=%s", redirect.GetString());
    OrbLogger(u"CommandExecute")
        .Error("Open {}, parameter: {} failed with error: {}", Utf8(browser),
               Utf8(AddClientModeParameter(transfer + shown, m_nClientMode)), error);
    return false;
  }
  return true;
}

// Shared by the page openers below that take a single path; they differ only in the command. The
// path is resolved to an id and a resource location, and the server mode turns these into the
// landing URL.
bool KelmoDriveServerManager::OpenLandingPage(CString path, const char16_t* command) {
  // Keys go into the query encoded: a "+" or "/" of an id stays part of it.
  const CString id = OrbCommon::UrlEncode(PathToID(path, nullptr, nullptr, 0));
  const NuUtility::LandingRequest page(command, id, ResourceLocationFor(path));
  return OpenWebPageWithCookie(m_pServerMode->GetLandingUrl(page), {});
}

bool KelmoDriveServerManager::OpenFilePage(CString fileId) {
  // The lookup needs the id as it is; only the copy that goes into the URL is encoded.
  const std::int32_t location = GetResourceLocationByFileId(fileId);
  const NuUtility::LandingRequest page(u"openPage", OrbCommon::UrlEncode(fileId), location);
  return OpenWebPageWithCookie(m_pServerMode->GetLandingUrl(page), {});
}

bool KelmoDriveServerManager::OpenMemberSharePage(CString path) { return OpenLandingPage(path, u"memberShare"); }
bool KelmoDriveServerManager::OpenLinkSharePage(CString path) { return OpenLandingPage(path, u"linkShare"); }
bool KelmoDriveServerManager::OpenFileRequestPage(CString path) { return OpenLandingPage(path, u"fileRequest"); }
bool KelmoDriveServerManager::OpenLinkHistoryPage(CString path) { return OpenLandingPage(path, u"linkHistory"); }
bool KelmoDriveServerManager::OpenViewerPage(CString path) { return OpenLandingPage(path, u"viewer"); }
bool KelmoDriveServerManager::OpenPermissionPage(CString path) { return OpenLandingPage(path, u"permission"); }

bool KelmoDriveServerManager::OpenSendMailPage(CString kind, const std::vector<CString>& paths) {
  // Any kind other than "MAIL" is refused before an id is looked up or a code is requested.
  if (kind != u"MAIL") return false;
  std::vector<CString> ids;
  for (const CString& path : paths) {
    const CString id = PathToID(path, nullptr, nullptr, 0);
    // Paths without an id are left out silently, and the others keep their order in the URL.
    if (!id.IsEmpty()) ids.push_back(OrbCommon::UrlEncode(id));
  }
  return OpenWebPageWithCookie(m_pServerMode->GetPassToMailUrl(ids), {});
}

// Opens one page for several files, with their ids in the order of the paths. A path that has no
// id is logged and skipped, so one unknown file doesn't stop the rest.
bool KelmoDriveServerManager::OpenFileLockInformation(const std::vector<CString>& paths) {
  std::vector<CString> ids;
  for (const CString& path : paths) {
    const CString id = PathToID(path, nullptr, nullptr, 0);
    if (id.IsEmpty()) {
      OrbLogger(u"Server").Warn("ID of {} is empty", Utf8(path));
      continue;
    }
    ids.push_back(OrbCommon::UrlEncode(id));
  }
  // The list is moved into the page, so ids must not be used after this line. The location is
  // passed as 0, not looked up per path.
  const NuUtility::LandingRequest page(u"fileLock", std::move(ids), 0, nullptr);
  return OpenWebPageWithCookie(m_pServerMode->GetLandingUrl(page), {});
}
