// The testers' tests against the test server: one server for the whole
// program, whatever suite its tests are in (the HTTP engines read the CA
// file of SSL_CERT_FILE once a process).
#pragma once

#include <stdlib.h>

#include <string>

#include "NuExplorer/Dialogs/TestHarness/tests/FeatureTester.h"
#include "Platform/Text/CodePage.h"
#include "testserver/harness/TestServerHarness.h"

class HarnessServerTest : public FeatureTesterTest {
 protected:
  static void SetUpTestSuite() {
    static tstest::TestServer server;  // stopped at exit
    static const bool trusted = ::setenv("SSL_CERT_FILE", server.CaFile().c_str(), 1) == 0;
    (void)trusted;
    s_server = &server;
  }
  static std::u16string U16(const std::string& text) { return Platform::Utf8ToUtf16(text); }

  static inline tstest::TestServer* s_server = nullptr;
};
