// Notices: the read history, the evaluation of a list's first notice, the
// notice list the user-interface program shows and the pushed notices.
#include <nlohmann/json.hpp>

#include <ctime>

#include "NuExplorer/Config/DevSwitches.h"
#include "NuExplorer/KelmoDriveNotice/KelmoDriveNoticeManager.h"
#include "NuExplorer/KelmoDriveNotice/KelmoDriveNoticeManagerHelper.h"
#include "NuExplorer/KelmoDriveNotice/KitRequest.h"
#include "NuExplorer/KelmoDriveNotice/NoticeRules.h"
#include "NuExplorer/KelmoDrive/Update/NoticeReadHistory.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Herald/NoticeKit.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Win32/Error.h"
#include "Platform/Text/CodePage.h"
#include "controls/OrbTheme.h"

namespace {

OrbLogger Log() { return OrbLogger(u"Notice"); }

std::int64_t NowSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

// GetNoticeListData blocks its caller for at most this long; the log line divides it by 1000 and
// so reports 10 seconds.
constexpr DWORD kListWaitMs = 10000;

}  // namespace

// Audience 2 is always refused and 0 passes only while the testNoticeUpdate switch is on; any
// other value, such as 1, passes.
bool NoticeRules::PassesAudience(const NOTICE::NoticeInfo& notice) {
  return notice.audience != 2 && (notice.audience != 0 || DevSwitches.testNoticeUpdate != 0);
}

// The notice's version is not looked at here. Callers that act on an update have to ask
// IsNeedUpdate as well, as HandleNotices and OnNoticeList do.
bool NoticeRules::MayOfferUpdate(const NOTICE::NoticeInfo& notice) {
  return PassesAudience(notice) && notice.noticeType != 1 && notice.noticeType != 3 && notice.updateFlag == 1;
}

KelmoDriveNoticeDetail NoticeRules::DetailOf(const NOTICE::NoticeInfo& notice, int type) {
  KelmoDriveNoticeDetail detail;
  detail.uuid = notice.uuid;
  detail.url = CString(Platform::Utf8ToUtf16(notice.url).c_str());
  detail.type = type;
  detail.updateTime = notice.updateTime;
  // UPDATE_NONE leaves downloadInfo with empty strings, so a plain notice carries no addresses to
  // download from.
  if (type == UPDATE_OPTIONAL || type == UPDATE_FORCED) detail.downloadInfo = DownLoadInfo::Of(notice);
  return detail;
}

void KelmoDriveNoticeManager::MarkNoticeRead(const std::string& uuid, std::int64_t updateTime) {
  // Zero means the caller does not know the update time, so the stored detail supplies it. For a
  // uuid that was never stored, zero goes on to the history as it is.
  if (updateTime == 0) {
    bool found = false;
    const KelmoDriveNoticeDetail stored = GetNoticeDetail(uuid, found);
    if (found) updateTime = stored.updateTime;
  }
  m_readHistory->MarkNoticeRead(uuid, updateTime, NowSeconds());
}

void KelmoDriveNoticeManager::RenewNoticePopupTime(const std::string& uuid) {
  m_readHistory->RenewNoticePopupTime(uuid, NowSeconds());
}

bool KelmoDriveNoticeManager::IsNoticePopupDue(const KelmoDriveNoticeDetail& detail) const {
  return m_readHistory->IsNoticePopupDue(detail.uuid, detail.updateTime);
}

bool KelmoDriveNoticeManager::IsNoticeRead(const std::string& uuid) const { return m_readHistory->IsNoticeRead(uuid); }

// Evaluates only the first notice of the list and ignores the rest. The outcome is nothing, a
// plain notice popup or an update alert, depending on the update type, popupMode and whether the
// notice was pushed.
void KelmoDriveNoticeManager::HandleNotices(const std::vector<NOTICE::NoticeInfo>& notices, bool fromPush) {
  if (notices.empty()) return;
  const NOTICE::NoticeInfo& notice = notices.front();
  int type = UPDATE_NONE;
  if (NoticeRules::MayOfferUpdate(notice))
    type = notice.forceUpdate == 1 ? UPDATE_FORCED : UPDATE_OPTIONAL;
  else if (notice.updateFlag == 2)
    return;
  // Other popup modes end here, before the detail is stored.
  if (notice.popupMode != 1 && notice.popupMode != 2) return;
  const KelmoDriveNoticeDetail detail = NoticeRules::DetailOf(notice, type);
  // Stored before the user interface hears of the notice, because its later requests come back
  // with the uuid and are answered from this store.
  StoreNoticeDetail(detail);
  if (type == UPDATE_NONE) {
    // Mode 2 pops up from either source, mode 1 only from a list request. A pushed notice with
    // mode 1 is therefore stored but not shown.
    if ((notice.popupMode == 2 || !fromPush) && IsNoticePopupDue(detail)) {
      MarkNoticeRead(detail.uuid, detail.updateTime);
      UI().SetNoticeDetail(detail);
    }
    return;
  }
  // Updates found by a list request are the version check's.
  if (!fromPush || !IsNeedUpdate(notice.version)) return;
  // A forced update skips the due test and the read mark, so each push of it alerts again. The
  // pending flag is raised before the alert, so it is already set when the user can react.
  if (type == UPDATE_FORCED) {
    ForceUpdatePending.exchange(1);
    UI().ShowNoticeUpdateAlert(detail);
  } else if (IsNoticePopupDue(detail)) {
    MarkNoticeRead(detail.uuid, detail.updateTime);
    UI().ShowNoticeUpdateAlert(detail);
  }
}

