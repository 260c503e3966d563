/*
 * Sends the program's update calls to the kit in use: the one from SetUpdateKit or, without it, a
 * built-in kit made at first need. The parameters and log handler are also kept here, to be read
 * and used without a kit. The lock covers only this state; calls into a kit are made outside it. A
 * kit put in place later does not get earlier settings from here.
 */
#include "Platform/Herald/UpdateKit.h"

#include <mutex>

#include "Platform/Herald/RefitterKit.h"

namespace NOTICE {
namespace {

std::mutex g_lock;
std::shared_ptr<UpdateKit> g_kit;  // guarded by g_lock
NoticeUpdateParams g_params;       // guarded by g_lock
std::shared_ptr<const LogHandler> g_log;  // guarded by g_lock

// The result is a copy, so a kit that SetUpdateKit replaces lives on until the call in progress
// returns.
std::shared_ptr<UpdateKit> Kit() {
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_kit) return g_kit;
  // Made once and never destroyed: its runs may still report while the
  // program's other statics go at exit.
  static const auto* builtIn = new std::shared_ptr<UpdateKit>(MakeRefitterKit());
  return *builtIn;
}

}  // namespace

void SetNoticeUpdateParams(const NoticeUpdateParams& params) {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_params = params;
  }
  // Kit() takes g_lock itself, so the block above must have released it.
  Kit()->SetNoticeUpdateParams(params);
}
void SetNoticeLogHandler(LogHandler handler) {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    // Copied before the move below empties it; an empty handler becomes null, which NoticeKitLog
    // skips.
    g_log = handler ? std::make_shared<const LogHandler>(handler) : nullptr;
  }
  Kit()->SetNoticeLogHandler(std::move(handler));
}
NoticeUpdateParams CurrentNoticeUpdateParams() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_params;
}
void NoticeKitLog(NOTICE_LOG_LEVEL level, const std::string& text) {
  std::shared_ptr<const LogHandler> log;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    log = g_log;
  }
  // Runs unlocked, so that the handler may itself log or set another handler.
  if (log) (*log)(level, text);
}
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
