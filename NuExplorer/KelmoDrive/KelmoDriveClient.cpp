/*
 * Keeps a session cookie and its region behind one lock and asks the authentication host to extend
 * the cookie's lifetime. RefreshCookie copies both texts, checks the region, builds the address
 * from it, sends the request through CreateSession and SendRequest, and blocks until the reply or
 * a time limit. The reply is then judged by its status and by two members of its JSON body. The
 * result object belongs to the call while the session only points to it, so the two must be
 * separated before the result is freed.
 */
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"

#include <json/json.h>

#include <cstdlib>
#include <memory>

#include "NuCommon/HostLabel.h"
#include "NuCommon/KelmoDriveServerMode.h"
#include "NuCommon/MainWindow.h"
#include "NuCommon/ApiPathTable.h"
#include "NuExplorer/Settings/SettingsFacade.h"
#include "OrbLog/OrbLog.h"
#include "OrbNetwork/HTTPSession.h"
#include "OrbNetwork/NetworkLibrary.h"
#include "OrbNetwork/NetworkManager.h"
#include "OrbNetwork/Proxy.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Window/MessageQueue.h"

namespace {

// How long a request that was asked to close may take to complete.
constexpr DWORD kCloseWaitMs = 30000;

// A missing member and one that is not a string both give an empty text, so a numeric 0 is not
// taken for "0". The value must be an object or null, which is why the caller checks isObject
// first.
std::string MemberText(const Json::Value& object, const char* name) {
  const Json::Value& member = object[name];
  return member.isString() ? member.asString() : std::string();
}

bool SystemProxyInUse() {
  if (!OrbNetwork::GetProxyInfo()) return false;
  SettingsFacade& global = OrbSettingsMgr::GetGlobalSettings();
  return global.manager && global.manager->m_nLoaded && global.manager->m_nUseSystemProxy;
}

// The refresh address for the region, from the path template and the
// authentication host of the server mode.
CString RefreshUrl(const CString& region) {
  CString hostPart = u"https://%s-" + CString(NuUtility::KelmoDriveServerMode::GetInstance().fullAuthHost);
  CString url;
  url.Format(GetApiPathTemplate(TOKEN_EXPIRE_TIME_REFRESH), hostPart.GetString());
  url = AppendServiceParam(url);
  CString filled;
  filled.Format(url, region.GetString());
  return filled;
}

}  // namespace

// The network manager is the process-wide instance; the client only points to it and never frees
// it.
CKelmoDriveClient::CKelmoDriveClient() : m_pNetworkManager(&OrbNetwork::CHTTPNetworkManager::GetInstance()) {}

std::string CKelmoDriveClient::GetCookie() const {
  std::lock_guard lock(m_lock);
  return m_strCookie;
}

void CKelmoDriveClient::SetCookie(std::string cookieUtf8) {
  std::lock_guard lock(m_lock);
  m_strCookie = std::move(cookieUtf8);
}

CString CKelmoDriveClient::GetRegion() const {
  std::lock_guard lock(m_lock);
  return m_strRegion;
}

void CKelmoDriveClient::SetRegion(CString region) {
  std::lock_guard lock(m_lock);
  m_strRegion = std::move(region);
}

void CKelmoDriveClient::Clear() {
  std::lock_guard lock(m_lock);
  m_strCookie.clear();
  m_strRegion.Empty();
}

OrbNetwork::CHTTPSession* CKelmoDriveClient::CreateSession(const CString& url) {
  // The cast is unchecked: this pool must hand out HTTP sessions. A null stays null.
  return static_cast<OrbNetwork::CHTTPSession*>(m_pNetworkManager->m_pool.GetAvailableSession(url));
}

DWORD CKelmoDriveClient::SendRequest(OrbNetwork::CSession* session) {
  const DWORD flags = m_pNetworkManager->m_manager.Request(session);
  if (flags == OrbNetwork::ERROR_NETWORK_PROXY_AUTH_FAIL && SystemProxyInUse())
    ::PostMessageW(NuUtility::GetMainWindow(), UM_PROXY_AUTH_FAILED, 0, 0);
  return flags;
}

