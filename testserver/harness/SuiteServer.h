// One test server for a whole test suite.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "testserver/harness/TestServerHarness.h"

namespace tstest {

// A fixture base whose suite shares one server: started before the first
// test, its CA trusted through SSL_CERT_FILE (the HTTP engines read it once
// per process), stopped after the last test.
template <class Base = ::testing::Test>
class SuiteServer : public Base {
 protected:
  static void SetUpTestSuite() {
    s_server = new TestServer();
    ::setenv("SSL_CERT_FILE", s_server->CaFile().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete s_server;
    s_server = nullptr;
  }

  static inline TestServer* s_server = nullptr;
};

}  // namespace tstest
