// The consumer storage service of the test server: its service host (user,
// listing, item, quota and clock requests) and its API host (path
// conversion and download), each on an HTTPS port of its own, over one
// in-memory tree seeded and inspected below /control/storage/.
#pragma once

#include "testserver/ControlModule.h"
#include "testserver/Faults.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/IPAddress.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Poco {
class ThreadPool;
}
namespace Poco::Net {
class HTTPServer;
}

namespace ts::storage {

// One item of the tree. Paths are "/"-separated UTF-8 below the root "".
struct StorageItem {
  std::string key;
  bool folder = false;
  int64_t size = 0;
  int64_t number = 0;
  int64_t created = 0;  // milliseconds
  int64_t updated = 0;
  nlohmann::json extra{};  // further members of the item's listing record
  // The bytes an upload stored; without them a file holds the pattern
  // (byte i is (31 i + 7) mod 256).
  std::shared_ptr<const std::string> content{};
};

class StorageStore {
 public:
  StorageStore();
  // Replaces everything: {"cookie", "user", "items": [{"path", "type",
  // "size", "key", ...}], "quota", "shareQuota", "serverTime", "repeatCursor",
  // "sharedList", "shareList", "protectList": [list items], "qvbFields",
  // "renewedCookie"}.
  bool Seed(const nlohmann::json& seed, std::string& error);
  nlohmann::json Keys();

  std::mutex mu;
  std::string cookie;  // the accepted "Cookie" header value part; empty: any
  std::string authKey;  // the identity provider's answer to an auth-key request
  nlohmann::json user;
  nlohmann::json quota;
  nlohmann::json shareQuota;
  int64_t serverTime = 0;
  bool repeatCursor = false;  // the listing hands back the cursor it got
  // The Set-Cookie fields of the log collection request "/m", in order:
  // [{"name", "value"}].
  nlohmann::json qvbFields;
  // Set by the user request as a renewed session cookie ("NAME=VALUE");
  // once set it is accepted beside the seeded cookie.
  std::string renewedCookie;
  // The paged lists as seeded: "sharedList", "shareList", "protectList".
  std::map<std::string, nlohmann::json> pagedLists;
  std::map<std::string, StorageItem> items;  // by path; "" is the root
  // The trash, oldest deletion first: [{"path", "resourceKey", "resourceNo",
  // "resourceType", "resourceSize", "resourceName", "originalPath",
  // "updateDate", "deleteDate"}]; seeded as "trash" or moved there.
  nlohmann::json trash = nlohmann::json::array();
  // The items a deletion took away, by the trashed item's key.
  std::map<std::string, std::map<std::string, StorageItem>> trashContent;
  nlohmann::json recycleInfo;  // {"size", "cycle"} of the trash quota
  // Trashed items' thumbnails by resource number; without an entry the
  // thumbnail host answers the marker with an empty body.
  std::map<int64_t, std::string> thumbnails;
  bool thumbnailMarker = true;  // "Thumb_response: 1" on thumbnail replies
  int64_t deleteClock = 1700000000000;  // deleteDate of the next deletion
};

class StorageServer : public ControlModule {
 public:
  // Listens on bind:servicePort and bind:apiPort (0 picks free ports).
  StorageServer(const Poco::Net::IPAddress& bind, uint16_t servicePort, uint16_t apiPort,
                Poco::Net::Context::Ptr context);
  ~StorageServer() override;

  uint16_t ServicePort() const { return servicePort_; }
  uint16_t ApiPort() const { return apiPort_; }
  void Start();
  void Stop();

  bool HandleControl(const std::string& method, const std::string& path, const std::string& rawQuery,
                     const nlohmann::json& body, Reply& reply) override;

 private:
  StorageStore store_;
  FaultTable faults_;
  RequestLog log_;
  uint16_t servicePort_ = 0;
  uint16_t apiPort_ = 0;
  std::unique_ptr<Poco::ThreadPool> pool_;
  std::unique_ptr<Poco::Net::HTTPServer> service_;
  std::unique_ptr<Poco::Net::HTTPServer> api_;
};

}  // namespace ts::storage
