/*
 * Forwards the free functions of the notice API to the kit in force: the one installed with
 * SetNoticeKit, or else the built-in one, made on first need. The lock covers only the choice of
 * the kit, and the call itself runs on a shared copy. A kit replaced in the middle of a call
 * therefore stays alive until that call returns.
 */
#include "Platform/Herald/NoticeKit.h"

#include <mutex>

#include "Platform/Herald/NoticeServiceKit.h"

namespace NOTICE {
namespace {

std::mutex g_lock;
std::shared_ptr<NoticeKit> g_kit;  // guarded by g_lock

// Returns the pointer by value, so the caller holds a reference of its own once the lock is
// released.
std::shared_ptr<NoticeKit> Kit() {
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_kit) return g_kit;
  // Made once and never destroyed: its requests may still answer while the
  // program's other statics go at exit.
  static const auto* builtIn = new std::shared_ptr<NoticeKit>(BuiltInNoticeServiceKit());
  return *builtIn;
}

}  // namespace

// Goes past Kit() to the built-in kit's settings, so it works before that kit exists and has no
// effect on an installed one.
void SetNoticeServiceAddress(const NoticeServiceAddress& address) { SetNoticeServiceKitAddress(address); }
void SetProxyManually(const std::string& proxy, const std::string& user, const std::string& password) {
  Kit()->SetProxyManually(proxy, user, password);
}
bool GetNoticeList(NoticeListHandler onList, NoticeErrorHandler onError) {
  return Kit()->GetNoticeList(std::move(onList), std::move(onError));
}
bool GetLastUpdateNotice(NoticeHandler onNotice, NoticeErrorHandler onError) {
  return Kit()->GetLastUpdateNotice(std::move(onNotice), std::move(onError));
}
void StartNoticeMqtt(NoticeListHandler onList) { Kit()->StartNoticeMqtt(std::move(onList)); }
bool IsNeedSelfUpdate(const std::string& upgraderUrl, const std::string& upgraderMetaUrl,
                      const std::string& upgraderVersion) {
  return Kit()->IsNeedSelfUpdate(upgraderUrl, upgraderMetaUrl, upgraderVersion);
}
void DownloadUpgrader(const std::string& upgraderUrl, const std::string& upgraderMetaUrl,
                      UpgraderDownloadHandler onDownloaded) {
  Kit()->DownloadUpgrader(upgraderUrl, upgraderMetaUrl, std::move(onDownloaded));
}

// Affects later calls only; handlers already handed to the previous kit stay with it.
void SetNoticeKit(std::shared_ptr<NoticeKit> kit) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_kit = std::move(kit);
}

}  // namespace NOTICE
