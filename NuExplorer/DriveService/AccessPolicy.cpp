// Whether the user may use the service from this computer (address
// restriction, the company's device list) and whether the private drive is
// switched on. Every failure answers as if nothing were restricted.
#include <json/json.h>

#include "NuCommon/KelmoDriveServerMode.h"
#include "NuCommon/ApiPathTable.h"
#include "NuExplorer/DriveService/DriveRequest.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/KelmoDrive/KelmoDriveDataProvider.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "NuExplorer/Sync/SyncErrorCode.h"
#include "OrbCommon/ScopeTimer.h"
#include "OrbLog/OrbLog.h"
#include "OrbNetwork/HTTPSession.h"
#include "Platform/Text/CodePage.h"

namespace {

constexpr std::int32_t kAddressRestricted = 4051;
constexpr std::uint32_t kEmptyReply = 99999;

// Gives null both for an absent member and for a value that is not an object, because jsoncpp's
// find accepts only objects and null. A member holding JSON null still comes back as a pointer, so
// callers test isNull themselves. The pointer leads into object and must not outlive it.
const Json::Value* Member(const Json::Value& object, const char* name) {
  return object.isObject() ? object.find(name, name + std::char_traits<char>::length(name)) : nullptr;
}

}  // namespace

// Reads the reply itself instead of using CheckNewApiResultPassed, so asking neither records nor
// clears a conditional access failure. The description is overwritten by any reply that parses,
// even when the result is false, so it has a meaning only together with true.
bool KelmoDriveServerManager::IsAddressRestricted(CString& description) {
  SetServerLastError(0);
  if (!m_pClient) {
    OrbLogger(u"API").Error("KelmoDrive client is empty");
    return false;
  }
  DriveRequest request;
  if (!OpenRequest(request, m_pServerMode->GetUserMeUrl(false))) return false;
  if (!request.Send()) return false;
  OrbNetwork::CHTTPSessionResult& result = request.Result();
  // The status is not judged: a refusal may come with any status.
  const DWORD status = result.Wait(static_cast<int>(INFINITE));
  const char* body = result.GetBody();
  const INT64 length = result.GetBodyLength();
  if (!body || length < 1) {
    SetServerLastError(kEmptyReply);
    OrbLogger(u"KelmoDriveServerManager").Error("Zephane API returns http status code: {}, response: empty", status);
    return false;
  }
  Json::Value reply;
  if (!CheckParseJsonPassed(body, static_cast<int>(length), reply)) return false;
  const std::string code = GetJsonString(reply, "code");
  description = CString(GetJsonStringW(reply, "description").c_str());
  // All three must hold: a code that maps to 4051 but comes without a description counts as not
  // restricted.
  return !code.empty() && !description.IsEmpty() && GetSyncErrorCode(code) == kAddressRestricted;
}

// Returns 1 for denied and 0 for everything else, failures included. userAddress is set from any
// reply that parses, whatever the verdict, and stays untouched when an earlier step gives up.
std::int32_t KelmoDriveServerManager::CheckDomainAclDenied(CString& userAddress) {
  SetServerLastError(0);
  if (!m_pClient) {
    OrbLogger(u"API").Error("KelmoDrive client is empty");
    return 0;
  }
  const CString host = RegionAuthHost();
  if (host.IsEmpty()) return 0;
  const CString mac(Platform::Utf8ToUtf16(KelmoDriveDataProvider::GetActiveMACAddress()).c_str());
  CString url;
  url.Format(GetApiPathTemplate(DOMAIN_ACL_USER_CHECK), (u"https://" + host).GetString(), mac.GetString());
  DriveRequest request;
  if (!OpenRequest(request, url, "GET")) return 0;
  if (!request.Send()) return 0;
  OrbNetwork::CHTTPSessionResult& result = request.Result();
  // The call name is more than log text: KeepsPolicyFailure compares it, so a success here leaves
  // a recorded address restriction standing. Change the name in both places or this check starts
  // clearing it.
  if (!CheckNewApiResultPassed(result, "KelmoDriveServerManager::CheckDomainAclDenied", __FILE__, __LINE__)) return 0;
  Json::Value reply;
  if (!CheckParseJsonPassed(result.GetBody(), static_cast<int>(result.GetBodyLength()), reply)) return 0;
  userAddress = CString(GetJsonStringW(reply, "userIp").c_str());
  // A check result of another type than a boolean says nothing: not denied.
  const Json::Value* passed = Member(reply, "checkResult");
  if (passed && !passed->isBool() && !passed->isNull()) return 0;
  // With domainAclYn "Y", a checkResult of false, null or absent gives 1 and true gives 0. Any
  // other domainAclYn gives 0.
  return GetJsonString(reply, "domainAclYn") == "Y" && !(passed && passed->asBool()) ? 1 : 0;
}

// False needs a reply that parsed and lacks the setting or switches it off. A failed request
// answers true, so a lost connection does not look like a drive taken away.
bool KelmoDriveServerManager::IsMyDriveInUse() {
  OrbCommon::CScopeTimer timer(u"Information", u"KelmoDriveServerManager::IsMyDriveInUse");
  SetServerLastError(0);
  DriveRequest request;
  if (!OpenRequest(request, m_pServerMode->GetUserMeUrl(true))) return true;
  request.Session()->AddHeaderA("CONDITIONAL-ACCESS-POLICY", "false");
  if (!request.Send()) return true;
  OrbNetwork::CHTTPSessionResult& result = request.Result();
  if (!CheckNewApiResultPassed(result, "KelmoDriveServerManager::IsMyDriveInUse", __FILE__, __LINE__)) return true;
  Json::Value reply;
  if (!CheckParseJsonPassed(result.GetBody(), static_cast<int>(result.GetBodyLength()), reply)) return true;
  const Json::Value* functions = Member(reply, "serviceFunction");
  if (!functions || functions->isNull()) return false;
  if (!functions->isObject()) return true;  // of another type: as for any failure
  const Json::Value* use = Member(*functions, "usePrivateFolder");
  if (!use || use->isNull()) return false;
  if (use->isBool()) return use->asBool();
  // 0 and 0.0 mean off, any other number such as 1 means on. A string, array or object falls
  // through to true.
  if (use->isNumeric()) return use->asDouble() != 0;
  return true;
}
