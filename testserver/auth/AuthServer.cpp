/*
 * Runs the HTTPS server for the simulated hosts and answers the control calls that steer it. For
 * each request a new AuthHandler builds an Exchange over the shared store, lets a matching fault
 * act first and otherwise dispatches by host kind; a callback logs the outcome when the reply
 * ends. HandleControl works on the same store, fault table and log, so what a test sets there is
 * what later requests meet. The constructor binds the socket and fixes the port, and Start must
 * follow before requests are handled. Handlers refer to members of AuthServer, which therefore has
 * to outlive them.
 */
#include "testserver/auth/AuthServer.h"

#include "testserver/Util.h"
#include "testserver/auth/Exchange.h"

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/ThreadPool.h>

namespace ts::auth {

namespace {

// References to the AuthServer's own members, so that requests and control calls see one state.
// The port is a copy and must be final when this is built.
struct Shared {
  AuthStore& store;
  FaultTable& faults;
  RequestLog& log;
  uint16_t port;
};

// Each served kind returns from the switch; only an unknown host gets to the 421 below it.
void Dispatch(Exchange& x) {
  switch (x.host) {
    case HostKind::Login: return ServeLoginHost(x);
    case HostKind::Auth: return ServeAuthHost(x);
    case HostKind::Stats: return ServeStatsHost(x);
    case HostKind::Contact: return ServeContactHost(x);
    case HostKind::Common: return ServeCommonHost(x);
    case HostKind::Social: return ServeSocialHost(x);
    case HostKind::Elsewhere: return ServeElsewhere(x);
    case HostKind::Unknown: break;
  }
  x.Drain();
  x.Error(421, "MISDIRECTED_REQUEST", "This server does not serve that host");
}

class AuthHandler : public Poco::Net::HTTPRequestHandler {
 public:
  explicit AuthHandler(Shared& s) : s_(s) {}

  void handleRequest(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& res) override {
    Reply reply(req, res);
    Exchange x(req, reply, s_.store, s_.port);
    // Path and query are logged undecoded, so a test can check the exact spelling a client sent.
    json entry = {{"host", req.getHost()}, {"method", x.method}, {"path", x.rawPath}, {"query", x.rawQuery}};
    json headers = json::object();
    // A header repeated under the same spelling leaves one entry, holding the last value.
    for (const auto& [name, value] : req) headers[name] = value;
    entry["headers"] = headers;
    entry["time"] = RealNowMillis();
    // Body size and status are known only at the end of the reply. The callback refers to locals
    // of this function, so the reply has to be finished while they exist, which Finish below takes
    // care of.
    reply.OnEnd([&] {
      entry["bodySize"] = x.bodySize;
      entry["status"] = reply.Status();
      s_.log.Add(std::move(entry));
    });
    try {
      auto fault = s_.faults.Take(x.method, x.path);
      // When ApplyFault returns false, the request still goes to its normal handler.
      if (!fault || !ApplyFault(*fault, reply, [&] { x.Drain(); })) Dispatch(x);
    } catch (const std::exception& e) {
      // Once the response header is out its status cannot change, so the 500 is sent only before
      // that.
      if (!res.sent()) reply.Error(500, "INTERNAL_SERVER_ERROR", e.what());
    }
    reply.Finish();
  }

 private:
  Shared& s_;
};

// Keeps Shared by value because the constructor argument is a temporary; the handlers refer to
// this copy. Poco deletes each handler after its request, hence the plain new.
class AuthFactory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  explicit AuthFactory(Shared s) : s_(s) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
    return new AuthHandler(s_);
  }

 private:
  Shared s_;
};

// Fields left out get defaults: status 200, the session's real returnCode and remainTime, and
// times -1, which TakeForcedRefresh does not count down, so the reply stays until it is replaced
// or cleared. On false, f may be partly filled.
bool ParseForced(const json& body, ForcedRefresh& f, std::string& error) {
  try {
    f.status = body.value("status", 200);
    if (body.contains("returnCode")) f.returnCode = body["returnCode"];
    if (body.contains("remainTime")) f.remainTime = body["remainTime"];
    f.missing = body.value("missing", std::vector<std::string>());
    f.times = body.value("times", -1);
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  if (f.status < 100 || f.status > 599) {
    error = "status must be an HTTP status";
    return false;
  }
  return true;
}

}  // namespace

AuthServer::AuthServer(const Poco::Net::IPAddress& bind, uint16_t port, Poco::Net::Context::Ptr context) {
  Poco::Net::SecureServerSocket socket(Poco::Net::SocketAddress(bind, port), 64, context);
  // With port 0 the system picks one while binding, so the real number is read back before Shared
  // copies it.
  port_ = socket.address().port();
  Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
  params->setMaxThreads(32);
  params->setMaxQueued(256);
  params->setKeepAlive(true);
  params->setTimeout(Poco::Timespan(60, 0));
  // The pool's upper limit equals setMaxThreads above; the two should change together, or the
  // lower one decides.
  pool_ = std::make_unique<Poco::ThreadPool>(2, 32);
  server_ = std::make_unique<Poco::Net::HTTPServer>(new AuthFactory(Shared{store_, faults_, log_, port_}), *pool_,
                                                    socket, params);
}

