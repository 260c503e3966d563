// The main program's gateway to the update-notice kit: the kit's
// parameters, the notices' details by uuid, their read history and
// evaluation, the notice list, the version check and the self-update
// hand-off to the launcher.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "NuExplorer/UIManager/UIManager.h"
#include "Platform/Herald/UpdateKit.h"
#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

class NoticeReadHistory;

struct DownLoadInfo {
  std::string appUrl;
  std::string appMetaUrl;
  std::string backupUrl;
  std::string upgraderUrl;
  std::string upgraderMetaUrl;
  std::string upgraderVersion;

  static DownLoadInfo Of(const NOTICE::NoticeInfo& notice);
};

enum REQUEST_TYPE { REQUEST_AFTER_LOGIN = 0, REQUEST_AT_STARTUP = 1, REQUEST_FROM_UI = 2 };
enum UPDATE_TYPE { UPDATE_OPTIONAL = 0, UPDATE_FORCED = 1, UPDATE_NONE = 2 };

struct KelmoDriveNoticeDetail {
  std::string uuid;
  CString url;
  int type = UPDATE_NONE;
  std::int64_t updateTime = 0;
  DownLoadInfo downloadInfo;  // only for the types 0 and 1
};

// What the manager shows: by default the user-interface program's bridge.
class NoticeUI {
 public:
  virtual ~NoticeUI() = default;
  virtual void SetNoticeList(const std::string& listText) = 0;
  virtual void SetNoticeDetail(const KelmoDriveNoticeDetail& detail) = 0;
  virtual void ShowNoticeUpdateAlert(const KelmoDriveNoticeDetail& detail) = 0;
  // The localised text; the key itself without a program.
  virtual CString GetLocalString(const std::string& key) = 0;
};

class KelmoDriveNoticeManager : public UINoticeSource {
 public:
  using ResultCallback = std::function<void(UPDATE_TYPE, KelmoDriveNoticeManager*)>;
  using TimeoutCallback = std::function<void()>;

  struct Options {
    std::filesystem::path noticeFile;  // empty: "<notice folder>/notice.dat"
    NoticeUI* ui = nullptr;            // not owned; null: the program's bridge
    // Where the hand-off copies from and to; empty: the program's folder and
    // the Update folder.
    std::filesystem::path programFolder;
    std::filesystem::path updateFolder;
    std::vector<std::u16string> signers;  // empty: the makers' signers
  };

  // The process's manager, made by the first call (kit set up, read history
  // loaded) and never destroyed.
  static KelmoDriveNoticeManager& GetInstance();
  // The process's manager once GetInstance made it, else null.
  static KelmoDriveNoticeManager* Existing();
  explicit KelmoDriveNoticeManager(Options options);
  ~KelmoDriveNoticeManager() override;

  // Set once a forced update applies; never cleared.
  static std::atomic<unsigned char> ForceUpdatePending;

  // The kit's parameters for its next request: the account, version and
  // language now.
  void SetUpHeraldKitParams();
  void StoreNoticeDetail(const KelmoDriveNoticeDetail& detail);
  KelmoDriveNoticeDetail GetNoticeDetail(const std::string& uuid, bool& found) const;
  static bool IsNeedUpdate(const std::string& version);
  static std::vector<int> GetParsedVersion(const std::string& version);
  // Tests the requester's time-out event without waiting: true when the
  // requester has stopped waiting (or the event cannot be tested, logged).
  // The request's events belong to the requester and its handlers
  // together; the last to let go closes them.
  static bool CheckTimeout(HANDLE timeoutEvent);
  DownLoadInfo LatestDownloadInfo() const;

  // Notices.
  bool GetNoticeListData() override;
  bool CheckNewestGeneralNotice(bool fromPush);
  void StartMqtt();
  void HandleNotices(const std::vector<NOTICE::NoticeInfo>& notices, bool fromPush);
  void MarkNoticeRead(const std::string& uuid, std::int64_t updateTime) override;
  void RenewNoticePopupTime(const std::string& uuid) override;
  bool IsNoticePopupDue(const KelmoDriveNoticeDetail& detail) const;
  bool IsNoticeRead(const std::string& uuid) const;

  // Version check and self-update.
  void CheckVersionUpdateWithTimeout(REQUEST_TYPE request, const ResultCallback& onResult, TimeoutCallback onTimeout);
  void RunUpdateAsync(const DownLoadInfo& info);
  // The start-up check: a forced update hands over to the launcher at once,
  // without an alert; an optional one alerts once per update time.
  void CheckAtStartup();

  // The information page's version check and upgrade go to this manager.
  void ServeInformationPage();

  // The user-interface program's notice requests.
  UINoticeDetail GetNoticeReadInfo(const std::string& uuid) override;
  void RunUpdateAsync(const UINoticeDetail& notice) override;

 private:
  NoticeUI& UI();
  void CopyFilesAndRunUpgrade(const std::string& folder, const DownLoadInfo& info);
  void OnNoticeList(const std::vector<NOTICE::NoticeInfo>& notices);
  // The version check's answer; the result type, or -1 when it came late.
  int OnLastUpdateNotice(REQUEST_TYPE request, const NOTICE::NoticeInfo& notice);

  const Options m_options;
  std::unique_ptr<NoticeUI> m_bridgeUI;
  std::unique_ptr<NoticeReadHistory> m_readHistory;
  mutable std::recursive_mutex m_detailLock;
  std::map<std::string, KelmoDriveNoticeDetail> m_details;  // under m_detailLock
  DownLoadInfo m_latestDownloadInfo;                        // under m_detailLock
};

// The kit's log handler.
void WriteNoticeLog(NOTICE::NOTICE_LOG_LEVEL level, std::string& text);
// The error handler of every list request.
void OnGetNoticeListError(int code, const std::string& message);
