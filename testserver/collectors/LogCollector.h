// The log collector: takes the log SDK's record batches posted to the drive
// API's port (any host) and keeps them for the control API
// ("/control/logs/batches": GET lists them, "?atLeastRecords=N" once N
// records are there or 10 s have passed; DELETE forgets them).
#pragma once

#include "testserver/ControlModule.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace Poco::Net {
class HTTPServerRequest;
}

namespace ts {

class Reply;

class LogCollector : public ControlModule {
 public:
  static constexpr const char* kBatchPath = "/tessel/v1/batches";

  // One batch: {"projectKey": 32 lower-case hexadecimal characters,
  // "version": text, "records": [objects with "level" and "message"]}.
  // 200 {"accepted": N}; 400 for anything else.
  void Take(Poco::Net::HTTPServerRequest& req, const std::string& body, Reply& reply);
  bool HandleControl(const std::string& method, const std::string& path, const std::string& rawQuery,
                     const nlohmann::json& body, Reply& reply) override;

 private:
  std::mutex mu_;
  std::condition_variable taken_;
  std::vector<nlohmann::json> batches_;
  std::size_t records_ = 0;
};

}  // namespace ts