AuthServer::~AuthServer() { Stop(); }

void AuthServer::Start() { server_->start(); }

void AuthServer::Stop() {
  // true shuts down the open connections as well, rather than let running requests complete.
  if (server_) server_->stopAll(true);
}

// False means the path is outside this module's prefix and nothing was sent. A path below the
// prefix that matches no call gets a 404 here and still returns true.
bool AuthServer::HandleControl(const std::string& m, const std::string& path, const std::string& rawQuery,
                               const json& body, Reply& reply) {
  const std::string prefix = "/control/auth/";
  if (path.rfind(prefix, 0) != 0) return false;
  const std::string what = path.substr(prefix.size());
  const Query q(rawQuery);
  std::string error;
  // Refers to error instead of copying it: the store call among the arguments fills it before this
  // body runs.
  auto done = [&](bool ok, const json& answer) {
    if (ok) reply.Json(200, answer);
    else reply.Error(400, "INVALID_PARAMETER", error);
    return true;
  };

  if (what == "seed" && m == "POST") {
    // Faults and log are emptied even when the seed is then refused; in that case the store keeps
    // its old content.
    faults_.Clear();
    log_.Clear();
    return done(store_.Seed(body, error), json::object());
  }
  if (what == "config") {
    // A successful POST falls through to the read, so it answers with the complete settings now in
    // force.
    if (m == "POST" && !store_.SetSettings(body, error)) return done(false, nullptr);
    if (m == "POST" || m == "GET") {
      Settings s = store_.GetSettings();
      return done(true, {{"ssoKey", s.ssoKey}, {"guestPrefix", s.guestPrefix}, {"sessionCookie", s.sessionCookie},
                         {"checkCookie", s.checkCookie}, {"cookieDomain", s.cookieDomain}, {"uriScheme", s.uriScheme},
                         {"region", s.region}, {"sessionSeconds", s.sessionSeconds}, {"basicUser", s.basicUser},
                         {"basicPassword", s.basicPassword}});
    }
  }
  if (what == "sessions") {
    if (m == "GET") return done(true, store_.ListSessions());
    if (m == "POST") return done(store_.ChangeSessions(body, error), store_.ListSessions());
  }
  if (what == "refresh") {
    if (m == "DELETE") {
      store_.SetForcedRefresh(std::nullopt);
      return done(true, json::object());
    }
    if (m == "PUT" || m == "POST") {
      ForcedRefresh f;
      if (!ParseForced(body, f, error)) return done(false, nullptr);
      store_.SetForcedRefresh(f);
      return done(true, json::object());
    }
  }
  if (what == "rotate-key" && m == "POST") {
    std::string id = store_.RotateKey();
    return done(true, {{"key_id", id}});
  }
  // False from the helper, here and for the log below, lets the call run on to the 404 at the end.
  if (what == "faults" && ReplyFaultsControl(reply, faults_, m, q.Text("append") == "true", body)) return true;
  if (what == "requests") {
    // ?atLeast=N waits (boundedly) until N requests are logged: a request is
    // logged just before the end of its reply is sent, so one still being
    // answered (held by latency) is not there yet.
    bool ok = true;
    const int64_t atLeast = q.Int("atLeast", 0, ok);
    // A malformed, zero or negative atLeast means no waiting.
    if (ReplyLogControl(reply, log_, m, ok && atLeast > 0 ? size_t(atLeast) : 0)) return true;
  }
  if ((what == "access-logs" || what == "statistics" || what == "basic") && m == "GET")
    return done(true, store_.Records(what == "access-logs" ? "accessLogs" : what));
  reply.Error(404, "NOT_FOUND", "No such control API: " + m + " " + path);
  return true;
}

}  // namespace ts::auth

namespace ts::auth {

// Splits the header at semicolons, drops leading blanks and looks up every cookie with exactly the
// configured name until one is live. With the name "SES", "a=1; SES=abc" gives the parts "a=1" and
// "SES=abc", and "abc" is looked up.
bool AuthServer::HasLiveSession(const std::string& cookieHeader) {
  // The name is copied out first, because Lookup takes the store's lock itself on each round.
  const std::string name = store_.GetSettings().sessionCookie;
  size_t start = 0;
  // After the last part start is one past the size, which ends the loop: for "a=1" end is 3 and
  // start becomes 4.
  while (start <= cookieHeader.size()) {
    size_t end = cookieHeader.find(';', start);
    if (end == std::string::npos) end = cookieHeader.size();
    std::string part = cookieHeader.substr(start, end - start);
    const size_t b = part.find_first_not_of(' ');
    if (b != std::string::npos) part = part.substr(b);
    // The size test guards the index of the "=", and requiring "=" right after the name keeps
    // "SESX=abc" from matching "SES".
    if (part.size() > name.size() && part.compare(0, name.size(), name) == 0 && part[name.size()] == '=' &&
        store_.Lookup(part.substr(name.size() + 1)) == SessionState::Live)
      return true;
    start = end + 1;
  }
  return false;
}

}  // namespace ts::auth
