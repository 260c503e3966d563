// The update service: metadata documents, packages and their detached
// signatures by channel, and uploads, over HTTPS on a loopback port of its own,
// with its own fault rules and request log, which the control API sets and reads.
#pragma once

#include "testserver/ControlModule.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace ts {
class PushPublisher;
}

namespace ts::update {

class UpdateService : public ControlModule {
 public:
  // Listens at once (port 0 picks a free one) and serves after Start. The
  // folder "update" of the data folder belongs to the service. Pushed
  // notices go out through `push` (not owned; null: none).
  UpdateService(const std::string& dataFolder, const std::string& bindAddress, uint16_t port,
                const std::string& certFile, const std::string& keyFile, PushPublisher* push = nullptr);
  ~UpdateService() override;  // stops serving and ends the replies in flight
  UpdateService(const UpdateService&) = delete;
  UpdateService& operator=(const UpdateService&) = delete;

  void Start();
  uint16_t Port() const;

  // The control API below /control/update/.
  bool HandleControl(const std::string& method, const std::string& path, const std::string& rawQuery,
                     const nlohmann::json& body, Reply& reply) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ts::update
