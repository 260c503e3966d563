// What the update service's request handlers share.
#pragma once

#include "testserver/Faults.h"
#include "testserver/update/NoticeStore.h"
#include "testserver/update/Pacing.h"
#include "testserver/update/UpdateStore.h"

#include <cstdint>
#include <string>

namespace Poco::Net {
class HTTPRequestHandlerFactory;
class HTTPServerRequest;
}  // namespace Poco::Net

namespace ts {
class Reply;
class PushPublisher;
}  // namespace ts

namespace ts::update {

struct UpdateContext {
  UpdateStore& store;
  FaultTable& faults;
  RequestLog& log;
  StopSignal& stop;
  std::string baseUrl;  // "https://<bind address>:<port>"
  NoticeStore& notices;
  PushPublisher* push;  // null without a broker
};

// The fault kinds the update service carries out.
inline const std::vector<std::string> kUpdateFaultKinds = {"latency", "error", "drop", "truncate", "throttle", "corrupt"};

Poco::Net::HTTPRequestHandlerFactory* NewUpdateApiFactory(UpdateContext& context);

// The notice service's paths; false for another path.
bool ServeNotices(UpdateContext& context, Poco::Net::HTTPServerRequest& req, Reply& reply, const std::string& path,
                  const std::string& rawQuery);

void HandleUpdateControl(UpdateContext& context, const std::string& method, const std::string& op,
                         const std::string& rawQuery, const json& body, Reply& reply);

}  // namespace ts::update
