// testserver: the company drive service, the update service and the
// authentication service on loopback, for tests and the demo.
//
//   testserver --data DIR --cert FILE --key FILE [--api-port N]
//              [--control-port N] [--update-port N] [--bind ADDR] [--broker HOST:PORT] [--seed FILE]
//              [--auth-port N] [--broker-user NAME] [--broker-ca FILE]
//              [--storage-port N] [--storage-files-port N]
//
// With --broker-user the publisher signs in to the broker as NAME with the
// password in TESTSERVER_BROKER_PASSWORD; with --broker-ca it speaks TLS,
// the broker's certificate checked against FILE.
//
// Port 0 picks a free port. The chosen ports are printed as one line:
//   testserver ready api_port=N control_port=M update_port=U auth_port=K storage_port=S storage_files_port=T
#include "testserver/DriveStore.h"
#include "testserver/Faults.h"
#include "testserver/Http.h"
#include "testserver/PushPublisher.h"
#include "testserver/auth/AuthServer.h"
#include "testserver/collectors/AnalyticsCollector.h"
#include "testserver/collectors/LogCollector.h"
#include "testserver/report/ReportService.h"
#include "testserver/storage/StorageServer.h"
#include "testserver/update/UpdateService.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/ThreadPool.h>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>

namespace {

// Returns the exit code for main to pass on: 2 for bad arguments or input, against 1 for an
// exception while setting up or running.
int Usage(const char* why) {
  std::fprintf(stderr,
               "testserver: %s\nusage: testserver --data DIR --cert FILE --key FILE [--api-port N] "
               "[--control-port N] [--update-port N] [--bind ADDR] [--broker HOST:PORT] [--seed FILE]"
               " [--auth-port N] [--broker-user NAME] [--broker-ca FILE] [--storage-port N] [--storage-files-port N]\n",
               why);
  return 2;
}

}  // namespace

