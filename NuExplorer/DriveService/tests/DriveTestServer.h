// The one test server of this test program, with the client's environment
// prepared for it on first use (DriveTestEnvironment.h).
#pragma once

#include <gtest/gtest.h>

#include "NuExplorer/DriveService/tests/DriveTestEnvironment.h"

inline tstest::TestServer& DriveTestServer() {
  static tstest::TestServer server;  // stopped at exit
  static const bool ready = [] {
    EXPECT_TRUE(PrepareDriveTestEnvironment(server));
    return true;
  }();
  (void)ready;
  return server;
}
