/*
 * Builds the manager of an account's drive service by asking the service who the user is. A
 * request is opened with the manager's client, client mode and id, then sent, judged and parsed.
 * The reply fills the account's record, the table of service functions and the default resource
 * location, which path lookups fall back on. The picture address in that reply leads to a second
 * request, whose image is reduced and handed to the account manager. Failures are reported by
 * return value, with details in the thread's last server error.
 */
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"

#include <json/json.h>

#include <stdexcept>

#include "NuCommon/KelmoDriveServerMode.h"
#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/ConditionalAccessPolicy.h"
#include "NuExplorer/DriveService/CookieAddress.h"
#include "NuExplorer/DriveService/DriveRequest.h"
#include "NuExplorer/DriveService/ProfilePicture.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/RootInfo.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "NuExplorer/Accounts/UserServiceInfo.h"
#include "OrbCommon/JsonUtil.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/ScopeTimer.h"
#include "OrbLog/OrbLog.h"
#include "OrbLog/OrbLogText.h"
#include "OrbNetwork/HTTPSession.h"
#include "Platform/Text/CodePage.h"

namespace {
constexpr int kUserInfoAttempts = 3;

// A null or non-object parent yields null, so lookups can be nested: without "userDetail", the
// inner call gives null and the outer one passes it on. The pointer refers into the parsed
// document and must not outlive it.
const Json::Value* Member(const Json::Value* object, std::string_view name) {
  return object && object->isObject() ? object->find(name.data(), name.data() + name.size()) : nullptr;
}
}  // namespace

// A null name is looked up as an empty one instead of being passed on as a null pointer.
std::string GetJsonString(const Json::Value& object, const char* name) {
  return GetJsonStringMember(object, name ? name : "", std::string());
}

std::u16string GetJsonStringW(const Json::Value& object, const char* name) {
  return Platform::Utf8ToUtf16(GetJsonString(object, name));
}

// The request goes out from inside the constructor, so the client, the server mode and the id must
// be set before the body runs; the client mode comes from its member initializer.
KelmoDriveServerManager::KelmoDriveServerManager(CAccount* account, CKelmoDriveClient* client, std::string managerId)
    : UnsupportedServerOperations(std::move(managerId)),
      m_pAccount(account),
      m_pClient(client),
      m_pServerMode(&NuUtility::KelmoDriveServerMode::GetInstance()) {
  // Attempts follow each other without a pause, and the first success ends construction.
  for (int attempt = 0; attempt < kUserInfoAttempts; ++attempt)
    if (GetUserInfo()) return;
  if (!CConditionalAccessPolicy::IsAccessible()) return;
  OrbLogger(u"Network").Error("Failed to get user info");
  throw OrbException::OrbExtendedStdException<std::runtime_error>(std::source_location::current(),
                                                                  "Failed to get user info");
}

KelmoDriveServerManager::KelmoDriveServerManager(CAccount* account, std::shared_ptr<CKelmoDriveClient> client,
                                                 std::string managerId)
    : KelmoDriveServerManager(account, client.get(), std::move(managerId)) {
  // Moved in only after the delegated constructor has used the raw pointer. Until then the
  // parameter keeps the client alive, and it releases its share if that constructor throws.
  m_pSharedClient = std::move(client);
}

// The default location is copied as it stands now; a later GetUserInfo on the existing manager
// does not reach this one.
KelmoDriveServerManager::KelmoDriveServerManager(const KelmoDriveServerManager& existing, std::string managerId,
                                                 std::int32_t clientMode)
    : UnsupportedServerOperations(std::move(managerId)),
      m_pAccount(existing.m_pAccount),
      m_pClient(existing.m_pClient),
      m_pSharedClient(existing.m_pSharedClient),
      m_pServerMode(existing.m_pServerMode),
      m_nClientMode(clientMode),
      m_nDefaultResourceLocation(existing.m_nDefaultResourceLocation) {}

KelmoDriveServerManager::~KelmoDriveServerManager() = default;

CString KelmoDriveServerManager::GetClientKey() const { return CString(Platform::Utf8ToUtf16(m_strManagerId).c_str()); }

std::int32_t KelmoDriveServerManager::ResourceLocationFor(const CString& path) const {
  // A sync copy has no drive: the default location serves it.
  if (m_pDrive)
    if (std::shared_ptr<CRootInfo> root = m_pDrive->m_RootInfoMap.FindByPath(path)) return root->m_nResourceLocation;
  // Also reached with a drive when no registered root holds the path. The value may be -1.
  return m_nDefaultResourceLocation;
}

bool KelmoDriveServerManager::OpenRequest(DriveRequest& request, const CString& url, const char* verb,
                                          bool withClientMode) const {
  return request.Open({m_pClient, m_nClientMode, m_strManagerId}, url, verb, withClientMode);
}

bool KelmoDriveServerManager::OpenReplyAddressRequest(DriveRequest& request, const CString& url,
                                                      const char* verb) const {
  return request.Open({m_pClient, m_nClientMode, m_strManagerId}, url, verb, false, MayCarryCookie(url));
}

