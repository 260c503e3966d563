// The version check against the last update notice, and the self-update
// hand-off: the upgrader refreshed when the kit needs it, the updater's
// files copied into the Update folder, the launcher's start posted.
#include "NuExplorer/Config/DevSwitches.h"
#include "NuExplorer/KelmoDriveNotice/KelmoDriveNoticeManager.h"
#include "NuExplorer/KelmoDriveNotice/KitRequest.h"
#include "NuExplorer/KelmoDriveNotice/NoticeRules.h"
#include "NuExplorer/KelmoDrive/Update/UpdateHandOff.h"
#include "NuExplorer/UIInterfaces/InfoSettingHandler.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Herald/NoticeKit.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Win32/Error.h"
#include "codesign/SignerNames.h"

namespace {

OrbLogger Log() { return OrbLogger(u"Notice"); }

// The version check and the upgrader's download both wait this long, 10 seconds, before the
// requester gives up.
constexpr DWORD kKitWaitMs = 10000;

// Takes the waits that ended without an expected event: a timeout gets the caller's own text, a
// failed wait its error code, and another result is logged as a number.
void LogWaitEnd(DWORD wait, const char* timeoutText, const char* call) {
  if (wait == WAIT_TIMEOUT)
    Log().Error("{}", timeoutText);
  else if (wait == WAIT_FAILED)
    Log().Error("{} failed, ec: {}", call, static_cast<unsigned>(GetLastError()));
  else
    Log().Error("{} return: {}", call, static_cast<unsigned>(wait));
}

}  // namespace

// Runs inside the kit's answer. The download info and the detail are stored before an alert is
// shown or the type is returned, so whoever acts on either finds them ready. A notice that fails a
// test changes nothing.
int KelmoDriveNoticeManager::OnLastUpdateNotice(REQUEST_TYPE request, const NOTICE::NoticeInfo& notice) {
  // Kinds 1 and 3 count here; only the audience test is stricter than the
  // list's: an unknown audience is nobody.
  const bool audience = notice.audience == 1 || (notice.audience == 0 && DevSwitches.testNoticeUpdate != 0);
  if (notice.noticeType == 0 || notice.updateFlag != 1 || !audience || !IsNeedUpdate(notice.version))
    return UPDATE_NONE;
  const DownLoadInfo info = DownLoadInfo::Of(notice);
  {
    // The guard ends with this block, so it does not hold m_detailLock while the user interface is
    // called.
    std::lock_guard<std::recursive_mutex> guard(m_detailLock);
    m_latestDownloadInfo = info;
  }
  const int type = notice.forceUpdate == 1 ? UPDATE_FORCED : UPDATE_OPTIONAL;
  KelmoDriveNoticeDetail detail = NoticeRules::DetailOf(notice, type);
  detail.downloadInfo = info;
  StoreNoticeDetail(detail);
  // At startup popupMode is not looked at: an optional update alerts, and a forced one does not
  // because CheckAtStartup starts it itself. For other requests modes 1 and 2 alert, whatever the
  // type.
  const bool alert = request == REQUEST_AT_STARTUP ? type == UPDATE_OPTIONAL
                                                   : notice.popupMode == 1 || notice.popupMode == 2;
  if (alert) {
    if (type == UPDATE_FORCED) {
      // A forced update gets no read mark and is not asked whether it is due, so it alerts again
      // at each check that comes here.
      ForceUpdatePending.exchange(1);
      UI().ShowNoticeUpdateAlert(detail);
    } else if (IsNoticePopupDue(detail)) {
      // The mark carries the update time, so the same offer stays quiet afterwards and one with a
      // new time is due again.
      MarkNoticeRead(detail.uuid, detail.updateTime);
      UI().ShowNoticeUpdateAlert(detail);
    }
  }
  return type;
}

// Blocks until the kit answers or kKitWaitMs is over. Both callbacks run on the calling thread
// before the return, so they may refer to the caller's locals. After an error from the kit, or
// when an event cannot be created, neither of them runs.
void KelmoDriveNoticeManager::CheckVersionUpdateWithTimeout(REQUEST_TYPE request, const ResultCallback& onResult,
                                                           TimeoutCallback onTimeout) {
  auto events = std::make_shared<KitRequest>();
  // The two FALSE arguments make the event auto-reset and unsignalled at first, so one wait uses
  // up one signal.
  events->done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  events->failed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  events->timeout = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!events->done || !events->failed || !events->timeout) {
    Log().Error("Create event failed, ec: {}", static_cast<unsigned>(GetLastError()));
    return;
  }
  // Shared, because the handler may still run when this method has returned. It is stored before
  // done is signalled, so the waiter reads the finished value.
  auto result = std::make_shared<std::atomic<int>>(UPDATE_NONE);
  SetUpHeraldKitParams();
  NOTICE::GetLastUpdateNotice(
      [this, events, request, result](const NOTICE::NoticeInfo& notice) {
        if (CheckTimeout(events->timeout)) return;  // dropped: the requester gave up
        result->store(OnLastUpdateNotice(request, notice));
        SetEvent(events->done);
      },
      [events](int code, const std::string& message) {
        Log().Error("GetLastUpdateNotice failed, error: {}, msg: {}", code, message);
        if (!CheckTimeout(events->timeout)) SetEvent(events->failed);
      });
  const HANDLE waits[2] = {events->done, events->failed};
  // FALSE ends the wait at the first of the two events; the offset from WAIT_OBJECT_0 tells done
  // (0) from failed (1).
  const DWORD wait = WaitForMultipleObjects(2, waits, FALSE, kKitWaitMs);
  if (wait == WAIT_OBJECT_0) {
    if (onResult) onResult(static_cast<UPDATE_TYPE>(result->load()), this);
  } else if (wait != WAIT_OBJECT_0 + 1) {
    LogWaitEnd(wait, "GetLastUpdateNotice timeout", "WaitForMultipleObjects");
    // Set before onTimeout runs, so an answer that comes during that callback is already dropped.
    SetEvent(events->timeout);
    if (onTimeout) onTimeout();
  }
}