// Blocks the calling thread, by default for up to 60 seconds for the reply and 30 more for the
// close. networkFailure is only ever set to true, so the caller must initialise it to false.
bool CKelmoDriveClient::RefreshCookie(bool* networkFailure) {
  OrbLogger log(u"Login");
  const CString region = GetRegion();
  // Working on copies keeps the lock free during the network wait, so other threads can still read
  // and write the texts.
  const std::string cookie = GetCookie();
  if (!NuUtility::IsHostLabel(region.View())) {
    // The region goes into the host name: anything but one label would
    // send the cookie to another host.
    if (networkFailure) *networkFailure = true;
    log.Error("Can not send refresh cookie request: the region is no host label ({} characters)",
              region.GetLength());
    return false;
  }

  const CString url = RefreshUrl(region);
  OrbNetwork::CHTTPSession* session = CreateSession(url);
  if (!session) {
    if (networkFailure) *networkFailure = true;
    log.Error("Can not send refresh cookie request, ret_code: {}, network alive: {}", 0,
              NetworkLibrary::IsNetworkAvailableCached());
    return false;
  }
  auto result = std::make_unique<OrbNetwork::CHTTPSessionResult>();
  session->m_pResult = result.get();
  session->SetURL(url);
  session->AddHeaderA("Cookie", CStringA(cookie.c_str()));

  const DWORD flags = SendRequest(session);
  if (flags != 0) {
    // The result is freed on return, so the session must forget it first.
    session->m_pResult = nullptr;
    if (networkFailure) *networkFailure = true;
    log.Error("Can not send refresh cookie request, ret_code: {}, network alive: {}", flags,
              NetworkLibrary::IsNetworkAvailableCached());
    return false;
  }

  if (WaitForSingleObject(result->m_hCompletionEvent, m_dwRefreshWaitMs) != WAIT_OBJECT_0) {
    session->RequestClose();
    if (WaitForSingleObject(result->m_hCompletionEvent, kCloseWaitMs) != WAIT_OBJECT_0) {
      // The engine still holds the result: it is left to it rather than freed under it.
      log.Error("Refresh cookie request did not close within {} ms", kCloseWaitMs);
      result.release();
    } else {
      // The request has completed, so the result can be detached here and freed normally on
      // return.
      session->m_pResult = nullptr;
    }
    if (networkFailure) *networkFailure = true;
    log.Error("Refresh cookie request got no reply within {} ms", m_dwRefreshWaitMs);
    return false;
  }
  session->m_pResult = nullptr;

  // The server has answered from here on: the failures below leave networkFailure untouched, even
  // for an empty body.
  const DWORD status = result->m_dwStatus;
  const char* body = result->GetBody();
  const INT64 length = result->GetBodyLength();
  if (!body || length < 1) {
    log.Error("Received invalid response");
    return false;
  }
  const std::string text(body, static_cast<std::size_t>(length));
  if (status < 200 || status > 299) {
    log.Error("Received bad status code: {}, response: {}", status, text);
    return false;
  }
  Json::Value json;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &json, &errors) || !json.isObject()) {
    log.Error("Parse json response failed, response: {}", text);
    return false;
  }
  // Only the string "00" counts as success; a missing code or a number fails.
  if (MemberText(json, "returnCode") != "00") {
    log.Error("Cookie is expired or an error happened while refresh cookie lifetime, response: {}", text);
    return false;
  }
  // strtoll gives 0 for a text without leading digits, so a missing, non-string or unreadable
  // value fails just like "0", while "3600" passes.
  if (std::strtoll(MemberText(json, "remainTime").c_str(), nullptr, 10) == 0) {
    log.Error("Parse remainTime failed, response: {}", text);
    return false;
  }
  return true;
}
