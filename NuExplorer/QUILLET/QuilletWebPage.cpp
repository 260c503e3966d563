// Web pages of the service opened in the default browser, signed in
// through an auth key of the identity provider.
#include <json/json.h>

#include <string>

#include "NuCommon/DefaultBrowser.h"
#include "NuCommon/ServerModeInfo.h"
#include "NuExplorer/QUILLET/QuilletRequest.h"
#include "NuExplorer/QUILLET/QuilletServerManager.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "OrbCommon/CStringUtil.h"
#include "OrbCommon/UrlText.h"
#include "OrbLog/OrbLog.h"
#include "OrbNetwork/HTTPSession.h"
#include "Platform/Shell/ShellExecute.h"
#include "Platform/Shell/ShellExecuteEx.h"
#include "Platform/Win32/Error.h"

namespace {
// The escaped auth key goes between this path and kLoginTail.
constexpr char16_t kLoginPath[] = u"/user2/appauth/loginByAuthKey.zotl?key=";
constexpr char16_t kLoginTail[] = u"&reuse=false";

// Adds https to a configured host unless it already starts with http.
CString IdentityHost() {
  CString host = CServerModeInfo::GetInstance().provider->identityHost;
  if (host.Left(4) != u"http") host = u"https://" + host;
  return host;
}
}  // namespace

// Asks the identity provider for an auth key tied to the target page, then starts the default
// browser on the login address carrying that key. True means the browser was started, not that the
// page loaded or the sign-in worked.
bool CQuilletServerManager::OpenWebPageWithCookie(CString page, std::vector<std::pair<CString, CString>> parameters) {
  SetServerLastError(0);
  CString query;
  // Only the values are encoded; names go in as given. Parameters a=1 and b=2 give "a=1&b=2&", and
  // the trim below removes the last ampersand.
  for (const auto& [name, value] : parameters) query += name + u"=" + OrbCommon::FormUrlEncode(value) + u"&";
  query.TrimRight(u'&');
  CString target = page + u"?" + query;
  // Without parameters the address would end in a bare question mark.
  target.TrimRight(u'?');

  const CString identity = IdentityHost();
  // The target is encoded as a whole, or its own ? and & would be read as parts of this address.
  QuilletRequest request(*this, identity + u"/v1/appauth/authkey?targetUrl=" + OrbCommon::FormUrlEncode(target));
  if (!request.Session()) return false;
  // The body lives until the request has ended.
  const CStringA body = OrbCommon::WideToUtf8(query);
  request.Session()->AddHeader(u"Content-Type", u"application/x-www-form-urlencoded");
  request.Session()->SetPostBody(body.GetString(), body.GetLength());
  if (!Exchange(request, "CQuilletServerManager::OpenWebPageWithCookie")) return false;
  Json::Value reply;
  if (!ParseReply(request, reply)) return false;
  const Json::Value& key = reply["authkey"];
  // The key sits at the top level of the reply, and a missing or empty one is reported like a
  // reply that could not be parsed.
  if (!key.isString() || key.asString().empty()) {
    OrbLogger(u"CQuilletServerManager").Error("The auth-key reply has no authkey text");
    SetServerLastError(kServerReplyNotJson);
    return false;
  }
  SetServerLastError(0);

  // The key is escaped: the provider's text cannot change the address.
  const CString login = identity + kLoginPath + OrbCommon::QueryValueEncode(OrbCommon::Utf8ToWide(CStringA(key.asCString()))) +
                        kLoginTail;
  const CString browser = NuUtility::GetDefaultBrowserPath();
  SHELLEXECUTEINFOW info{};
  // ShellExecuteExW needs the structure's size; the braces above zero the fields not set here.
  info.cbSize = sizeof(info);
  info.lpVerb = u"open";
  // The browser is the program to start and the address its argument. The structure only points
  // into both strings, so they have to live until the call returns.
  info.lpFile = browser.GetString();
  info.lpParameters = login.GetString();
  info.nShow = SW_SHOWNORMAL;
  if (!browser.IsEmpty() && ShellExecuteExW(&info)) return true;
  // Read at once, before the logging below can overwrite it.
  const DWORD error = GetLastError();
  // The address is logged without the auth key, because that key signs the user in.
  OrbLogger(u"CommandExecute")
      .Error("Open {}, parameter: {} failed with error: {}", std::string(OrbCommon::WideToUtf8(browser).GetString()),
             std::string(OrbCommon::WideToUtf8(identity + kLoginPath + kLoginTail).GetString()), error);
  return false;
}