// Without a new upgrader the copy runs on the calling thread. With one it runs in the download's
// handler while the caller waits up to kKitWaitMs. A timeout cancels nothing: the handler still
// copies and hands over when the download ends later.
void KelmoDriveNoticeManager::RunUpdateAsync(const DownLoadInfo& info) {
  auto events = std::make_shared<KitRequest>();
  events->done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  events->timeout = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!events->done || !events->timeout) {
    Log().Error("Create event failed, ec: {}", static_cast<unsigned>(GetLastError()));
    return;
  }
  if (NOTICE::IsNeedSelfUpdate(info.upgraderUrl, info.upgraderMetaUrl, info.upgraderVersion)) {
    // info is captured by value, because a slow download can outlive the caller's reference.
    NOTICE::DownloadUpgrader(info.upgraderUrl, info.upgraderMetaUrl,
                             [this, info, events](const std::string& folder, int error) {
                               if (error != 0)
                                 Log().Error("DownloadUpgrader failed, error code: {}", error);
                               else
                                 CopyFilesAndRunUpgrade(folder, info);
                               // The download's folder was the kit's, for this copy only.
                               std::error_code ignored;
                               // File system errors go to ignored instead of being thrown, so a
                               // folder that cannot be removed does not keep done from being
                               // signalled.
                               if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
                               if (!CheckTimeout(events->timeout)) SetEvent(events->done);
                             });
  } else {
    CopyFilesAndRunUpgrade(std::string(), info);
    // The event stays signalled until a wait takes it, so the wait below returns at once.
    SetEvent(events->done);
  }
  const DWORD wait = WaitForSingleObject(events->done, kKitWaitMs);
  if (wait == WAIT_OBJECT_0) {
    Log().Info("RunUpdateAsync finished");
    return;
  }
  LogWaitEnd(wait, "DownloadUpgrader time out", "WaitForSingleObject");
  // A late handler now skips its signal, but not its copy, unlike a late answer to the version
  // check, which is dropped whole.
  SetEvent(events->timeout);
}

// A forced update is started from the result callback, with the info OnLastUpdateNotice has just
// stored. The empty last argument means that nobody is told of a timeout.
void KelmoDriveNoticeManager::CheckAtStartup() {
  CheckVersionUpdateWithTimeout(
      REQUEST_AT_STARTUP,
      [](UPDATE_TYPE result, KelmoDriveNoticeManager* manager) {
        if (result == UPDATE_FORCED) manager->RunUpdateAsync(manager->LatestDownloadInfo());
      },
      {});
}

void KelmoDriveNoticeManager::ServeInformationPage() {
  UpdateCheckServices services;
  // onResult can be captured by reference below, because the check calls it before it returns and
  // not from the kit's handler.
  services.checkFromUI = [this](std::function<void(int)> onResult, std::function<void()> onTimeout) {
    CheckVersionUpdateWithTimeout(
        REQUEST_FROM_UI, [&onResult](UPDATE_TYPE result, KelmoDriveNoticeManager*) { onResult(result); },
        std::move(onTimeout));
  };
  // Takes the info of the last accepted check, so a check has to come first.
  services.runLatest = [this] { RunUpdateAsync(LatestDownloadInfo()); };
  CInfoSettingHandler::SetUpdateCheckServices(std::move(services));
}

// Each option left empty falls back to the product's own folder or signer names; the tests fill
// them to work in temporary folders with a signer of their own.
void KelmoDriveNoticeManager::CopyFilesAndRunUpgrade(const std::string& folder, const DownLoadInfo& info) {
  const std::filesystem::path program =
      m_options.programFolder.empty() ? UpdateHandOff::ProgramFolder() : m_options.programFolder;
  const std::filesystem::path update =
      m_options.updateFolder.empty() ? UpdateHandOff::UpdateFolder() : m_options.updateFolder;
  const std::vector<std::u16string> signers =
      m_options.signers.empty() ? codesign::MakersSignerNames() : m_options.signers;
  UpdateHandOff::CopyFilesAndRunUpgrade(program, folder, update, {info.appUrl, info.appMetaUrl, info.backupUrl},
                                        signers);
}
