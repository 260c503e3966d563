/*
 * Stores analytics requests unparsed in a list under one lock, so events can be added while the
 * control API reads or clears them.
 */
#include "testserver/collectors/AnalyticsCollector.h"

#include "testserver/Http.h"

#include <Poco/Net/HTTPServerRequest.h>

namespace ts {

void AnalyticsCollector::Take(Poco::Net::HTTPServerRequest& req, const std::string& body, Reply& reply) {
  json headers = json::array();
  // Each header becomes a [name, value] pair, which keeps repeated names and their order where an
  // object would lose them.
  for (const auto& [name, value] : req) headers.push_back({name, value});
  {
    std::lock_guard lock(mu_);
    events_.push_back({{"method", req.getMethod()}, {"headers", headers}, {"body", body}});
  }
  reply.Raw(204, "text/plain", "");
}

bool AnalyticsCollector::HandleControl(const std::string& method, const std::string& path, const std::string&,
                                       const json&, Reply& reply) {
  // False tells the caller that the path belongs elsewhere.
  if (path != "/control/analytics/events") return false;
  std::lock_guard lock(mu_);
  if (method == "GET") {
    reply.Json(200, {{"events", events_}});
  } else if (method == "DELETE") {
    events_.clear();
    reply.Json(200, {{"events", json::array()}});
  } else {
    reply.Error(405, "METHOD_NOT_ALLOWED", "GET or DELETE");
  }
  return true;
}

}  // namespace ts
