// The update kit's notice half: the notice list and the last update notice
// of the notice service, notices pushed through the broker, and the
// upgrader's own refresh. Every request returns at once; the kit later calls
// exactly one of its handlers, on a thread of its own, possibly after the
// requester stopped waiting. The requests carry the parameters set last with
// SetNoticeUpdateParams (UpdateKit.h).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Herald/UpdateKit.h"

namespace NOTICE {

using NoticeListHandler = std::function<void(const std::vector<NoticeInfo>& notices)>;
using NoticeHandler = std::function<void(const NoticeInfo& notice)>;
using NoticeErrorHandler = std::function<void(int code, const std::string& message)>;
// folder: native path (UTF-8) of the downloaded upgrader's files; error 0 on
// success.
using UpgraderDownloadHandler = std::function<void(const std::string& folder, int error)>;

// Where the built-in kit finds the notice service ("https://host[:port]")
// and the broker of the pushed notices ("host:port"; with brokerTls its
// certificate is checked against SSL_CERT_FILE); empty: not reachable.
struct NoticeServiceAddress {
  std::string serviceUrl;
  std::string broker;
  bool brokerTls = false;
};
void SetNoticeServiceAddress(const NoticeServiceAddress& address);

// "http://host:port", "https://host:port" or "socks5://host:port"; the kit's
// requests use it from then on. Throws std::invalid_argument for a text of
// another form.
void SetProxyManually(const std::string& proxy, const std::string& user, const std::string& password);
bool GetNoticeList(NoticeListHandler onList, NoticeErrorHandler onError);
bool GetLastUpdateNotice(NoticeHandler onNotice, NoticeErrorHandler onError);
// From then on every pushed list reaches the handler.
void StartNoticeMqtt(NoticeListHandler onList);
// True when the upgrader of `upgraderVersion` differs from the kit's own.
bool IsNeedSelfUpdate(const std::string& upgraderUrl, const std::string& upgraderMetaUrl,
                      const std::string& upgraderVersion);
void DownloadUpgrader(const std::string& upgraderUrl, const std::string& upgraderMetaUrl,
                      UpgraderDownloadHandler onDownloaded);

// What the calls above reach.
class NoticeKit {
 public:
  virtual ~NoticeKit() = default;
  virtual void SetProxyManually(const std::string& proxy, const std::string& user, const std::string& password) = 0;
  virtual bool GetNoticeList(NoticeListHandler onList, NoticeErrorHandler onError) = 0;
  virtual bool GetLastUpdateNotice(NoticeHandler onNotice, NoticeErrorHandler onError) = 0;
  virtual void StartNoticeMqtt(NoticeListHandler onList) = 0;
  virtual bool IsNeedSelfUpdate(const std::string& upgraderUrl, const std::string& upgraderMetaUrl,
                                const std::string& upgraderVersion) = 0;
  virtual void DownloadUpgrader(const std::string& upgraderUrl, const std::string& upgraderMetaUrl,
                                UpgraderDownloadHandler onDownloaded) = 0;
};

// Puts a kit in place of the built-in one, which speaks HTTPS to the notice
// service (null restores it).
void SetNoticeKit(std::shared_ptr<NoticeKit> kit);

}  // namespace NOTICE