// Reply addresses and profile pictures both depend on this check, so loosening it would send the
// session cookie to more hosts in both cases.
bool KelmoDriveServerManager::MayCarryCookie(const CString& url) const {
  return IsCookieAddress(m_pServerMode, url);
}

bool KelmoDriveServerManager::HasCachedGETFailure(CString& path, INT64 start, INT64 end) {
  // A miss leaves the last server error as it was; only a hit replaces it.
  if (!m_ServerDataCache.Find(path, start, end)) return false;
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(u"GET", u"Cache Return Error - Path: %s, [%lld ~ %lld]", path.GetString(), start, end);
  SetServerLastError(kServerRangeFailedRecently);
  return true;
}

int KelmoDriveServerManager::GetUserInfo() {
  OrbCommon::CScopeTimer timer(u"Information", u"KelmoDriveServerManager::GetUserInfo");
  SetServerLastError(0);
  DriveRequest request;
  if (!OpenRequest(request, m_pServerMode->GetUserMeUrl(false))) return 0;
  // The session is used only once the open has succeeded, and the header must be added before
  // sending.
  request.Session()->AddHeaderA("CONDITIONAL-ACCESS-POLICY", "false");
  if (!request.Send()) return 0;
  OrbNetwork::CHTTPSessionResult& result = request.Result();
  // This check waits for the request to finish, so the body must not be read before it.
  if (!CheckNewApiResultPassed(result, "KelmoDriveServerManager::GetUserInfo", __FILE__, __LINE__)) return 0;
  Json::Value reply;
  if (!CheckParseJsonPassed(result.GetBody(), static_cast<int>(result.GetBodyLength()), reply)) return 0;

  if (m_pAccount) {
    m_pAccount->m_AccountData.m_strName = CString(GetJsonStringW(reply, "userName").c_str());
    const Json::Value* image = Member(Member(&reply, "userDetail"), "profileImage");
    // Without a picture address the stored one stays, whereas a missing user name empties the
    // stored name.
    if (image && image->isString()) {
      m_pAccount->m_AccountData.m_strPicture = CString(Platform::Utf8ToUtf16(image->asString()).c_str());
      // The result is ignored, so a failed picture does not fail the user information. Judge
      // success by the return value, since the picture's request resets the last server error and
      // may set it again.
      GetUserProfilePicture(m_pAccount->m_AccountData.m_strLoginId, m_pAccount->m_AccountData.m_strPicture);
    }
    if (CAccountManager* accounts = CAccountManager::GetInstance()) accounts->UpdateAccountData(m_pAccount->m_AccountData);
  }
  // Unreadable service functions are only logged, because the resource location below can still be
  // read.
  try {
    UserServiceInfo::GetInstance().Load(reply);
  } catch (const std::exception& error) {
    OrbLogger(u"KelmoDriveServerManager").Error("Cannot read the service functions: {}", error.what());
  }
  const Json::Value* location = Member(&reply, "resourceLocation");
  // For example, 7 is stored as 7, while the text "7" or a missing member gives -1 and a return of
  // 0. That replaces an earlier good value, unlike a failed request, which returns before this
  // point.
  m_nDefaultResourceLocation = location && location->isInt() ? location->asInt() : -1;
  if (m_nDefaultResourceLocation == -1) {
    OrbLogger(u"KelmoDriveServerManager").Error("Cannot find resource location");
    return 0;
  }
  return 1;
}

bool KelmoDriveServerManager::GetUserProfilePicture(const CString& loginId, const CString& address) {
  SetServerLastError(0);
  const std::u16string host = HttpsHost(address);
  if (host.empty()) {
    OrbLogger(u"KelmoDriveServerManager").Error("Profile picture address is no https address; not fetched");
    return false;
  }
  DriveRequest request;
  // Opened on the same terms as a reply address: no client mode, and the cookie only if the
  // address qualifies.
  if (!request.Open({m_pClient, m_nClientMode, m_strManagerId}, address, nullptr, false, MayCarryCookie(address)))
    return false;
  if (!request.Send()) return false;
  OrbNetwork::CHTTPSessionResult& result = request.Result();
  if (!CheckNewApiResultPassed(result, "KelmoDriveServerManager::GetUserProfilePicture", __FILE__, __LINE__))
    return false;
  const char* body = result.GetBody();
  const INT64 length = result.GetBodyLength();
  // The copy below needs a real pointer and a positive length to form a valid range.
  if (!body || length < 1) return false;
  const std::vector<std::uint8_t> picture(body, body + length);
  const std::vector<std::uint8_t> png = MakeProfileThumbnail(picture);
  // A body that is no picture would wipe the stored one.
  if (png.empty()) {
    OrbLogger(u"KelmoDriveServerManager").Error("Profile picture cannot be read; not stored");
    return false;
  }
  if (CAccountManager* accounts = CAccountManager::GetInstance())
    accounts->UpdateProfilePicture(Platform::Utf16ToUtf8(loginId.View()), png);
  return true;
}
