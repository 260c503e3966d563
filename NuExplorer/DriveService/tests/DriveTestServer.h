// The one test server of this test program, with the client's environment
// prepared for it on first use (DriveTestEnvironment.h).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <utility>

#include "NuExplorer/DriveService/tests/DriveTestEnvironment.h"

// The broker ("host:port") and sign-in the server publishes to; a program
// whose tests need pushes sets it before the server's first use. With the
// broker's CA file the client trusts both CAs.
using DriveTestBroker = std::pair<std::string, tstest::BrokerLogin>;
inline std::function<DriveTestBroker()>& DriveTestServerBroker() {
  static std::function<DriveTestBroker()> source;
  return source;
}

inline tstest::TestServer& DriveTestServer() {
  static const DriveTestBroker broker = DriveTestServerBroker() ? DriveTestServerBroker()() : DriveTestBroker();
  static tstest::TestServer server(broker.first, broker.second);  // stopped at exit
  static const bool ready = [] {
    EXPECT_TRUE(PrepareDriveTestEnvironment(server));
    if (!broker.second.caFile.empty()) {
      // The client trusts the broker's CA beside the server's.
      const std::string bundle = std::string(std::getenv("XDG_DATA_HOME")) + "/ca-bundle.pem";
      std::ofstream out(bundle);
      for (const std::string& file : {server.CaFile(), broker.second.caFile}) out << std::ifstream(file).rdbuf();
      EXPECT_TRUE(out.good());
      ::setenv("SSL_CERT_FILE", bundle.c_str(), 1);
    }
    return true;
  }();
  (void)ready;
  return server;
}
