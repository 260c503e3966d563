// The authentication service module of the test server: the REST API and
// pages of the login, auth, stats, contact, common and social hosts below
// kelmo.localhost and the foreign site www.elsewhere.localhost, on one HTTPS
// port chosen by the Host header, and its control API below /control/auth/.
#pragma once

#include "testserver/Faults.h"
#include "testserver/Http.h"
#include "testserver/auth/AuthStore.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/IPAddress.h>

#include <cstdint>
#include <memory>

namespace Poco {
class ThreadPool;
}
namespace Poco::Net {
class HTTPServer;
}

namespace ts::auth {

class AuthServer : public ControlModule {
 public:
  // Listens on bind:port (0 picks a free port); serves after Start.
  AuthServer(const Poco::Net::IPAddress& bind, uint16_t port, Poco::Net::Context::Ptr context);
  ~AuthServer() override;

  uint16_t Port() const { return port_; }
  void Start();
  void Stop();

  // True when the Cookie header holds a live session of this service.
  bool HasLiveSession(const std::string& cookieHeader);

  bool HandleControl(const std::string& method, const std::string& path, const std::string& rawQuery,
                     const json& body, Reply& reply) override;

 private:
  AuthStore store_;
  FaultTable faults_;
  RequestLog log_;
  uint16_t port_ = 0;
  std::unique_ptr<Poco::ThreadPool> pool_;
  std::unique_ptr<Poco::Net::HTTPServer> server_;
};

}  // namespace ts::auth
