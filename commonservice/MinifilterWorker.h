// The minifilter list worker: the names of the loaded file-system filters as
// the JSON text {"filters":["A", "B"]} in "responseData".
#pragma once

#include "commonservice/ServiceWorker.h"

class F8B2D7A4C9E5F1A3 : public ServiceWorker {
 public:
  INT32 Run(const nlohmann::json& request, CommonServiceResponse& response) override;
  ~F8B2D7A4C9E5F1A3() override = default;
};
