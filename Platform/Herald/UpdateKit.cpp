#include "Platform/Herald/UpdateKit.h"

#include <mutex>

namespace NOTICE {
namespace {

// Until the kit that runs the upgrader is in place: every update fails at
// once, and says why.
class UnavailableKit : public UpdateKit {
 public:
  void SetNoticeUpdateParams(const NoticeUpdateParams&) override {}
  void SetNoticeLogHandler(LogHandler handler) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_log = std::move(handler);
  }
  void StartUpdate(const NoticeInfo&, ProgressHandler, DownloadCompletedHandler, DownloadFailedHandler onFailed,
                   InstallFinishedHandler) override {
    LogHandler log;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      log = m_log;
    }
    if (log) log(NOTICE_LOG_ERROR, "update kit: no update engine on this system");
    if (onFailed) onFailed();
  }
  void StopUpdate() override {}

 private:
  std::mutex m_lock;
  LogHandler m_log;  // guarded by m_lock
};

std::mutex g_lock;
std::shared_ptr<UpdateKit> g_kit;  // guarded by g_lock

std::shared_ptr<UpdateKit> Kit() {
  std::lock_guard<std::mutex> guard(g_lock);
  if (!g_kit) g_kit = std::make_shared<UnavailableKit>();
  return g_kit;
}

}  // namespace

void SetNoticeUpdateParams(const NoticeUpdateParams& params) { Kit()->SetNoticeUpdateParams(params); }
void SetNoticeLogHandler(LogHandler handler) { Kit()->SetNoticeLogHandler(std::move(handler)); }
void StartUpdate(const NoticeInfo& info, ProgressHandler onProgress, DownloadCompletedHandler onDownloadCompleted,
                 DownloadFailedHandler onDownloadFailed, InstallFinishedHandler onInstallFinished) {
  Kit()->StartUpdate(info, std::move(onProgress), std::move(onDownloadCompleted), std::move(onDownloadFailed),
                     std::move(onInstallFinished));
}
void StopUpdate() { Kit()->StopUpdate(); }

void SetUpdateKit(std::shared_ptr<UpdateKit> kit) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_kit = std::move(kit);
}

}  // namespace NOTICE
