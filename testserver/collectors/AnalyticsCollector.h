// The analytics collector: takes usage events posted to the drive API's port
// (any host) and keeps each request's headers and body for the control API
// ("/control/analytics/events": GET lists them, DELETE forgets them).
#pragma once

#include "testserver/ControlModule.h"

#include <nlohmann/json.hpp>

#include <mutex>
#include <string>
#include <vector>

namespace Poco::Net {
class HTTPServerRequest;
}

namespace ts {

class AnalyticsCollector : public ControlModule {
 public:
  static constexpr const char* kEventPath = "/orblog/api/v1/tavvokelmo.exp.win/event";

  // Takes one event request (headers and body as received); answers 204.
  void Take(Poco::Net::HTTPServerRequest& req, const std::string& body, Reply& reply);
  bool HandleControl(const std::string& method, const std::string& path, const std::string& rawQuery,
                     const nlohmann::json& body, Reply& reply) override;

 private:
  std::mutex mu_;
  std::vector<nlohmann::json> events_;
};

}  // namespace ts
