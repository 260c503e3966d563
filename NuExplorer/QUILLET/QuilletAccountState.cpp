// Questions about the account: its quota, the server's clock and whether a
// file of the drive may be read.
#include <json/json.h>

#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/FileManager/NodeData.h"
#include "NuExplorer/QUILLET/QuilletRequest.h"
#include "NuExplorer/QUILLET/QuilletServerManager.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/ScopeTimer.h"
#include "OrbNetwork/NetworkFlags.h"
#include "NuCommon/DriveKind.h"
#include "NuCommon/LocalizedRootNames.h"
#include "NuCommon/ServerModeInfo.h"
#include "OrbCommon/PathText.h"
#include "OrbCommon/UrlText.h"
#include "Platform/Win32/Tick.h"

namespace {
// The reply code on which GetVolumeSize answers from the figures it already holds.
constexpr int kQuotaUnchanged = 1005;
constexpr DWORD kQuotaCacheMs = 1000;
// How long an owner's quota answer holds.
constexpr ULONGLONG kShareQuotaAgeMs = 300000;
// Null, missing, textual or out-of-range values count as 0, so an absent field reads as zero and
// is not reported as an error.
std::int64_t Int(const Json::Value& value) { return value.isInt64() ? value.asInt64() : 0; }
}  // namespace

// Gives 1 with both sizes filled, from a new reply or from the stored figures, and 0 when the
// request or its reply fails.
int CQuilletServerManager::GetVolumeSize(INT64& freeBytes, INT64& totalBytes, CVolumeSizeParameter* parameter) {
  // Null for a null parameter or one of another kind; the cache and refresh wishes then count as
  // not set.
  auto* quillet = dynamic_cast<CQuilletVolumeSizeParameter*>(parameter);
  struct Release {
    CVolumeSizeParameter* p;
    // Frees the parameter on every return path; quillet points to the same object and so stays
    // usable until the function ends.
    ~Release() { ReleaseAPIParameter(p); }
  } release{parameter};
  // Caps the used amount so that free space is never negative: 120 used of 100 is answered as 100
  // used and 0 free. It takes m_quotaLock itself and is therefore called only after the blocks
  // that hold it.
  auto answer = [&] {
    std::lock_guard lock(m_quotaLock);
    if (m_nUsedQuota > m_nTotalQuota) m_nUsedQuota = m_nTotalQuota;
    totalBytes = m_nTotalQuota;
    freeBytes = m_nTotalQuota - m_nUsedQuota;
    return 1;
  };
  bool fetch;
  {
    std::lock_guard lock(m_quotaLock);
    // Within one second the cache wins even over a wanted refresh or a stale mark. The tick
    // difference is unsigned and survives a wrap: 0x10 minus 0xFFFFFFF0 is 32 ms. A zero used or
    // total amount does not qualify.
    if (m_nUsedQuota != 0 && m_nTotalQuota != 0 && quillet && quillet->m_bUseCache &&
        GetTickCount() - m_dwQuotaTick < kQuotaCacheMs)
      fetch = false;
    else {
      SetServerLastError(0);
      // Age alone causes no request: without a stale mark or a wanted refresh, older figures are
      // answered as they are.
      fetch = m_bQuotaStale || (quillet && quillet->m_bRefresh);
    }
  }
  if (!fetch) return answer();
  QuilletRequest request(*this, m_strServiceHost + u"/api/v1/user/quota/basic");
  if (!Exchange(request, "CQuilletServerManager::GetVolumeSize")) return 0;
  Json::Value reply;
  if (!ParseReply(request, reply)) return 0;
  const Json::Value& codeValue = reply["code"];
  // The code is accepted as text or as a number, "1005" or 1005. The stored figures are then
  // answered and the tick is not renewed.
  if (codeValue.isString() && std::string(codeValue.asCString()) == std::to_string(kQuotaUnchanged)) return answer();
  if (codeValue.isIntegral() && codeValue.asInt() == kQuotaUnchanged) return answer();
  if (ReplyCode(reply, "CQuilletServerManager::GetVolumeSize", true) != 0) return 0;
  const Json::Value& result = reply["result"];
  {
    std::lock_guard lock(m_quotaLock);
    m_dwQuotaTick = GetTickCount();
    m_nUsedQuota = Int(result["usedQuota"]);
    m_nTotalQuota = Int(result["totalQuota"]);
    m_nFileMaxSize = Int(result["fileMaxSize"]);
    // Whole units, rounded down: 6000000000 bytes become "5GB". The text is filled only when new
    // figures arrive, not on the cached paths.
    if (quillet) quillet->m_strFileMaxSize.Format(u"%lldGB", static_cast<long long>(m_nFileMaxSize / 1073741824));
    if (m_nUsedQuota > m_nTotalQuota) m_nUsedQuota = m_nTotalQuota;
    // While uploads are running the used amount can still move, so the stale mark stays and the
    // next call past the cache asks again.
    if (m_nUploadsInFlight.load() == 0) m_bQuotaStale = 0;
  }
  return answer();
}

