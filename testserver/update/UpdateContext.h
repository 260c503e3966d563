// What the update service's request handlers share.
#pragma once

#include "testserver/Faults.h"
#include "testserver/update/Pacing.h"
#include "testserver/update/UpdateStore.h"

#include <cstdint>
#include <string>

namespace Poco::Net {
class HTTPRequestHandlerFactory;
}

namespace ts {
class Reply;
}

namespace ts::update {

struct UpdateContext {
  UpdateStore& store;
  FaultTable& faults;
  RequestLog& log;
  StopSignal& stop;
  std::string baseUrl;  // "https://<bind address>:<port>"
};

// The fault kinds the update service carries out.
inline const std::vector<std::string> kUpdateFaultKinds = {"latency", "error", "drop", "truncate", "throttle", "corrupt"};

Poco::Net::HTTPRequestHandlerFactory* NewUpdateApiFactory(UpdateContext& context);

void HandleUpdateControl(UpdateContext& context, const std::string& method, const std::string& op,
                         const std::string& rawQuery, const json& body, Reply& reply);

}  // namespace ts::update
