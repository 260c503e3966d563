// The base of the login component's tests against the loopback
// authentication service: the test server with its CA trusted, a web folder
// whose LoginSDK.ini points every host at it, and the service's control
// calls and request log.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "loginsdk/tests/SdkTestSupport.h"
#include "testserver/harness/TestServerHarness.h"

namespace sdktest {

class AuthServiceTest : public ::testing::Test {
 protected:
  using json = tstest::json;

  // Trusts the server's CA, seeds the service and sets its configuration.
  void StartService(const char* seed, const json& config) {
    ASSERT_NE(server.AuthPort(), 0);
    m_caEnv.emplace("SSL_CERT_FILE", server.CaFile().c_str());
    Control("POST", "seed", json::parse(seed));
    Control("POST", "config", config);
  }

  // LoginSDK.ini: every host of every environment and domain at the test
  // server, by kind, then the sections given.
  void WriteHostSettings(const std::string& sections) {
    std::ofstream out(web.Native("LoginSDK.ini"));
    out << "[Hosts]\n";
    const char* kinds[][2] = {{"Contact", "contact"}, {"Auth", "auth"}, {"Common", "common"},
                              {"Login", "login"},     {"Stats", "stats"}};
    for (const char* env : {"Alpha", "Stage", "Real", "CB"})
      for (const char* domain : {"Corp", "Comm", "Gov", "Gov2"})
        for (auto& kind : kinds)
          out << env << domain << kind[0] << "=" << kind[1] << ".kelmo.localhost:" << server.AuthPort() << "\n";
    out << sections;
  }

  json Control(const std::string& method, const std::string& what, const json& body = json()) {
    return server.Control(method, "/control/auth/" + what, body);
  }
  void Faults(const json& rules) {
    json body = json::object();
    body["rules"] = rules.is_array() ? rules : json::array({rules});
    Control("PUT", "faults", body);
  }
  // Waits until the service has logged `total` requests in all.
  void WaitForLogged(size_t total) {
    if (total > 0) Control("GET", "requests?atLeast=" + std::to_string(total));
  }
  // The requests the service logged whose path is `path`.
  std::vector<json> Requests(const std::string& path) {
    std::vector<json> found;
    for (auto& r : Control("GET", "requests"))
      if (r.value("path", "") == path) found.push_back(r);
    return found;
  }
  // Until `reached` holds, checked again each time the service logs another
  // request; false after 30 s.
  bool WaitForService(const std::function<bool()>& reached) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      const size_t logged = Control("GET", "requests").size();
      if (reached()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      WaitForLogged(logged + 1);  // at most 10 s
    }
  }

  tstest::TestServer server;
  Folder web;

 private:
  std::optional<ScopedEnv> m_caEnv;
};

}  // namespace sdktest
