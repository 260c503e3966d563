// One request of the common service: the worker that carries it out and
// the reply record it fills.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

#include "Platform/Win32/Types.h"

struct CommonServiceResponse {
  INT32 status = 0;
  std::string responseData;
  std::string errorMsg;
};

class ServiceWorker {
 public:
  // The request's status, also stored in the response. May raise the JSON
  // library's exceptions for a missing or mistyped member.
  virtual INT32 Run(const nlohmann::json& request, CommonServiceResponse& response) = 0;
  virtual ~ServiceWorker() = default;
};
