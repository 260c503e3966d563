// A service module of the test server that answers the control requests below
// its own prefix ("/control/update/", "/control/auth/", …).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace ts {

class Reply;

class ControlModule {
 public:
  virtual ~ControlModule() = default;
  // One control request, its body parsed; false when the path is not the module's.
  virtual bool HandleControl(const std::string& method, const std::string& path, const std::string& rawQuery,
                             const nlohmann::json& body, Reply& reply) = 0;
};

}  // namespace ts
