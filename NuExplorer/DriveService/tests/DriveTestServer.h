// The one test server of this test program. The server mode reads its hosts
// from Application.ini once per process, so the first use writes the drive
// API's host, "api.kelmo.localhost" with the server's port, and the
// authentication host on the same port into an Application.ini of its own
// and builds the server mode from it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "NuCommon/ApplicationIni.h"
#include "NuCommon/KelmoDriveServerMode.h"
#include "OrbCommon/Profile.h"
#include "OrbCommon/SystemFolders.h"
#include "testserver/harness/TestServerHarness.h"

inline tstest::TestServer& DriveTestServer() {
  static tstest::TestServer server;  // stopped at exit
  static const bool ready = [] {
    tstest::TestServer* s = &server;
    ::setenv("SSL_CERT_FILE", s->CaFile().c_str(), 1);
    char pattern[] = "/tmp/kd-drive-service-XXXXXX";
    EXPECT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path root = pattern;
    for (const char* sub : {"data", "config"}) std::filesystem::create_directory(root / sub);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    OrbCommon::Details::ResetSpecialFolderCaches();
    const CString host(("api.kelmo.localhost:" + std::to_string(s->ApiPort())).c_str());
    EXPECT_TRUE(OrbCommon::WriteIniString(NuUtility::GetApplicationIniPath(), u"HOSTS", u"TK_API", host));
    // The authentication host's calls go to the drive API's port, which
    // serves them under any host name ("jp1-auth.kelmo.localhost").
    const CString auth(("auth.kelmo.localhost:" + std::to_string(s->ApiPort())).c_str());
    EXPECT_TRUE(OrbCommon::WriteIniString(NuUtility::GetApplicationIniPath(), u"HOSTS", u"TK_AUTH", auth));
    (void)NuUtility::KelmoDriveServerMode::GetInstance();
    return true;
  }();
  (void)ready;
  return server;
}
