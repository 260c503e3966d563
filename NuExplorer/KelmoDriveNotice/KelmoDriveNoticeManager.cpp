// The manager itself: construction, the kit's parameters, the details by
// uuid and the kit's log lines.
#include "NuExplorer/KelmoDriveNotice/KelmoDriveNoticeManager.h"

#include <fmt/format.h>

#include <stdexcept>

#include "NuCommon/HostTable.h"
#include "NuCommon/KelmoDriveServerMode.h"
#include "NuCommon/LocalizedRootNames.h"
#include "NuCommon/ProductFolders.h"
#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/UIProgramBridge.h"
#include "NuExplorer/KelmoDrive/KelmoDriveDataProvider.h"
#include "NuExplorer/KelmoDriveNotice/KelmoDriveNoticeManagerHelper.h"
#include "NuExplorer/KelmoDrive/Update/NoticeKitProxy.h"
#include "NuExplorer/KelmoDrive/Update/NoticeReadHistory.h"
#include "NuExplorer/KelmoDrive/Update/VersionCheck.h"
#include "NuExplorer/Settings/SettingsFacade.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Herald/NoticeKit.h"
#include "Platform/Sync/Event.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Win32/Error.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"

std::atomic<unsigned char> KelmoDriveNoticeManager::ForceUpdatePending{0};

namespace {

// The product's service id at the notice service.
constexpr char kServiceId[] = "kelmo_drive";

OrbLogger Log() { return OrbLogger(u"Notice"); }

std::string Utf8(const CString& text) { return Platform::Utf16ToUtf8(text.View()); }

// Leaves the download addresses out. When the user interface asks for the update, RunUpdateAsync
// finds them again by uuid.
UINoticeDetail ToUI(const KelmoDriveNoticeDetail& detail) {
  return UINoticeDetail{detail.uuid, detail.url, detail.type, detail.updateTime};
}

// The user-interface program's bridge; nothing is shown without one.
class BridgeNoticeUI : public NoticeUI {
 public:
  void SetNoticeList(const std::string& listText) override {
    if (CUIManager* ui = Manager()) ui->SetNoticeList(listText);
  }
  void SetNoticeDetail(const KelmoDriveNoticeDetail& detail) override {
    if (CUIManager* ui = Manager()) ui->SetNoticeDetail(ToUI(detail));
  }
  void ShowNoticeUpdateAlert(const KelmoDriveNoticeDetail& detail) override {
    if (CUIManager* ui = Manager()) ui->ShowNoticeUpdateAlert(ToUI(detail));
  }
  CString GetLocalString(const std::string& key) override { return UIProgram::LocalString(key.c_str()); }

 private:
  // Looked up on every call, so a bridge that appears later is used from then on. The cast gives
  // null both without a bridge and with one of another type, and the callers then do nothing.
  static CUIManager* Manager() { return dynamic_cast<CUIManager*>(UIProgram::Bridge()); }
};

// Any mode not named here, including an unknown one, counts as environment 2.
int EnvironmentOfServerMode(std::int32_t mode) {
  switch (mode) {
    case NuUtility::Stage:
      return 1;
    case NuUtility::Alpha:
    case NuUtility::Dev:
      return 0;
    default:
      return 2;
  }
}

// Maps Windows language ids to the kit's own numbers. The whole id is compared, not just the
// primary language: 1033 (US English) gives 5, but 2057 (British English) falls through to 0.
int LanguageOfUILanguageId(LANGID id) {
  switch (id) {
    case 1042:
      return 1;
    case 1041:
      return 2;
    case 2052:
      return 3;
    case 1028:
      return 4;
    case 1033:
      return 5;
    default:
      return 0;
  }
}

// A configured path wins. If the default folder cannot be turned into a native path, the result is
// empty and is passed to the read history like that.
std::filesystem::path NoticeFilePath(const std::filesystem::path& configured) {
  if (!configured.empty()) return configured;
  std::string native;
  if (Platform::ToNativePath((GetNoticeFolder() + u"\\notice.dat").View(), native) != 0) return {};
  return native;
}

// The kit's own requests go through the proxy in effect.
void HandProxyToKit() {
  SettingsFacade& settings = OrbSettingsMgr::GetGlobalSettings();
  OrbSettingsMgr::KelmoDriveSettingManager* store = settings.manager.get();
  // The kit's proxy is left untouched unless the settings are loaded and either the system proxy
  // or an own proxy is switched on.
  if (!store || !store->m_nLoaded || !(store->m_nUseSystemProxy || store->m_nUseProxy)) return;
  const NetworkProxy proxy = store->GetProxyInfo().ToNetworkProxy();
  const std::string text = NoticeKitProxyText(proxy.kind, proxy.host.GetString(), proxy.port.GetString());
  if (text.empty()) return;
  // This runs inside the manager's constructor. An exception escaping from here would abort the
  // construction in GetInstance, so a refused proxy is only logged and the manager starts without
  // it.
  try {
    NOTICE::SetProxyManually(text, proxy.userName.GetString(), proxy.password.GetString());
  } catch (const std::exception& error) {
    OrbLogger(u"Proxy").Error("HeraldKit set proxy failed with error: {}", error.what());
  }
}

}  // namespace

