#include "Platform/Herald/UpdateKit.h"

#include <mutex>

#include "Platform/Herald/RefitterKit.h"

namespace NOTICE {
namespace {

std::mutex g_lock;
std::shared_ptr<UpdateKit> g_kit;  // guarded by g_lock

std::shared_ptr<UpdateKit> Kit() {
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_kit) return g_kit;
  // Made once and never destroyed: its runs may still report while the
  // program's other statics go at exit.
  static const auto* builtIn = new std::shared_ptr<UpdateKit>(MakeRefitterKit());
  return *builtIn;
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
bool WaitUpdateEnd(unsigned milliseconds) { return Kit()->WaitUpdateEnd(milliseconds); }

void SetUpdateKit(std::shared_ptr<UpdateKit> kit) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_kit = std::move(kit);
}

}  // namespace NOTICE
