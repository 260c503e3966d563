// The desktop clients signed in with the account, and signing others out.
#include <json/json.h>

#include "NuCommon/KelmoDriveServerMode.h"
#include "NuCommon/ApiPathTable.h"
#include "NuExplorer/DriveService/DriveRequest.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "OrbCommon/JsonUtil.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/ScopeTimer.h"
#include "Platform/Text/CodePage.h"

namespace {

// Set when the reply carries no "clients" member, which sets that case apart from an empty
// "clients" array, for which GetLoginUserList sets no error of its own.
constexpr std::uint32_t kNoClients = 100018;

CString Text(const Json::Value& object, const char* name) { return CString(GetJsonStringW(object, name).c_str()); }

}  // namespace

// A failure returns the same empty vector as an account without clients, so a caller has to read
// the last server error, cleared at the start, to tell them apart.
std::vector<LoginInformation> KelmoDriveServerManager::GetLoginUserList() {
  OrbCommon::CScopeTimer timer(u"LOGIN_METHOD", u"KelmoDriveServerManager::GetLoginUserList");
  SetServerLastError(0);
  std::vector<LoginInformation> clients;
  CString url;
  // The temporary host string lives until the end of this statement, long enough for Format to
  // read the pointer taken from it.
  url.Format(GetApiPathTemplate(ADDON_CLIENTS), (u"https://" + m_pServerMode->apiHost).GetString());
  DriveRequest request;
  if (!OpenRequest(request, url + u"?service=drive")) return clients;
  if (!request.Send()) return clients;
  OrbNetwork::CHTTPSessionResult& result = request.Result();
  if (!CheckNewApiResultPassed(result, "KelmoDriveServerManager::GetLoginUserList", __FILE__, __LINE__)) return clients;
  Json::Value reply;
  if (!CheckParseJsonPassed(result.GetBody(), static_cast<int>(result.GetBodyLength()), reply)) return clients;
  // find takes the begin and end of the name, hence the length 7, and gives null for a missing
  // member. It may only be asked of an object, so another kind of reply counts as having no list.
  const Json::Value* list = reply.isObject() ? reply.find("clients", "clients" + 7) : nullptr;
  if (!list) {
    SetServerLastError(kNoClients);
    return clients;
  }
  if (!list->isArray()) return clients;
  // The braces fill LoginInformation by position. All its fields are CString, so reordering them
  // there would swap values here without a compile error.
  for (const Json::Value& client : *list)
    clients.push_back({Text(client, "clientKey"), Text(client, "clientIp"), Text(client, "loggedInTime")});
  return clients;
}

// One key is enough, and with both given both go into the same body. With neither, it returns
// before the last server error is cleared, so an earlier error stays readable.
bool KelmoDriveServerManager::DoKickOutUser(CString clientKey, CString excludedClientKey) {
  OrbCommon::CScopeTimer timer(u"LOGIN_METHOD", u"KelmoDriveServerManager::DoKickOutUser");
  if (clientKey.IsEmpty() && excludedClientKey.IsEmpty()) {
    if (OrbCommon::g_logOutputFlags)
      OrbCommon::WriteLog(u"Error", u"Request body is empty, %s in %s %d", u"KelmoDriveServerManager::DoKickOutUser",
                          SourceFileName(__FILE__).GetString(), __LINE__);
    return false;
  }
  SetServerLastError(0);
  Json::Value body(Json::objectValue);
  // An empty key is left out rather than sent as an empty string: with only excludedClientKey "k1"
  // the body is {"excludedClientKey":"k1"}.
  if (!clientKey.IsEmpty()) body["clientKey"] = Platform::Utf16ToUtf8(clientKey.View());
  if (!excludedClientKey.IsEmpty()) body["excludedClientKey"] = Platform::Utf16ToUtf8(excludedClientKey.View());
  DriveRequest request;
  if (!OpenRequest(request, m_pServerMode->GetKickOutUrl())) return false;
  request.SetJsonBody(OrbCommon::JsonToString(body).GetString());
  if (!request.Send()) return false;
  return CheckNewApiResultPassed(request.Result(), "KelmoDriveServerManager::DoKickOutUser", __FILE__, __LINE__);
}
