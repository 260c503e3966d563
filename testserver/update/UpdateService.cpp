/*
 * Runs an HTTPS server on a loopback address and ties it to the state its handlers share.
 * Constructing the service binds the socket and builds the parts in Impl, Start begins to accept,
 * and the destructor wakes waiting replies before it stops the server. Handlers on the pool's
 * threads and control calls work on the same store, notices, faults and log through one
 * UpdateContext, which refers into Impl.
 */
#include "testserver/update/UpdateService.h"

#include "testserver/update/UpdateContext.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/ThreadPool.h>

#include <filesystem>
#include <stdexcept>

namespace ts::update {

namespace {

// An IPv6 address contains colons itself, so it needs brackets to keep the port apart.
std::string BaseUrl(const Poco::Net::IPAddress& address, uint16_t port) {
  std::string host = address.family() == Poco::Net::IPAddress::IPv6 ? "[" + address.toString() + "]" : address.toString();
  return "https://" + host + ":" + std::to_string(port);
}

// Runs while the socket member is being initialized, so a bad address throws before anything
// listens.
Poco::Net::IPAddress LoopbackAddress(const std::string& text) {
  Poco::Net::IPAddress address;
  if (!Poco::Net::IPAddress::tryParse(text, address) || !address.isLoopback())
    throw std::invalid_argument("the update service serves loopback addresses only");
  return address;
}

Poco::Net::HTTPServerParams::Ptr Params() {
  Poco::Net::HTTPServerParams::Ptr p = new Poco::Net::HTTPServerParams;
  p->setMaxThreads(32);
  p->setMaxQueued(128);
  p->setKeepAlive(true);
  p->setTimeout(Poco::Timespan(60, 0));
  return p;
}

}  // namespace

struct UpdateService::Impl {
  Impl(const std::string& dataFolder, const std::string& bindAddress, uint16_t port, const std::string& certFile,
       const std::string& keyFile, PushPublisher* push)
      : store((std::filesystem::path(dataFolder) / "update").string()),
        faults(kUpdateFaultKinds),
        tls(new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, keyFile, certFile, "",
                                   Poco::Net::Context::VERIFY_NONE)),
        socket(Poco::Net::SocketAddress(LoopbackAddress(bindAddress), port), 64, tls),
        context{store, faults, log, stop, BaseUrl(socket.address().host(), socket.address().port()), notices, push},
        pool(2, 32),
        server(NewUpdateApiFactory(context), pool, socket, Params()) {}

  // The order of these members matters, as they are built from the top and destroyed from the
  // bottom. context takes references to the members above it and reads the port from the bound
  // socket, which gives the real one when 0 was asked for. server comes last, so it is gone before
  // anything its handlers use.
  UpdateStore store;
  NoticeStore notices;
  FaultTable faults;
  RequestLog log;
  StopSignal stop;
  Poco::Net::Context::Ptr tls;
  Poco::Net::SecureServerSocket socket;
  UpdateContext context;
  Poco::ThreadPool pool;
  Poco::Net::HTTPServer server;
};

UpdateService::UpdateService(const std::string& dataFolder, const std::string& bindAddress, uint16_t port,
                             const std::string& certFile, const std::string& keyFile, PushPublisher* push)
    : impl_(std::make_unique<Impl>(dataFolder, bindAddress, port, certFile, keyFile, push)) {}

UpdateService::~UpdateService() {
  // Stop comes first so that handlers in a latency or throttle wait return at once, instead of
  // keeping their threads busy while the server shuts down.
  impl_->stop.Stop();
  impl_->server.stopAll(true);
}

void UpdateService::Start() { impl_->server.start(); }

uint16_t UpdateService::Port() const { return impl_->socket.address().port(); }

bool UpdateService::HandleControl(const std::string& method, const std::string& path, const std::string& rawQuery,
                                  const nlohmann::json& body, Reply& reply) {
  static const std::string prefix = "/control/update/";
  // Returns false just for paths outside the prefix. An unknown operation below it still counts as
  // handled, because HandleUpdateControl answers it with a 404.
  if (path.rfind(prefix, 0) != 0) return false;
  HandleUpdateControl(impl_->context, method, path.substr(prefix.size()), rawQuery, body, reply);
  return true;
}

}  // namespace ts::update
