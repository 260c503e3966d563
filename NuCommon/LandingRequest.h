// What a landing-page link asks the service's web application to open.
#pragma once

#include <cstdint>
#include <vector>

#include "Platform/MFC/CString.h"

namespace NuUtility {

// Sends the values under another query name than "resourceKey".
class AdditionalLandingInfo {
 public:
  explicit AdditionalLandingInfo(CString name = CString()) : paramName(name) {}
  virtual ~AdditionalLandingInfo() = default;
  CString paramName;
};

struct LandingRequest {
  LandingRequest(CString command, CString value, std::int32_t resourceLocation = 0)
      : command(command), values{value}, resourceLocation(resourceLocation) {}
  LandingRequest(CString command, std::vector<CString> values, std::int32_t resourceLocation,
                 const AdditionalLandingInfo* additionalInfo)
      : command(command), values(std::move(values)), resourceLocation(resourceLocation),
        additionalInfo(additionalInfo) {}

  CString command;
  std::vector<CString> values;        // item keys, joined with "|"
  std::int32_t resourceLocation = 0;  // 0: none
  const AdditionalLandingInfo* additionalInfo = nullptr;  // not owned
};

}  // namespace NuUtility
