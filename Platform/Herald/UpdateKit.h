// The update kit's update half: the records and the four calls that start
// and stop one client update. The kit reports its log lines and the
// update's progress, finished download, failed download and finished
// installation through the caller's handlers, from threads of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace NOTICE {

enum NOTICE_LOG_LEVEL {
  NOTICE_LOG_FATAL = 0,
  NOTICE_LOG_ALERT = 1,
  NOTICE_LOG_CRITICAL = 2,
  NOTICE_LOG_ERROR = 3,
  NOTICE_LOG_WARNING = 4,
  NOTICE_LOG_INFO = 5,
  NOTICE_LOG_NOTICE = 6,
  NOTICE_LOG_DEBUG = 7,
};

// The parameters of the kit's next requests (texts UTF-8).
struct NoticeUpdateParams {
  std::string serviceId;  // the update-notice service ("brand")
  int environment = 2;    // 0 alpha, 1 stage, 2 real
  bool signedIn = false;
  std::string cookie;  // the signed-in account's whole cookie text
  std::string userId;
  std::string domainId;
  std::string version;  // the installed version
  std::string clientId;
  std::string userKey;
  std::string sessionCookie;  // sent only to the notice service, never logged
  int language = 5;           // 1 Korean, 2 Japanese, 3 Chinese Simplified, 4 Traditional, 5 English
};

// A notice of the notice service, and the update to run. Texts in the
// thread's code page; times in milliseconds since 1970 (UTC).
struct NoticeInfo {
  std::string uuid;
  int noticeType = 0;  // 0: no notice
  std::string url;
  std::string title;
  std::int64_t datetime = 0;
  int popupMode = 0;   // 1: pops up from a list, 2: also from a push
  int updateFlag = 0;  // 1: offers an update
  int audience = 1;    // 0: test clients only, 1: every client, 2: none
  std::int64_t updateTime = 0;
  std::string version;     // the offered version (the installed one for StartUpdate)
  std::string appUrl;      // the application package
  std::string appMetaUrl;  // the metadata
  std::string backupUrl;   // the backup metadata
  std::string upgraderUrl;
  std::string upgraderMetaUrl;
  std::string upgraderVersion;
  int forceUpdate = 0;
  std::string raw;  // the notice as received
};

using LogHandler = std::function<void(NOTICE_LOG_LEVEL level, const std::string& text)>;
using ProgressHandler = std::function<void(double percent)>;
using DownloadCompletedHandler = std::function<void(const std::string& packagePath)>;  // UTF-8
using DownloadFailedHandler = std::function<void()>;
using InstallFinishedHandler = std::function<void(int result)>;  // 0: success

// Both also reach the notice half of the kit (NoticeKit.h).
void SetNoticeUpdateParams(const NoticeUpdateParams& params);
void SetNoticeLogHandler(LogHandler handler);
// The last parameters set, and a log line through the handler set last.
NoticeUpdateParams CurrentNoticeUpdateParams();
void NoticeKitLog(NOTICE_LOG_LEVEL level, const std::string& text);
void StartUpdate(const NoticeInfo& info, ProgressHandler onProgress, DownloadCompletedHandler onDownloadCompleted,
                 DownloadFailedHandler onDownloadFailed, InstallFinishedHandler onInstallFinished);
// Stops the running update; no handler call begins after it returns.
void StopUpdate();
// Waits until the update started last has ended, its installation included,
// at most `milliseconds`; true when it has (or none was started). A program
// calls it before it exits, so that an accepted package is still installed.
bool WaitUpdateEnd(unsigned milliseconds);

// What the four calls reach: the kit in use.
class UpdateKit {
 public:
  virtual ~UpdateKit() = default;
  virtual void SetNoticeUpdateParams(const NoticeUpdateParams& params) = 0;
  virtual void SetNoticeLogHandler(LogHandler handler) = 0;
  virtual void StartUpdate(const NoticeInfo& info, ProgressHandler onProgress,
                           DownloadCompletedHandler onDownloadCompleted, DownloadFailedHandler onDownloadFailed,
                           InstallFinishedHandler onInstallFinished) = 0;
  virtual void StopUpdate() = 0;
  virtual bool WaitUpdateEnd(unsigned /*milliseconds*/) { return true; }
};

// Puts a kit in place of the built-in one, which runs the upgrader of the
// program's folder (null restores it).
void SetUpdateKit(std::shared_ptr<UpdateKit> kit);

}  // namespace NOTICE
