/*
 * Judges server replies in layers: the network flags, the HTTP status, then the JSON error body
 * with its code and description. Each failing layer stores its finding as the server's last error,
 * and a later layer replaces it with something more exact, so callers get a bool and read the
 * reason there. Success leaves the last error alone, so callers clear it before the request. Some
 * error codes also act on the program: they record an access restriction, drop the private drive
 * or ask the main window to log out.
 */
#include <json/json.h>

#include <cstring>
#include <set>
#include <string>

#include "NuCommon/DriveKind.h"
#include "NuCommon/MainWindow.h"
#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountDrives.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/ConditionalAccessPolicy.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/DriveService/PrivateDriveGoneHook.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "NuExplorer/Sync/SyncErrorCode.h"
#include "NuExplorer/Accounts/UserServiceInfo.h"
#include "OrbCommon/JsonUtil.h"
#include "OrbLog/OrbLog.h"
#include "OrbNetwork/NetworkFlags.h"
#include "OrbNetwork/SessionResult.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Window/MessageQueue.h"

namespace {

// Stored in place of HTTP status 0, because a last error of 0 would read as no error.
constexpr std::int32_t kNoStatus = 100001;
constexpr std::int32_t kUnauthorized = 4022;
constexpr std::int32_t kAccessDenied = 4023;
constexpr std::int32_t kNotFound = 4036;
constexpr std::int32_t kAddressRestricted = 4051;

// These two texts are compared whole with the server's description; a single changed character
// turns off the logout or the private drive cleanup.
constexpr char kSessionExpired[] = "Authentication failed.";
constexpr char kPrivateDriveGone[] = "Access is denied: My Drive is not available.";

// Calls whose misses are expected: a 404 or NOT_FOUND is not logged.
bool IsQuietNotFoundCall(const char* call) {
  // The transparent comparator lets count take a string_view without building a std::string for
  // each lookup.
  static const std::set<std::string, std::less<>> kCalls = {"KelmoDriveServerManager::ConvertPathToID",
                                                            "KelmoDriveServerManager::LookupSingleItem"};
  return call && kCalls.count(std::string_view(call)) != 0;
}

// Calls whose success says nothing about the address policy.
bool KeepsPolicyFailure(const char* call) {
  return call && (std::strcmp(call, "KelmoDriveServerManager::CheckDomainAclDenied") == 0 ||
                  std::strcmp(call, "KelmoDriveServerManager::GetUserInfo") == 0);
}

std::string Name(const char* call) { return call ? call : ""; }

// A member of another type counts as absent: a code sent as the number 4051 instead of a string
// gives an empty string.
std::string StringMember(const Json::Value& object, const char* name) {
  if (!object.isObject()) return {};
  const Json::Value& member = object[name];
  return member.isString() ? member.asString() : std::string();
}

// The private drive was taken away: the flag goes, and the root node
// forgets what it listed.
void OnPrivateDriveGone() {
  UserServiceInfo::GetInstance().ClearUsePrivateFolder();
  {
    // Holds the drive only while the root node is emptied; the hold ends with this block.
    CDriveHold drive = GetCurrentAccountDrive();
    if (drive) {
      if (CNode* root = drive->m_NodeMap.Lookup(CString(u"\\"))) {
        root->ResetNodeData(nullptr);
        root->ReleaseChildren();
      }
    }
  }
  // The drive is let go first: the hook may list and stop sync pairs.
  DriveService::RunPrivateDriveGoneHook();
}

}  // namespace

// Cuts at the last separator after turning slashes into backslashes, so "a/b\c.cpp" gives "c.cpp".
// Text without a separator comes back whole, and null gives an empty name.
CString KelmoDriveServerManager::SourceFileName(const char* sourceFile) {
  std::string path = sourceFile ? sourceFile : "";
  for (char& c : path)
    if (c == '/') c = '\\';
  const std::size_t cut = path.rfind('\\');
  return CString(Platform::Utf8ToUtf16(cut == std::string::npos ? path : path.substr(cut + 1)).c_str());
}

bool KelmoDriveServerManager::CheckNetworkErrorPassed(DWORD flags, const std::source_location& location) {
  if (flags == 0) return true;
  // An exact comparison, not a bit test: the connect flag together with another flag is logged as
  // an error even while the network is down.
  const bool down = flags == OrbNetwork::ERROR_NETWORK_CONNECT && !NuUtility::NetworkAvailable();
  OrbLogger log(u"Network");
  const CString file = SourceFileName(location.file_name());
  if (down)
    log.Warn("NetworkManager request at {}:{} failed, error: {}", file, location.line(), flags);
  else
    log.Error("NetworkManager request at {}:{} failed, error: {}", file, location.line(), flags);
  SetServerLastError(flags);
  return false;
}

// Only 200 to 299 passes, so a redirect status fails too. A 404 from LookupSingleItem skips the
// log but still returns false and leaves 404 as the last error.
bool KelmoDriveServerManager::CheckHTTPStatusCodePassed(int status, const char* call, const char* sourceFile,
                                                        int line) {
  if (status >= 200 && status <= 299) return true;
  if (!(status == 404 && IsQuietNotFoundCall(call)))
    OrbLogger(u"Server").Error("Zephane API called at {}, {}:{} returns bad status code: {}", Name(call),
                               SourceFileName(sourceFile), line, status);
  SetServerLastError(status == 0 ? kNoStatus : static_cast<std::uint32_t>(status));
  return false;
}

