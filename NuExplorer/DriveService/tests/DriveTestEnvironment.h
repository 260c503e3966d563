// What a program needs before it talks to the test server as the client
// does: the test CA trusted, private data and configuration folders, and an
// Application.ini naming the drive API's host, "api.kelmo.localhost" with
// the server's port, and the authentication host on the same port, from
// which the process-wide server mode is built.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "NuCommon/ApplicationIni.h"
#include "NuCommon/KelmoDriveServerMode.h"
#include "OrbCommon/Profile.h"
#include "OrbCommon/SystemFolders.h"
#include "testserver/harness/TestServerHarness.h"
#include "testsupport/TempDir.h"

// False when a folder or the Application.ini could not be made.
inline bool PrepareDriveTestEnvironment(tstest::TestServer& server) {
  ::setenv("SSL_CERT_FILE", server.CaFile().c_str(), 1);
  // Removed when the program exits.
  static const testsupport::TempDir folder("kd-drive-service");
  if (folder.Path().empty()) return false;
  const std::filesystem::path root = folder.Path();
  for (const char* sub : {"data", "config"}) std::filesystem::create_directory(root / sub);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  OrbCommon::Details::ResetSpecialFolderCaches();
  const CString host(("api.kelmo.localhost:" + std::to_string(server.ApiPort())).c_str());
  if (!OrbCommon::WriteIniString(NuUtility::GetApplicationIniPath(), u"HOSTS", u"TK_API", host)) return false;
  // The authentication host's calls go to the drive API's port, which
  // serves them under any host name ("jp1-auth.kelmo.localhost").
  const CString auth(("auth.kelmo.localhost:" + std::to_string(server.ApiPort())).c_str());
  if (!OrbCommon::WriteIniString(NuUtility::GetApplicationIniPath(), u"HOSTS", u"TK_AUTH", auth)) return false;
  (void)NuUtility::KelmoDriveServerMode::GetInstance();
  return true;
}

// Whether the file holds exactly `size` bytes of the server's seeded
// pattern (byte i is (31 i + 7) mod 256), read piece by piece.
inline bool FileHoldsPattern(const std::filesystem::path& path, std::int64_t size) {
  std::error_code error;
  if (std::filesystem::file_size(path, error) != static_cast<std::uintmax_t>(size) || error) return false;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  std::string piece(1 << 20, '\0');
  std::int64_t at = 0;
  bool same = true;
  while (same && at < size) {
    const size_t got = std::fread(piece.data(), 1, piece.size(), file);
    if (got == 0) break;
    for (size_t i = 0; i < got && same; ++i)
      same = static_cast<unsigned char>(piece[i]) == static_cast<unsigned char>((31 * (at + static_cast<std::int64_t>(i)) + 7) % 256);
    at += static_cast<std::int64_t>(got);
  }
  std::fclose(file);
  return same && at == size;
}
