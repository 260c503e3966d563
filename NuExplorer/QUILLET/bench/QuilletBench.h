// What the consumer-storage benchmarks share: failing with a message,
// timing, medians, and the test server with the client's hosts set to it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "NuCommon/ApplicationIni.h"
#include "NuCommon/ServerModeInfo.h"
#include "NuExplorer/DriveService/tests/DriveTestEnvironment.h"
#include "OrbCommon/Profile.h"
#include "Platform/Text/CodePage.h"
#include "testsupport/BenchStats.h"

namespace QuilletBench {

// The program's name in its failure messages.
inline const char* g_name = "bench";

[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", g_name, what.c_str());
  std::exit(1);
}

using testsupport::Median;

template <class Run>
double Seconds(Run run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline std::string Utf8(const CString& text) { return Platform::Utf16ToUtf8(text.View()); }

// The client's environment with its storage hosts on the server.
inline void PrepareClient(tstest::TestServer& server) {
  if (!PrepareDriveTestEnvironment(server)) Fail("cannot prepare the client's environment");
  const CString service(("service.quillet.localhost:" + std::to_string(server.StoragePort())).c_str());
  const CString api(("api.quillet.localhost:" + std::to_string(server.StorageFilesPort())).c_str());
  if (!OrbCommon::WriteIniString(NuUtility::GetApplicationIniPath(), u"HOSTS", u"QUILLET_WEB", service) ||
      !OrbCommon::WriteIniString(NuUtility::GetApplicationIniPath(), u"HOSTS", u"QUILLET_API", api))
    Fail("cannot write the hosts");
}

}  // namespace QuilletBench