// Checks the arguments and files, blocks the stop signals, builds the services, prints the ready
// line and then sleeps until a signal comes. Everything that can be refused by looking at the
// arguments is refused before the store is opened.
int main(int argc, char** argv) {
  std::map<std::string, std::string> opt = {{"--api-port", "0"}, {"--control-port", "0"}, {"--update-port", "0"}, {"--bind", "127.0.0.1"}};
  opt["--auth-port"] = "0";
  opt["--storage-port"] = "0";
  opt["--storage-files-port"] = "0";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    static const char* known[] = {"--data", "--cert", "--key", "--api-port", "--control-port",
                                  "--bind", "--broker", "--seed", "--update-port", "--auth-port",
                                  "--broker-user", "--broker-ca", "--storage-port", "--storage-files-port"};
    bool ok = false;
    for (const char* k : known) ok = ok || a == k;
    if (!ok) return Usage(("unknown argument " + a).c_str());
    if (i + 1 >= argc) return Usage(("no value after " + a).c_str());
    // Takes the next argument as the value whatever it looks like, and steps over it. An option
    // given twice keeps its last value.
    opt[a] = argv[++i];
  }
  if (!opt.count("--data") || !opt.count("--cert") || !opt.count("--key")) return Usage("--data, --cert and --key are required");
  // Before anything is made: the files it must read.
  for (const char* name : {"--cert", "--key", "--seed", "--broker-ca"}) {
    // The optional files are looked up with count first, because opt[name] would insert an empty
    // entry and make the later count checks see an option that was not given.
    if (!opt.count(name)) continue;
    std::ifstream file(opt[name]);
    if (!file) return Usage((std::string(name) + " " + opt[name] + ": cannot be read").c_str());
  }

  // Only loopback addresses are served: this is a test peer.
  Poco::Net::IPAddress bind;
  if (!Poco::Net::IPAddress::tryParse(opt["--bind"], bind) || !bind.isLoopback())
    return Usage("--bind must be a loopback address");

  int ports[6];
  try {
    ports[0] = std::stoi(opt["--api-port"]);
    ports[1] = std::stoi(opt["--control-port"]);
    ports[2] = std::stoi(opt["--update-port"]);
    ports[3] = std::stoi(opt["--auth-port"]);
    ports[4] = std::stoi(opt["--storage-port"]);
    ports[5] = std::stoi(opt["--storage-files-port"]);
  } catch (...) {
    return Usage("bad port");
  }
  // Must come before the casts to 16 bits below: 65536 would wrap to 0 and quietly mean "pick a
  // free port".
  for (int p : ports)
    if (p < 0 || p > 65535) return Usage("bad port");

  // Termination signals are taken by sigwait below, in this thread only.
  sigset_t stopSignals;
  // Threads inherit the signal mask of the thread that makes them, so the block must be in place
  // before the first one starts. A thread left without it could take SIGTERM and end the process
  // without the orderly stop below.
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Writing to a connection the client has closed then fails with an error instead of killing the
  // process.
  signal(SIGPIPE, SIG_IGN);

  try {
    // The services and servers below are handed these objects, and locals are destroyed in reverse
    // order, so what is shared has to be declared before what uses it.
    ts::DriveStore store(opt["--data"]);
    ts::FaultTable faults({"latency", "error", "drop", "truncate", "close", "hold", "throttle"});
    ts::HoldTable holds;
    ts::RequestLog log;
    ts::PushPublisher push;
    if (opt.count("--broker")) {
      std::string error;
      ts::BrokerLogin login;
      if (opt.count("--broker-user")) {
        login.user = opt["--broker-user"];
        const char* password = std::getenv("TESTSERVER_BROKER_PASSWORD");
        // getenv gives null when the variable is unset, and a std::string must not be made from
        // null; the password is then empty.
        login.password = password ? password : "";
      }
      if (opt.count("--broker-ca")) login.caFile = opt["--broker-ca"];
      if (!push.Start(opt["--broker"], login, error)) return Usage(("broker: " + error).c_str());
    }
    if (opt.count("--seed")) {
      std::ifstream in(opt["--seed"]);
      // Parsing without exceptions gives a discarded value for bad JSON, tested next. Seeding
      // happens before the sockets are opened, so the first request already sees the whole tree.
      ts::json seed = ts::json::parse(in, nullptr, false);
      if (seed.is_discarded()) return Usage("seed file is not JSON");
      ts::Result r = store.Seed(seed);
      if (r.error) return Usage(("seed: " + r.error->description).c_str());
    }

    Poco::Net::initializeSSL();
    // VERIFY_NONE on a server context means that clients are not asked for a certificate. The API,
    // control, authentication and storage servers are all given this one context.
    Poco::Net::Context::Ptr context = new Poco::Net::Context(
        Poco::Net::Context::TLS_SERVER_USE, opt["--key"], opt["--cert"], "", Poco::Net::Context::VERIFY_NONE);

    // The constructor binds and listens, so a port of 0 has become a real one by the time
    // address().port() is read below. Clients that connect before the server starts wait in the
    // backlog, here 64 long.
    Poco::Net::SecureServerSocket apiSocket(Poco::Net::SocketAddress(bind, Poco::UInt16(ports[0])), 64, context);
    Poco::Net::SecureServerSocket controlSocket(Poco::Net::SocketAddress(bind, Poco::UInt16(ports[1])), 16, context);

    ts::update::UpdateService update(opt["--data"], opt["--bind"], uint16_t(ports[2]), opt["--cert"], opt["--key"],
                                     &push);
    ts::auth::AuthServer auth(bind, Poco::UInt16(ports[3]), context);
    ts::storage::StorageServer storage(bind, Poco::UInt16(ports[4]), Poco::UInt16(ports[5]), context);
    ts::AnalyticsCollector analytics;
    ts::LogCollector logs;
    ts::ReportService report;
    // Filled by position, so the order must match the members of ts::Services. It holds pointers
    // to the locals above, and the lambda refers to auth, so all of them must outlive the servers.
    ts::Services services{store,
                          faults,
                          log,
                          push,
                          apiSocket.address().port(),
                          {&update, &auth, &analytics, &logs, &report, &storage},
                          &analytics,
                          &logs,
                          &report,
                          [&auth](const std::string& cookie) { return auth.HasLiveSession(cookie); }};
    services.holds = &holds;
    // The thread limit given here equals the capacity of the matching pool, 64 or 8. A kept-alive
    // connection occupies its thread until it closes or is idle for 60 seconds; up to 256 more
    // connections wait in the queue.
    auto params = [](int threads) {
      Poco::Net::HTTPServerParams::Ptr p = new Poco::Net::HTTPServerParams;
      p->setMaxThreads(threads);
      p->setMaxQueued(256);
      p->setKeepAlive(true);
      p->setTimeout(Poco::Timespan(60, 0));
      return p;
    };
    Poco::ThreadPool apiPool(4, 64);
    Poco::ThreadPool controlPool(2, 8);
    Poco::Net::HTTPServer apiServer(new ts::DriveApiFactory(services), apiPool, apiSocket, params(64));
    Poco::Net::HTTPServer controlServer(new ts::ControlApiFactory(services), controlPool, controlSocket, params(8));
    apiServer.start();
    controlServer.start();
    update.Start();
    auth.Start();
    storage.Start();
    // Printed only after every server has started, so whoever reads the line can connect at once.
    // Both printf calls make up one line, and the harness finds the ports by their field names.
    std::printf("testserver ready api_port=%u control_port=%u update_port=%u", unsigned(apiSocket.address().port()),
                unsigned(controlSocket.address().port()), unsigned(update.Port()));
    std::printf(" auth_port=%u storage_port=%u storage_files_port=%u\n", unsigned(auth.Port()),
                unsigned(storage.ServicePort()), unsigned(storage.ApiPort()));
    // Output to a pipe is buffered in full; without the flush the line would stay in the buffer
    // while sigwait blocks, and the harness would give up after 15 seconds.
    std::fflush(stdout);

    int sig = 0;
    sigwait(&stopSignals, &sig);
    holds.Close();
    // Passing true aborts the current connections, so the stop does not wait for idle kept-alive
    // clients.
    controlServer.stopAll(true);
    apiServer.stopAll(true);
    Poco::Net::uninitializeSSL();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "testserver: %s\n", e.what());
    return 1;
  }
  return 0;
}
