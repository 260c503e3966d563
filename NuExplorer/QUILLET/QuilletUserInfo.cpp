// Who the signed-in user is: user id, index, paid flag and the API host.
#include <json/json.h>

#include "NuCommon/ServerModeInfo.h"
#include "NuExplorer/QUILLET/QuilletRequest.h"
#include "NuExplorer/QUILLET/QuilletServerManager.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "OrbCommon/CStringUtil.h"
#include "OrbCommon/ScopeTimer.h"

namespace {
// A value that is missing or not text reads as empty.
CString Text(const Json::Value& value) {
  return value.isString() ? OrbCommon::Utf8ToWide(value.asCString()) : CString();
}
}  // namespace

// Fills the user id, index, API host and paid flag that other requests build on. These are written
// only after the reply has passed its checks, so a failed call keeps the earlier values.
int CQuilletServerManager::GetUserInfo() {
  OrbCommon::CScopeTimer timer(u"Information", u"CQuilletServerManager::GetUserInfo");
  // The operations' last error is not this call's to change.
  const std::uint32_t kept = GetServerLastError();
  // Declared before the request, so it is destroyed after it and the kept code is put back last.
  struct Restore {
    std::uint32_t code;
    ~Restore() { SetServerLastError(code); }
  } restore{kept};
  QuilletRequest request(*this, m_strServiceHost + u"/service/user/get");
  if (!Exchange(request, "CQuilletServerManager::GetUserInfo")) return 0;
  Json::Value reply;
  if (!ParseReply(request, reply)) return 0;
  if (ReplyCode(reply, "CQuilletServerManager::GetUserInfo", false) != 0) return 0;
  const Json::Value& result = reply["result"];
  if (!result.isObject()) return 0;
  m_strUserId = Text(result["userId"]);
  m_nUserIdx = result["userIdx"].isInt64() ? result["userIdx"].asInt64() : 0;
  CString api = CServerModeInfo::GetInstance().provider->apiHost;
  // A host that already starts with http keeps its scheme; others get https.
  if (api.Left(4) != u"http") api = u"https://" + api;
  m_strApiHost = api;
  // A missing or non-boolean flag counts as unpaid.
  m_bPaidUser = result["isPaidUser"].isBool() && result["isPaidUser"].asBool() ? 1 : 0;
  // Loaded once, so the null test and the uses below see the same pointer.
  if (CQuilletAccount* account = m_pAccount.load()) {
    CAccountData& data = account->Data();
    data.m_strNickname = Text(result["userNickName"]);
    // The account is written out only when the login id changed; a new nickname alone stays in
    // memory.
    if (data.m_strLoginId != m_strUserId) {
      data.m_strLoginId = m_strUserId;
      account->WriteAccountData();
    }
  }
  return 1;
}
