// The server environments and the host prefixes each one puts in front of
// the deployment's host names.
#pragma once

#include <cstdint>

#include "Platform/MFC/CString.h"

namespace NuUtility {

enum ServerMode : std::int32_t {
  Real = 0,
  Stage = 1,
  Alpha = 2,  // also called QA
  Dev = 3,
};

struct ServerModePrefixes {
  std::int32_t mode = Real;
  CString hostPrefix;         // before the API, auth and storage hosts
  CString webHostPrefix;      // before the web host
  CString contactHostPrefix;  // before the contact host
};

// "Real", "Stage", "QA"/"Alpha" and "Dev" without regard to case; any other
// text, the empty one included, is the real environment.
ServerModePrefixes ParseServerMode(CString modeText);

}  // namespace NuUtility