// The values are matched by position, so their order must follow the members of DownLoadInfo. All
// of those are strings, and a swapped pair would still compile.
DownLoadInfo DownLoadInfo::Of(const NOTICE::NoticeInfo& notice) {
  return {notice.appUrl, notice.appMetaUrl, notice.backupUrl, notice.upgraderUrl, notice.upgraderMetaUrl,
          notice.upgraderVersion};
}

namespace {
// Kept apart from the static in GetInstance so that Existing can look for the manager without
// creating it.
std::atomic<KelmoDriveNoticeManager*> g_instance{nullptr};
}  // namespace

// The initialiser of the local static runs once, and threads calling meanwhile wait for it. The
// service address is set first, so the kit knows it before the manager is constructed and can send
// a request.
KelmoDriveNoticeManager& KelmoDriveNoticeManager::GetInstance() {
  static KelmoDriveNoticeManager* const instance = [] {
    const CString service = NuUtility::GetHost(NuUtility::HostKeys::kNoticeService);
    const CString broker = NuUtility::GetHost(NuUtility::HostKeys::kNoticeBroker);
    NOTICE::SetNoticeServiceAddress({"https://" + Utf8(service), Utf8(broker), true});
    // Never destroyed: the kit's threads may still answer at exit.
    auto* made = new KelmoDriveNoticeManager(Options{});
    // Published only after the constructor has finished, so Existing returns either null or a
    // complete manager.
    g_instance.store(made);
    return made;
  }();
  return *instance;
}

KelmoDriveNoticeManager* KelmoDriveNoticeManager::Existing() { return g_instance.load(); }

// The bridge is created only when the options bring no user interface, so UI() has exactly one
// target. The log handler is installed before the proxy is handed over, so that kit messages from
// that step are logged too. It captures nothing and does not depend on this object's lifetime.
KelmoDriveNoticeManager::KelmoDriveNoticeManager(Options options) : m_options(std::move(options)) {
  if (!m_options.ui) m_bridgeUI = std::make_unique<BridgeNoticeUI>();
  NOTICE::SetNoticeLogHandler([](NOTICE::NOTICE_LOG_LEVEL level, const std::string& text) {
    // WriteNoticeLog takes a non-const reference, while the kit passes its text as const.
    std::string copy = text;
    WriteNoticeLog(level, copy);
  });
  HandProxyToKit();
  m_readHistory = std::make_unique<NoticeReadHistory>(NoticeFilePath(m_options.noticeFile));
}

KelmoDriveNoticeManager::~KelmoDriveNoticeManager() = default;

NoticeUI& KelmoDriveNoticeManager::UI() { return m_options.ui ? *m_options.ui : *m_bridgeUI; }

// The text is passed as an argument to "{}", not as the format, so braces in it are printed as
// they are. Levels not listed are dropped.
void WriteNoticeLog(NOTICE::NOTICE_LOG_LEVEL level, std::string& text) {
  OrbLogger log(u"Notice");
  switch (level) {
    case NOTICE::NOTICE_LOG_FATAL:
      return log.Write(OrbLog::LogLevel::Critical, "{}", text);
    case NOTICE::NOTICE_LOG_ERROR:
      return log.Error("{}", text);
    case NOTICE::NOTICE_LOG_WARNING:
      return log.Warn("{}", text);
    case NOTICE::NOTICE_LOG_INFO:
      return log.Info("{}", text);
    case NOTICE::NOTICE_LOG_DEBUG:
      return log.Write(OrbLog::LogLevel::Debug, "{}", text);
    default:
      return;
  }
}