INT64 CQuilletServerManager::GetServerTime(CAPIParameter* parameter) {
  // The parameter is not used, so it is released before the first possible return.
  ReleaseAPIParameter(parameter);
  OrbCommon::CScopeTimer timer(u"GET", u"CQuilletServerManager::GetServerTime");
  SetServerLastError(0);
  QuilletRequest request(*this, m_strServiceHost + u"/service/sync/getServerTime");
  if (!request.Session()) return 0;
  const DWORD flags = request.Start();
  if (flags != 0) {
    // A failed connection while the machine has no network is expected and logged as a warning;
    // everything else is an error.
    const bool quiet = flags == OrbNetwork::ERROR_NETWORK_CONNECT && !NuUtility::NetworkAvailable();
    OrbCommon::WriteLog(quiet ? u"Warn" : u"Error", u"NetworkManager Request Error: %d", static_cast<int>(flags));
    SetServerLastError(flags);
    return 0;
  }
  const int status = request.Wait();
  if (status < 200 || status > 299) {
    CheckResult(status, request.Result(), "CQuilletServerManager::GetServerTime");
    // A status of 0 means no HTTP answer came and is replaced by kQuilletNoStatus; a 404 is kept
    // as 404.
    SetServerLastError(status != 0 ? static_cast<std::uint32_t>(status) : kQuilletNoStatus);
    return 0;
  }
  Json::Value reply;
  if (!ParseReply(request, reply)) return 0;
  if (ReplyCode(reply, "CQuilletServerManager::GetServerTime", true) != 0) return 0;
  // Integer division drops the remainder: 1700000000999 becomes 1700000000. A missing time gives
  // 0, the same value as a failure.
  return Int(reply["result"]["serverTime"]) / 1000;
}

// The first matching reason wins, so a file both locked and infected gives 1. -1 means there is no
// drive or the path is not in its map; 0 means no restriction was found, also for node data of
// another kind.
int CQuilletServerManager::GetPathRestriction(CString path) {
  if (!m_pDrive) return -1;
  CNode* node = m_pDrive->m_NodeMap.Lookup(path);
  if (!node) return -1;
  const auto* data = dynamic_cast<const CQuilletNodeData*>(node->m_pNodeData);
  if (!data) return 0;
  if (data->m_bPasswordLocked) return 1;
  if (data->m_bVirus) return 2;
  // Only items inside a shared-with-me folder, not the shared root itself.
  if (OrbCommon::IsSubPath(path, LocalizedRootNames.SharedPath)) {
    if (data->m_bCopyright) return 3;
    // Asked last because it may send a request, while the checks before it only read the node's
    // data.
    if (!HasSharedFolderQuota(path)) return 4;
  }
  return 0;
}

int CQuilletServerManager::GetSharedFolderQuota(CString key, INT64& total, INT64& used, INT64& unused,
                                                INT64& fileMaxSize) {
  SetServerLastError(0);
  const CString host = u"https://" + CServerModeInfo::GetInstance().provider->webHost;
  QuilletRequest request(*this, host + u"/api/v1/user/quota/basic?resourceKey=" + OrbCommon::QueryValueEncode(key), false);
  request.m_bNetworkNotice = false;
  // A failure here or in parsing returns before the outputs are written, so they keep the caller's
  // values.
  if (!Exchange(request, "CQuilletServerManager::GetSharedFolderQuota")) return 0;
  Json::Value reply;
  if (!ParseReply(request, reply)) return 0;
  const Json::Value& result = reply["result"];
  total = Int(result["totalQuota"]);
  used = Int(result["usedQuota"]);
  unused = Int(result["unusedQuota"]);
  fileMaxSize = Int(result["fileMaxSize"]);
  return 1;
}

int CQuilletServerManager::HasSharedFolderQuota(CString path) {
  std::shared_ptr<SharedFolderInfo> folder;
  for (const auto& [key, record] : *m_sharedFolders.Snapshot())
    if (OrbCommon::IsSubPath(path, record->strVirtualPath)) {
      // The shared pointer keeps the record alive through the request below, even if the folder
      // list changes meanwhile. The first folder containing the path is taken.
      folder = record;
      break;
    }
  // A path in no known shared folder is not restricted.
  if (!folder) return 1;
  CString key;
  {
    std::lock_guard lock(m_shareQuotaLock);
    // A check time of 0 means the owner was never asked. Otherwise the answer holds for five
    // minutes, the last millisecond included.
    if (folder->tQuotaChecked != 0 && GetTickCount64() - folder->tQuotaChecked <= kShareQuotaAgeMs)
      return folder->bQuotaOk;
    // Copied while the lock is held, because the request runs without it.
    key = folder->strResourceKey;
  }
  // Asked outside the lock; a failed request counts as quota left.
  INT64 total = 0, used = 0, unused = 0, fileMaxSize = 0;
  (void)GetSharedFolderQuota(key, total, used, unused, fileMaxSize);
  std::lock_guard lock(m_shareQuotaLock);
  // Exactly 0 unused still counts as quota left; only a negative amount, such as -1, gives 0. A
  // failed request leaves the initial 0, so its answer of 1 is also kept for five minutes.
  folder->bQuotaOk = unused >= 0 ? 1 : 0;
  folder->tQuotaChecked = GetTickCount64();
  return folder->bQuotaOk;
}
