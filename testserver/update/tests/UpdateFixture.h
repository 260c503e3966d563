// A test server per test, and the update service's requests the tests send.
#pragma once

#include "testserver/harness/TestServerHarness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tstest {

class UpdateTest : public ::testing::Test {
 protected:
  // Publishes and answers the reply (URLs, document, figures); fails the test unless 200.
  json Publish(const json& body) { return server_.Control("POST", "/control/update/publish", body); }

  void Channel(const json& settings) { server_.Control("POST", "/control/update/channel", settings); }

  void Faults(const json& rules) { server_.Control("PUT", "/control/update/faults", {{"rules", rules}}); }

  // With atLeast, once that many are logged (a request still being answered
  // is not logged yet).
  json Requests(size_t atLeast = 0) {
    return server_.Control("GET", "/control/update/requests" +
                                      (atLeast ? "?atLeast=" + std::to_string(atLeast) : std::string()));
  }

  HttpReply Get(const std::string& url, std::vector<std::string> headers = {}, const std::string& method = "GET") {
    HttpRequest req;
    req.method = method;
    req.url = url;
    req.headers = std::move(headers);
    return server_.Raw(req);
  }

  HttpReply Range(const std::string& url, const std::string& range) { return Get(url, {"Range: " + range}); }

  TestServer server_;
};

}  // namespace tstest
