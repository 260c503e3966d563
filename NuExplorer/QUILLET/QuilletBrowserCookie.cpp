// The browser-identifier cookie "QVB=": kept in the global settings,
// fetched once from the log collection endpoint, and put in front of the
// session cookie the client sends.
#include "NuCommon/HostTable.h"
#include "NuExplorer/QUILLET/QuilletAccount.h"
#include "NuExplorer/QUILLET/QuilletAccountStatus.h"
#include "NuExplorer/QUILLET/QuilletRequest.h"
#include "NuExplorer/QUILLET/QuilletSetCookie.h"
#include "NuExplorer/Settings/SettingsFacade.h"
#include "OrbCommon/CStringUtil.h"
#include "OrbCommon/LockObject.h"
#include "OrbLog/OrbLog.h"
#include "OrbNetwork/HTTPSession.h"

namespace {

constexpr char16_t kSection[] = u"General";
constexpr char16_t kKey[] = u"QvbCookie";
constexpr char16_t kPrefix[] = u"QVB=";
constexpr char16_t kBrowserAgent[] =
    u"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/125.0.0.0 "
    u"Safari/537.36 Edg/125.0.0.0 QUILLET-PC";

// Empty when there is no settings manager or nothing is stored, so callers need only test for an
// empty text. The store lock covers the read.
CString StoredCookie() {
  auto* settings = OrbSettingsMgr::GetGlobalSettings().manager.get();
  if (!settings) return CString();
  OrbCommon::CLockGuard guard(&settings->StoreLock());
  return settings->GetString(kSection, kKey, CString());
}

// Setting and saving happen under one hold of the store lock, so no other holder of it can change
// the value between the two. Without a settings manager the cookie is dropped silently.
void StoreCookie(const CString& cookie) {
  auto* settings = OrbSettingsMgr::GetGlobalSettings().manager.get();
  if (!settings) return;
  OrbCommon::CLockGuard guard(&settings->StoreLock());
  settings->SetString(kSection, kKey, cookie);
  settings->Save();
}

CString LogCollectionBase() {
  CString host = NuUtility::GetHost(u"QUILLET_LOG_COLLECTION");
  if (host.Left(4) != u"http") host = u"https://" + host;
  return host;
}

// The "QVB=…" pair of a cookie text, up to its ";" or the end.
CString QvbPair(const CString& cookies) {
  // In "A=1;QVB=xy;B=2" the pair starts at 4 and the next ";" is at 10, so six characters,
  // "QVB=xy", are returned.
  const int at = cookies.Find(kPrefix);
  if (at < 0) return CString();
  const int end = cookies.Find(u';', at);
  return end < 0 ? cookies.Mid(at) : cookies.Mid(at, end - at);
}

}  // namespace

// Returns a stored cookie at once, so the endpoint is asked only while nothing is stored. A
// fetched cookie is stored before it is returned, and each failure returns an empty text with its
// status.
std::pair<CString, CQuilletAccount::AccountStatus> CQuilletAccount::BakeQvbCookie() const {
  const CString stored = StoredCookie();
  if (!stored.IsEmpty()) return {stored, Ok};
  // Through the process-wide pool without any cookie.
  CQuilletClient plain;
  QuilletRequest request(plain, LogCollectionBase() + u"/m");
  if (!request.Session()) return {CString(), NetworkError};
  request.Session()->AddHeader(u"User-Agent", kBrowserAgent);
  if (request.Start() != 0) return {CString(), NetworkError};
  const int status = request.Wait();
  if (status < 200 || status > 299) {
    OrbLogger(u"Login").Error("Could not get QVB Cookie(Status code: {})", status);
    return {CString(), StatusCodeError};
  }
  const CStringA& headers = request.Result().m_strHeaders;
  // The first pair that begins with "QVB=" wins; the other cookies of the reply are ignored.
  for (const std::string& pair : QuilletCookies::SetCookiePairs(headers)) {
    if (pair.size() < 4 || pair.rfind("QVB=", 0) != 0) continue;
    const CString cookie = OrbCommon::Utf8ToWide(CStringA(pair.c_str()));
    StoreCookie(cookie);
    return {cookie, Ok};
  }
  // The values set are the service's secrets: only their fields are shown.
  OrbLogger(u"Login").Error("Could not find QVB Cookie\n-= Response header =-\n{}",
                            std::string(QuilletCookies::MaskSetCookies(headers).GetString()));
  return {CString(), NetworkError};
}

// Tries three sources in turn: the identifier already in the header cookie, the stored one, then a
// fetched one. Only the last two are put in front of the client's cookie, since in the first case
// the header has it already. A missing client does not make the call fail; the settings are still
// brought up to date.
bool CQuilletAccount::UpdateQvbCookie(const std::string& headerCookie) {
  const std::shared_ptr<CQuilletClient> client = GetClient();
  if (headerCookie.find("QVB=") != std::string::npos) {
    const CString stored = StoredCookie();
    const CString wide = OrbCommon::Utf8ToWide(CStringA(headerCookie.c_str()));
    // The header's own identifier is kept, wherever it stands in the header.
    if (stored.IsEmpty() || wide.Find(stored) < 0) StoreCookie(QvbPair(wide));
    return true;
  }
  const CString stored = StoredCookie();
  // Five characters are the prefix and at least one character of value, as in "QVB=x".
  if (stored.GetLength() >= 5 && stored.Left(4) == kPrefix) {
    if (client) client->PrependCookie(OrbCommon::WideToAnsi(stored).GetString());
    return true;
  }
  const auto [baked, status] = BakeQvbCookie();
  if (status != Ok) {
    OrbLogger(u"Login").Error("QVB Cookie update failed: {}", status);
    return false;
  }
  if (client) client->PrependCookie(OrbCommon::WideToAnsi(baked).GetString());
  StoreCookie(baked);
  return true;
}
