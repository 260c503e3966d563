// The manager's frame: construction, the account's listeners, the request
// and reply conventions shared by every operation, and the operations that
// other parts of this client answer.
#include <json/json.h>

#include <stdexcept>

#include "NuCommon/DriveKind.h"
#include "NuCommon/ProductFolders.h"
#include "NuCommon/ServerModeInfo.h"
#include "NuExplorer/QUILLET/QuilletRequest.h"
#include "NuExplorer/QUILLET/QuilletServerManager.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "OrbCommon/CStringUtil.h"
#include "OrbCommon/JsonUtil.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/ResourceString.h"
#include "OrbLog/OrbLog.h"
#include "OrbLog/OrbLogText.h"
#include "OrbNetwork/NetworkFlags.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/Tick.h"

namespace {

// Time between two notices of a refused session.
constexpr ULONGLONG kAuthNoticeGapMs = 4000;
// Time between two logged alerts of one kind.
constexpr DWORD kAlertGapMs = 900000;

// The default argument is evaluated at the call, so the exception carries the caller's file and
// line and not this function's.
[[noreturn]] void Fail(const char* text, const std::source_location& where = std::source_location::current()) {
  OrbLogger(u"Network").Error("{}", text);
  throw OrbException::OrbExtendedStdException<std::runtime_error>(where, text);
}

// Falls back to a default client instead of failing, because it runs in the initializer list,
// before the constructor body can test the account and throw. The shared pointer keeps the source
// alive while it is copied.
CQuilletClient CopyClient(CQuilletAccount* account) {
  const std::shared_ptr<CQuilletClient> client = account ? account->GetClient() : nullptr;
  return client ? CQuilletClient(*client) : CQuilletClient();
}

// Cuts at the last forward slash: "src/a/b.cpp" gives "b.cpp". A path without one is returned
// whole. The result points into the argument.
const char* FileName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

}  // namespace

// Throws unless the account has a client and the user information can be read, so a constructed
// manager has passed both. m_client is a copy of its own, which OnRefreshToken keeps up to date.
CQuilletServerManager::CQuilletServerManager(CQuilletAccount* account, std::string managerId,
                                             ServiceType serviceType)
    : UnsupportedServerOperations(std::move(managerId)),
      m_strServiceHost(u"https://" + CServerModeInfo::GetInstance().provider->webHost),
      m_client(CopyClient(account)),
      m_nServiceType(serviceType) {
  if (!account || !account->GetClient()) Fail("client is nullptr");
  m_pAccount = account;
  account->AddRefreshTokenListener(this);
  // The listener is registered first, so a cookie renewed during this call already reaches
  // m_client. On failure it must be removed by hand, since C++ runs no destructor for an object
  // whose constructor throws.
  if (!GetUserInfo()) {
    account->RemoveRefreshTokenListener(this);
    m_pAccount = nullptr;
    Fail("Failed to CQuilletServerManager::GetUesrInfo()");
  }
}

CQuilletServerManager::~CQuilletServerManager() {
  // The exchange takes the pointer and clears it in one step. It is null if the account was
  // released earlier, and then no listener is removed.
  if (CQuilletAccount* account = m_pAccount.exchange(nullptr)) account->RemoveRefreshTokenListener(this);
}

void CQuilletServerManager::OnRefreshToken(std::string cookie) { m_client.SetCookie(std::move(cookie)); }

// From here on the destructor no longer touches the account.
void CQuilletServerManager::OnAccountReleased() { m_pAccount = nullptr; }

// Types 0 and 1 share one prefix and 2 has its own; any other type sends just the version and the
// manager's id. Version 1.2 and id m1 under type 2 give "QUILLET-ADDON-WIN-SYNC Ver 1.2|m1".
CString CQuilletServerManager::GetServiceTypeHeader() const {
  CString value;
  if (m_nServiceType == 0 || m_nServiceType == 1) value = u"QUILLET-ADDON-WIN-MOUNT Ver ";
  else if (m_nServiceType == 2) value = u"QUILLET-ADDON-WIN-SYNC Ver ";
  return value + NuUtility::GetInstalledVersion() + u"|" + CString(m_strManagerId.c_str());
}

CString CQuilletServerManager::GetUserAgent() { return GetQuilletUserAgent(); }

void CQuilletServerManager::CheckResult(int status, OrbNetwork::CHTTPSessionResult& result, const char* method) {
  const DWORD flags = result.m_dwFlags.load();
  CString line;
  line.Format(u"CheckResult(API: %s, Error: 0x%X, StatusCode: %d), %s in %s %d", CString(method).GetString(),
              flags, status, CString(method).GetString(), CString(FileName(__FILE__)).GetString(), __LINE__);
  if (status == 401) {
    OrbCommon::WriteLogText(u"Error", line);
    const ULONGLONG now = GetTickCount64();
    // Many requests can be refused at once, so a notice appears only when more than 4000 ms have
    // passed since the last. The log line above is written each time.
    if (now - m_qwAuthNoticeTick.load() > kAuthNoticeGapMs) {
      m_qwAuthNoticeTick = now;
      CString text = OrbCommon::GetResourceString(1111);
      if (text.IsEmpty()) text = u"일시적 오류가 발생했습니다.\r\n잠시 후 다시 이용해 주세요";
      ShowAuthNotice(text);
    }
    return;
  }
  // The lower level needs both this flag value and a missing network; the same flag while the
  // network is available is logged as an error.
  if (flags == 0x100 && !NuUtility::NetworkAvailable()) OrbCommon::WriteLogText(u"Warn", line);
  else OrbCommon::WriteLogText(u"Error", line);
}