bool KelmoDriveServerManager::CheckParseJsonPassed(const char* body, int length, Json::Value& value) {
  CStringA errors;
  if (body && length > 0 && OrbCommon::ParseJson(body, length, &value, &errors)) return true;
  const std::string text = body && length > 0 ? std::string(body, static_cast<std::size_t>(length)) : std::string();
  if (errors.IsEmpty()) errors = "empty body";
  OrbLogger(u"Server").Error("Parse JSON response: {} failed with error: {}", text, std::string(errors.GetString()));
  SetServerLastError(kServerReplyNotJson);
  return false;
}

// Waits for the reply, then lets the HTTP status decide: a 2xx passes without its body being
// parsed. Otherwise the last error sharpens step by step: a 500 with an HTML body is first stored
// as 500 and then as kServerReplyNotJson, while one with a known code and a description ends as
// that code's number.
bool KelmoDriveServerManager::CheckNewApiResultPassed(OrbNetwork::CHTTPSessionResult& result, const char* call,
                                                      const char* sourceFile, int line) {
  // The engine's time limits end every request, so this wait ends too.
  const int status = static_cast<int>(result.Wait(static_cast<int>(INFINITE)));
  // A wait of zero only polls the event. The body is touched only once the request has completed;
  // until then the length is -1 and the reply counts as empty.
  const bool received = WaitForSingleObject(result.m_hCompletionEvent, 0) == WAIT_OBJECT_0;
  // A reply directed to a file is not read from memory, so an error reply to a download ends as
  // kServerEmptyReply.
  const bool toFile = !result.m_strFilePath.IsEmpty() || result.m_hFile != INVALID_HANDLE_VALUE;
  const char* body = !toFile && received ? result.GetBody() : nullptr;
  const INT64 length = received ? result.m_llBodyLength : -1;

  OrbLogger log(u"Server");
  const CString file = SourceFileName(sourceFile);
  if (CheckHTTPStatusCodePassed(status, call, sourceFile, line)) {
    // A success of any other call shows that the service is reachable under the policy, so a
    // recorded restriction ends here.
    if (!KeepsPolicyFailure(call)) CConditionalAccessPolicy::ClearFailure();
    // The login transfer code is a one-time secret.
    const bool secret = call && std::strcmp(call, "KelmoDriveServerManager::GetLoginTransferCode") == 0;
    // A listing's reply runs to megabytes: it is formatted only for a
    // logger that takes debug records.
    if (log.Wants(OrbLog::LogLevel::Debug)) {
      const std::string_view reply =
          body && length > 0 && !secret ? std::string_view(body, static_cast<std::size_t>(length)) : std::string_view();
      log.Write(OrbLog::LogLevel::Debug,
                "Zephane API called at {}, {}:{} returns success status code: {}, response:\n{}", Name(call), file,
                line, status, reply);
    }
    return true;
  }
  if (status == 0) {
    // A request the engine ended for its time limit says so.
    if (result.m_dwFlags & OrbNetwork::ERROR_NETWORK_TIMEOUT) SetServerLastError(OrbNetwork::ERROR_NETWORK_TIMEOUT);
    return false;
  }
  if (!body || length < 1) {
    SetServerLastError(kServerEmptyReply);
    log.Error("Zephane API called at {}, {}:{} returns response: empty", Name(call), file, line, status);
    return false;
  }
  Json::Value reply;
  if (!CheckParseJsonPassed(body, static_cast<int>(length), reply)) return false;
  const std::string code = StringMember(reply, "code");
  const std::string descriptionUtf8 = StringMember(reply, "description");
  // Without both texts the HTTP status stays as the last error: a 503 with the body {} is reported
  // as 503.
  if (code.empty() || descriptionUtf8.empty()) return false;
  const CString description(Platform::Utf8ToUtf16(descriptionUtf8).c_str());

  const std::int32_t number = GetSyncErrorCode(code);
  if (number == kAddressRestricted) {
    CConditionalAccessPolicy::SetFailure(description);
  } else if (number == kUndefinedSyncErrorCode) {
    log.Warn("Zephane API called at {}, {}:{} receive API error that is not defined: {}", Name(call), file, line,
             code);
  } else if (number == kAccessDenied && descriptionUtf8 == kPrivateDriveGone) {
    // The code alone is not enough: 4023 with another description refuses one item and must not
    // empty the whole drive.
    OnPrivateDriveGone();
  } else if (number == kUnauthorized && descriptionUtf8 == kSessionExpired) {
    OrbLogger(u"Logout").Warn("Logout because login session expired");
    // Posted, not sent, so this thread does not wait for the logout and the call still returns its
    // error. Without a main window nothing is posted.
    if (HWND window = NuUtility::GetMainWindow())
      ::PostMessageW(window, NuUtility::kLogoutMessage, NuUtility::kLogoutSessionExpired, 0);
  }
  // Written after the branches above, so nothing the private drive hook leaves as last error on
  // this thread hides the code of this reply.
  SetServerLastError(static_cast<std::uint32_t>(number));
  SetServerLastErrorMessage(description);
  if (!(number == kNotFound && IsQuietNotFoundCall(call)))
    log.Warn("Zephane API called at {}, {}:{} failed with code: {}, description: {}", Name(call), file, line, code,
             descriptionUtf8);
  return false;
}
