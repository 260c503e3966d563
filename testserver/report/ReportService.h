// The report server on the drive API's port (any host): the REST notices
// ("GET /api/{CoreDumpApi|UploadSuccessApi|SFOLogApi|LogUploadSuccessApi}"),
// answered as the control API sets them; a WebDAV store below "/quillet/"
// (MKCOL and PUT with HTTP Basic authorization); and the log-collection
// upload ("PUT /k/rivorar/r/…?resourceName=…&writeMode=overWrite"). Every
// request it takes is kept for "/control/report/uploads".
#pragma once

#include "testserver/ControlModule.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Poco::Net {
class HTTPServerRequest;
}

namespace ts {

class Reply;

class ReportService : public ControlModule {
 public:
  static constexpr const char* kStorePrefix = "/quillet/";
  static constexpr const char* kLogUploadPrefix = "/k/rivorar/r/";

  // Whether the request (decoded path) is the report server's.
  static bool Takes(const std::string& method, const std::string& path);
  // The largest body taken.
  static constexpr size_t kMaxBody = 256u << 20;

  void Take(Poco::Net::HTTPServerRequest& req, const std::string& path, const std::string& rawQuery,
            const std::string& body, Reply& reply);
  bool HandleControl(const std::string& method, const std::string& path, const std::string& rawQuery,
                     const nlohmann::json& body, Reply& reply) override;

 private:
  struct Notice {
    int status = 200;
    std::string body = R"({"result":false})";
  };
  void Record(Poco::Net::HTTPServerRequest& req, const std::string& body, int status);
  int Store(Poco::Net::HTTPServerRequest& req, const std::string& path, const std::string& body);
  int LogUpload(const std::string& rawQuery);

  std::mutex mu_;
  std::condition_variable recorded_;
  std::map<std::string, Notice> notices_;
  std::string user_, password_;
  bool credentialsSet_ = false;
  std::set<std::string> collections_;
  std::map<std::string, std::string> files_;
  std::vector<nlohmann::json> requests_;
};

}  // namespace ts