void CQuilletServerManager::ShowAuthNotice(const CString& text) {
  // The program has no tray balloon to show it in: the log keeps it.
  OrbLogger(u"Network").Info("Notice: {}", std::string(OrbCommon::WideToUtf8(text).GetString()));
}

// Limits the alerts to one per kind in 900000 ms. Kind 1 is for codes inside a reply and kind 0
// for HTTP statuses; each has its own tick, so one cannot silence the other.
void CQuilletServerManager::AlertResponseFail(int kind, int value) {
  if (kind != 0 && kind != 1) return;
  std::atomic<DWORD>& tick = kind == 1 ? m_dwServerAlertTick : m_dwHttpAlertTick;
  const DWORD now = GetTickCount();
  DWORD last = tick.load();
  // A tick of 0 means that none was logged yet. The unsigned difference stays right when the tick
  // counter wraps: from 0xFFFFFF00 to 0x100 gives 0x200, or 512 ms, which is still within the gap.
  if (last != 0 && now - last <= kAlertGapMs) return;
  // If several threads read the same old tick, only one replaces it and writes the line; the
  // others return.
  if (!tick.compare_exchange_strong(last, now)) return;
  CString line;
  line.Format(kind == 1 ? u"Alert Response Fails, Server Error Code %d" : u"Alert Response Fails, HTTP Error Code %d",
              value);
  OrbCommon::WriteLogText(u"Error", line);
}

// Sends the request and blocks until it ends. True means only a 2xx status; the body is still
// unchecked, which is why callers go on to ParseReply and ReplyCode.
bool CQuilletServerManager::Exchange(QuilletRequest& request, const char* method, const std::source_location& where) {
  if (!request.Session()) return false;
  const DWORD flags = request.Start();
  if (flags != 0) {
    const bool quiet = flags == OrbNetwork::ERROR_NETWORK_CONNECT && !NuUtility::NetworkAvailable();
    OrbCommon::WriteLog(quiet ? u"Warn" : u"Error", u"NetworkManager Request Error: %d", static_cast<int>(flags));
    SetServerLastError(flags);
    return false;
  }
  const int status = request.Wait();
  if (status >= 200 && status <= 299) return true;
  OrbCommon::WriteLog(u"Error", u"HTTP Response Code: %d, %s in %s %d", status, CString(method).GetString(),
                      CString(FileName(where.file_name())).GetString(), static_cast<int>(where.line()));
  AlertResponseFail(0, status);
  CheckResult(status, request.Result(), method);
  // A status of 0 would read as no error, so a request that ended without one is recorded under a
  // code of its own.
  SetServerLastError(status != 0 ? static_cast<std::uint32_t>(status) : kQuilletNoStatus);
  return false;
}

bool CQuilletServerManager::ParseReply(QuilletRequest& request, Json::Value& reply) {
  OrbNetwork::CHTTPSessionResult& result = request.Result();
  const char* body = result.GetBody();
  const INT64 length = result.GetBodyLength();
  CStringA errors;
  // The length is checked against INT32_MAX before the cast to int, which could otherwise change
  // it. Valid JSON that is not an object, such as "[]", is refused too, because callers look up
  // members by name.
  if (body && length > 0 && length <= INT32_MAX &&
      OrbCommon::ParseJson(body, static_cast<int>(length), &reply, &errors) && reply.isObject())
    return true;
  OrbCommon::WriteLogText(u"Error", u"JSon Parsing fails!");
  SetServerLastError(kServerReplyNotJson);
  return false;
}

// Returns 0 when the service reports success, which includes a reply without a code. form says
// which JSON types the code may have for the operation at hand.
int CQuilletServerManager::ReplyCode(const Json::Value& reply, const char* method, bool setLastError,
                                     CodeForm form, const std::source_location& where) {
  const Json::Value& code = reply["code"];
  const Json::Value& message = reply["message"];
  const bool codeFits = form == CodeForm::Text     ? code.isNull() || code.isString()
                        : form == CodeForm::Number ? code.isNull() || code.isInt()
                                                   : code.isNull() || code.isInt() || code.isString();
  if (!codeFits || !(message.isNull() || message.isString())) {
    // A reply of another shape is not this service's answer.
    OrbCommon::WriteLogText(u"Error", u"JSon Parsing fails!");
    // Set even when setLastError is false: that flag covers only codes the service itself
    // reported.
    SetServerLastError(kServerReplyNotJson);
    return static_cast<int>(kServerReplyNotJson);
  }
  int value = 0;
  if (code.isInt()) value = code.asInt();
  else if (code.isString()) value = static_cast<int>(OrbCommon::StringToInt(OrbCommon::Utf8ToWide(code.asCString())));
  // A missing code, the number 0 and the text "0" all end here as success, before anything is
  // logged.
  if (value == 0) return 0;
  OrbCommon::WriteLog(u"Error", u"Response fails: %d, %s, %s in %s %d", value,
                      OrbCommon::Utf8ToWide(message.isString() ? message.asCString() : "").GetString(),
                      CString(method).GetString(), CString(FileName(where.file_name())).GetString(),
                      static_cast<int>(where.line()));
  AlertResponseFail(1, value);
  if (setLastError) SetServerLastError(static_cast<std::uint32_t>(value));
  return value;
}
