/*
 * Sends an account's requests through the process-wide network manager and keeps its session
 * cookie fresh. Two cookie texts are held: the record's own and the one sent in the header, which
 * may also carry the browser identifier. GetCookie checks the age of the header text and, when it
 * is too old, runs RefreshSession, which puts the reply's cookies into both texts. One mutex
 * guards the texts, while atomics hold the stamp and the refresh state, so the network request
 * runs without the mutex.
 */
#include "NuExplorer/QUILLET/QuilletClient.h"

#include <json/json.h>

#include "NuCommon/ProductFolders.h"
#include "NuCommon/ServerModeInfo.h"
#include "NuExplorer/QUILLET/QuilletRequest.h"
#include "NuExplorer/QUILLET/QuilletSetCookie.h"
#include "OrbCommon/CStringUtil.h"
#include "OrbCommon/JsonUtil.h"
#include "OrbLog/OrbLog.h"
#include "OrbNetwork/HTTPSession.h"
#include "OrbNetwork/NetworkLibrary.h"
#include "OrbNetwork/NetworkManager.h"
#include "Platform/Win32/Tick.h"

CString GetQuilletUserAgent() { return u"QUILLET-Windows/" + NuUtility::GetInstalledVersion(); }

// The header cookie is made from the member, not from the parameter, which has been moved from by
// then. This relies on m_strCookieText being declared before m_strHeaderCookie.
CQuilletClient::CQuilletClient(CString cookieText)
    : m_pNetworkManager(&OrbNetwork::CHTTPNetworkManager::GetInstance()),
      m_strCookieText(std::move(cookieText)),
      m_strHeaderCookie(OrbCommon::WideToUtf8(m_strCookieText).GetString()),
      m_qwCookieTick(GetTickCount64()) {}

// Takes the source's lock, so both texts and the stamp belong together. The refresh flag and the
// time of the last try are not copied: the copy starts with no refresh behind it.
CQuilletClient::CQuilletClient(const CQuilletClient& other) : m_pNetworkManager(other.m_pNetworkManager) {
  std::lock_guard lock(other.m_lock);
  m_strCookieText = other.m_strCookieText;
  m_strHeaderCookie = other.m_strHeaderCookie;
  m_qwCookieTick = other.m_qwCookieTick.load();
}

CQuilletClient::~CQuilletClient() = default;

OrbNetwork::CHTTPSession* CQuilletClient::GetSession(const CString& url) {
  return static_cast<OrbNetwork::CHTTPSession*>(m_pNetworkManager->m_pool.GetAvailableSession(url));
}

DWORD CQuilletClient::Request(OrbNetwork::CSession* session) { return m_pNetworkManager->m_manager.Request(session); }

std::string CQuilletClient::GetCookie() {
  const ULONGLONG now = GetTickCount64();
  const ULONGLONG tried = m_qwRefreshTried.load();
  // A cookie stamped at tick 1000000 is due from tick 15400000 on. A tried time of 0 means no
  // failed refresh is being waited out.
  if (now - m_qwCookieTick.load() >= kCookieMaxAgeMs && (tried == 0 || now - tried >= kRefreshRetryMs) &&
      !m_bRefreshing.load()) {
    // Only one caller refreshes; the others send the cookie they have.
    m_qwRefreshTried = now;
    // Success clears the time of the try; after a failure it stays and starts the one-minute wait.
    if (RefreshSession() == kRefreshed) m_qwRefreshTried = 0;
  }
  std::lock_guard lock(m_lock);
  return m_strHeaderCookie;
}

int CQuilletClient::RefreshSession() {
  // The exchange lets one caller in. The others leave before Done exists, so they cannot clear the
  // flag of the refresh that is running.
  if (m_bRefreshing.exchange(true)) return kRefreshFailed;
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag = false; }
  } done{m_bRefreshing};
  (void)NetworkLibrary::IsNetworkAvailableCached();
  std::string cookie;
  {
    // The lock is held for the copy only, so other threads can read the cookie during the request.
    std::lock_guard lock(m_lock);
    cookie = m_strHeaderCookie;
  }
  const CString url = u"https://" + CServerModeInfo::GetInstance().provider->webHost + u"/service/user/get";
  QuilletRequest request(*this, url);
  if (!request.Session()) return kRefreshFailed;
  request.Session()->AddHeaderA("Cookie", CStringA(cookie.c_str()));
  request.Session()->AddHeader(u"User-Agent", GetQuilletUserAgent());
  if (request.Start() != 0) return kRefreshFailed;
  const int status = request.Wait();
  if (status == 401 || status == 403) return kRefreshRefused;
  if (status < 200 || status > 299) return kRefreshFailed;
  OrbNetwork::CHTTPSessionResult& result = request.Result();
  const char* body = result.GetBody();
  const INT64 length = result.GetBodyLength();
  Json::Value reply;
  CStringA errors;
  // ParseJson takes an int length, so the upper bound must be tested before the cast.
  if (!body || length <= 0 || length > INT32_MAX ||
      !OrbCommon::ParseJson(body, static_cast<int>(length), &reply, &errors) || !reply.isObject())
    return kRefreshFailed;
  const Json::Value& code = reply["code"];
  // A missing code, 0 or "0" counts as success; a code of 7 fails even with HTTP status 200.
  const bool ok = code.isNull() || (code.isInt() && code.asInt() == 0) ||
                  (code.isString() && OrbCommon::StringToInt(OrbCommon::Utf8ToWide(code.asCString())) == 0);
  if (!ok) return kRefreshFailed;
  // Held until the return, so that readers see both texts with all the pairs of the reply
  // replaced.
  std::lock_guard lock(m_lock);
  for (const std::string& pair : QuilletCookies::SetCookiePairs(result.m_strHeaders)) {
    // The browser identifier is the account's to keep, not the session's.
    if (pair.rfind("QVB=", 0) == 0 || pair.find('=') == std::string::npos) continue;
    // Each text is edited on its own, because SetCookie and PrependCookie change only the header
    // cookie and the two can differ.
    m_strHeaderCookie = QuilletCookies::ReplacePair(m_strHeaderCookie, pair);
    m_strCookieText = OrbCommon::Utf8ToWide(
        CStringA(QuilletCookies::ReplacePair(OrbCommon::WideToUtf8(m_strCookieText).GetString(), pair).c_str()));
  }
  // Stamped even when the reply sets no cookie: the service accepted the old one, so its age
  // starts again.
  m_qwCookieTick = GetTickCount64();
  return kRefreshed;
}

void CQuilletClient::SetCookie(std::string cookie) {
  std::lock_guard lock(m_lock);
  m_strHeaderCookie = std::move(cookie);
  m_qwCookieTick = GetTickCount64();
}

// "QVB=x" before "A=1" gives "QVB=x;A=1". The record's text is left alone, and a pair already in
// the header is not looked for, so the caller must check that first.
void CQuilletClient::PrependCookie(const std::string& pair) {
  std::lock_guard lock(m_lock);
  m_strHeaderCookie = pair + ";" + m_strHeaderCookie;
  m_qwCookieTick = GetTickCount64();
}

CString CQuilletClient::GetCookieText() const {
  std::lock_guard lock(m_lock);
  return m_strCookieText;
}