// Builds a fresh parameter set on each call, so after a sign-out no value of the former account is
// carried over. The list requests call it just before asking, which makes them use the account and
// language of that moment.
void KelmoDriveNoticeManager::SetUpHeraldKitParams() {
  NOTICE::NoticeUpdateParams params;
  params.serviceId = kServiceId;
  params.environment = EnvironmentOfServerMode(NuUtility::KelmoDriveServerMode::GetInstance().modePrefixes.mode);
  params.version = Utf8(NuUtility::GetInstalledVersion());
  params.language = LanguageOfUILanguageId(GetUILanguageId());
  CAccountData account;
  bool signedIn = false;
  if (CAccountManager* accounts = CAccountManager::GetInstance()) {
    // The account pointer is used only under this lock. The data is copied out, and the
    // conversions and cookie parsing below work on the copy after the lock is released.
    auto lock = accounts->Lock();
    // An active account without a client counts as signed out.
    if (CAccount* active = accounts->GetActiveAccount(); active && active->HasClient()) {
      account = active->m_AccountData;
      signedIn = true;
    }
  }
  if (signedIn) {
    params.signedIn = true;
    params.cookie = Utf8(account.m_strCookie);
    params.userId = Utf8(account.m_strLoginId);
    params.domainId = Utf8(account.m_strDomainId);
    std::string session;
    std::string region;
    // Without both cookies the request still goes out as signed in, with the cookie, user id and
    // domain id, but clientId, userKey and sessionCookie stay unset.
    if (KelmoDriveNoticeManagerHelper::GetSessionAndRegionCookies(std::u16string(account.m_strCookie.View()), session,
                                                                  region)) {
      params.clientId = fmt::format("{}-{}", "drive_win_upgrade", GetClientKey());
      // For example, region "jp1" and user id "U100" give "kelmo.jp1.U100".
      params.userKey = fmt::format("{}.{}.{}", "kelmo", region, params.userId);
      params.sessionCookie = session;
    } else {
      Log().Error("The session and region cookies are not in the account's cookie");
    }
  }
  NOTICE::SetNoticeUpdateParams(params);
}

// A notice without a uuid could not be looked up again and is dropped. A second detail with the
// same uuid replaces the first.
void KelmoDriveNoticeManager::StoreNoticeDetail(const KelmoDriveNoticeDetail& detail) {
  if (detail.uuid.empty()) return;
  std::lock_guard<std::recursive_mutex> guard(m_detailLock);
  m_details[detail.uuid] = detail;
}

// Returns a copy, so the caller can use it after the lock is released. "found" is written in
// either case; an unknown uuid gives a default detail of type UPDATE_NONE.
KelmoDriveNoticeDetail KelmoDriveNoticeManager::GetNoticeDetail(const std::string& uuid, bool& found) const {
  std::lock_guard<std::recursive_mutex> guard(m_detailLock);
  const auto stored = m_details.find(uuid);
  found = stored != m_details.end();
  return found ? stored->second : KelmoDriveNoticeDetail{};
}

bool KelmoDriveNoticeManager::IsNeedUpdate(const std::string& version) { return UpdateVersion::IsNeedUpdate(version); }

std::vector<int> KelmoDriveNoticeManager::GetParsedVersion(const std::string& version) {
  return UpdateVersion::GetParsedVersion(version);
}

// The zero wait only polls. Every unexpected result counts as timed out, so when in doubt the
// handler drops the answer rather than act for a requester that may be gone.
bool KelmoDriveNoticeManager::CheckTimeout(HANDLE timeoutEvent) {
  const DWORD result = WaitForSingleObject(timeoutEvent, 0);
  switch (result) {
    // The event GetNoticeListData makes is auto-reset, so this successful test also clears it; a
    // second check on the same event would return false.
    case WAIT_OBJECT_0:
      return true;
    case WAIT_TIMEOUT:
      return false;
    case WAIT_ABANDONED:
      Log().Error("WaitForSingleObject return WAIT_ABANDONED");
      return true;
    default:
      Log().Error("WaitForSingleObject return WAIT_FAILED, error: {}", static_cast<unsigned>(GetLastError()));
      return true;
  }
}

DownLoadInfo KelmoDriveNoticeManager::LatestDownloadInfo() const {
  std::lock_guard<std::recursive_mutex> guard(m_detailLock);
  return m_latestDownloadInfo;
}

UINoticeDetail KelmoDriveNoticeManager::GetNoticeReadInfo(const std::string& uuid) {
  bool found = false;
  const KelmoDriveNoticeDetail detail = GetNoticeDetail(uuid, found);
  return found ? ToUI(detail) : UINoticeDetail{};
}

// Only the uuid is taken from the user interface's record; the addresses come from the stored
// detail. An unknown uuid starts nothing.
void KelmoDriveNoticeManager::RunUpdateAsync(const UINoticeDetail& notice) {
  bool found = false;
  const KelmoDriveNoticeDetail detail = GetNoticeDetail(notice.uuid, found);
  if (found) RunUpdateAsync(detail.downloadInfo);
}