void OnGetNoticeListError(int code, const std::string& message) {
  Log().Error("GetNoticeList failed, error:{} {}", code, message);
}

// Turns the kit's callback into a blocking call with two events: the handler sets "done" when the
// answer comes, and the requester sets "timeout" when it stops waiting. The handler shares
// ownership of the request, so a late answer still finds both events open.
bool KelmoDriveNoticeManager::GetNoticeListData() {
  SetUpHeraldKitParams();
  auto request = std::make_shared<KitRequest>();
  request->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!request->done) {
    Log().Error("Create event noticeListReadyEvent failed, ec: {}", static_cast<unsigned>(GetLastError()));
    return false;
  }
  // Auto-reset, unlike "done": the test in CheckTimeout consumes the signal, so one SetEvent
  // answers one check.
  request->timeout = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!request->timeout) {
    Log().Error("Create event timeoutEvent failed, ec: {}", static_cast<unsigned>(GetLastError()));
    return false;
  }
  const bool requested = NOTICE::GetNoticeList(
      [this, request](const std::vector<NOTICE::NoticeInfo>& notices) {
        if (CheckTimeout(request->timeout)) return;  // the requester gave up
        // Signalled before the list is processed, so the 10 seconds cover only the arrival of the
        // answer. The requester may return while OnNoticeList is still building the list.
        SetEvent(request->done);
        OnNoticeList(notices);
      },
      &OnGetNoticeListError);
  const DWORD wait = WaitForSingleObject(request->done, kListWaitMs);
  if (wait == WAIT_OBJECT_0) return requested;
  // Reached on a time-out and on a failed wait alike; either way an answer arriving later is
  // dropped by the handler.
  SetEvent(request->timeout);
  if (wait == WAIT_TIMEOUT)
    Log().Error("GetNoticeList does not return after waiting {}s", kListWaitMs / 1000);
  else if (wait == WAIT_FAILED)
    Log().Error("WaitForSingleObject failed, ec: {}", static_cast<unsigned>(GetLastError()));
  else
    Log().Error("WaitForSingleObject return: {}", static_cast<unsigned>(wait));
  return false;
}

void KelmoDriveNoticeManager::OnNoticeList(const std::vector<NOTICE::NoticeInfo>& notices) {
  if (notices.empty()) return;
  UI().SetNoticeList(std::string());
  // Has to run before the loop: it may mark the first notice read, and the IsRead values below are
  // taken afterwards. With fromPush false it raises no update alert.
  HandleNotices(notices, false);
  nlohmann::json data = nlohmann::json::array();
  for (const NOTICE::NoticeInfo& notice : notices) {
    int type = UPDATE_NONE;
    if (NoticeRules::MayOfferUpdate(notice) && IsNeedUpdate(notice.version))
      type = notice.forceUpdate == 1 ? UPDATE_FORCED : UPDATE_OPTIONAL;
    // Replaces what HandleNotices stored for the first notice. If its version needs no update,
    // UPDATE_OPTIONAL from there becomes UPDATE_NONE here and the download addresses go with it.
    StoreNoticeDetail(NoticeRules::DetailOf(notice, type));
    data.push_back({{"Datetime", KelmoDriveNoticeManagerHelper::ConvertUnixTimestampToDateString(notice.datetime)},
                    {"Data", KelmoDriveNoticeManagerHelper::MakeNoticeListTitle(UI(), notice.noticeType, notice.title)},
                    {"Uuid", notice.uuid},
                    {"IsRead", IsNoticeRead(notice.uuid)}});
  }
  const bool korean = GetThemeInfo().GetLanguage() == ExplorerLanguage::Korean;
  const nlohmann::json list = {{"lang", korean ? "ko-kr" : "en-us"}, {"data", data}};
  // Notice titles come from outside, and dump throws on invalid UTF-8 by default; "replace" puts a
  // substitute character there, so one bad title does not lose the list. The indent of -1 keeps
  // the text on one line.
  UI().SetNoticeList(list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Does not wait for the answer; the return value is the kit's reply to the request itself. The
// handler keeps a bare pointer to this manager, which must outlive the answer.
bool KelmoDriveNoticeManager::CheckNewestGeneralNotice(bool fromPush) {
  SetUpHeraldKitParams();
  return NOTICE::GetNoticeList(
      [this, fromPush](const std::vector<NOTICE::NoticeInfo>& notices) {
        if (!notices.empty()) HandleNotices(notices, fromPush);
      },
      &OnGetNoticeListError);
}

// Pushed notices are all logged raw, but HandleNotices then evaluates only the first. The
// subscription holds a bare pointer to this manager, and the kit's parameters are not set here as
// they are for list requests.
void KelmoDriveNoticeManager::StartMqtt() {
  NOTICE::StartNoticeMqtt([this](const std::vector<NOTICE::NoticeInfo>& notices) {
    Log().Warn("Receive notice info from MQTT");
    for (const NOTICE::NoticeInfo& notice : notices) Log().Info("Raw notice info: {}", notice.raw);
    HandleNotices(notices, true);
  });
}
