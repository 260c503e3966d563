/*
 * Reads the kernel release and os-release text into a process-wide cache, and copies the cached
 * numbers out on request. FillCache runs at the start of each GetOSVersionNumbers call and returns
 * at once when the cache is filled. The parsers and the Windows name table in Details work on
 * their arguments alone and do not touch the cache.
 */
#include "OrbCommon/OsVersion.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "Platform/Win32/KernelRelease.h"

namespace OrbCommon {
namespace {

// Written without a lock: concurrent first calls store the same values.
struct VersionCache {
  DWORD major, minor, build, servicePackMajor, servicePackMinor, productType, bitness;
  DWORD filled;
};
VersionCache g_version{};

void FillCache() {
  // filled is set last, and only after a release text was obtained, so a failed attempt is
  // repeated on the next call.
  if (g_version.filled) return;
  const std::string release = Platform::KernelRelease();
  if (release.empty()) return;  // the cache stays empty; callers get zeros
  Details::ParseKernelRelease(release.c_str(), &g_version.major, &g_version.minor, &g_version.build);
  g_version.servicePackMajor = 0;
  g_version.servicePackMinor = 0;
  std::ifstream in("/etc/os-release");
  if (!in) in.open("/usr/lib/os-release");
  std::stringstream text;
  text << in.rdbuf();
  // When neither file can be opened the text is empty, which counts as a client (1).
  g_version.productType = Details::OsReleaseIsServer(text.str().c_str()) ? 3 : 1;
  g_version.bitness = sizeof(void*) * 8;
  g_version.filled = 1;
}

}  // namespace

BOOL GetOSVersionNumbers(DWORD* major, DWORD* minor, DWORD* build, DWORD* servicePackMajor,
                         DWORD* servicePackMinor, DWORD* productType, DWORD* bitness) {
  FillCache();
  if (major) *major = g_version.major;
  if (minor) *minor = g_version.minor;
  if (build) *build = g_version.build;
  if (servicePackMajor) *servicePackMajor = g_version.servicePackMajor;
  if (servicePackMinor) *servicePackMinor = g_version.servicePackMinor;
  if (productType) *productType = g_version.productType;
  if (bitness) *bitness = g_version.bitness;
  return TRUE;
}

CString GetWindowsVersionName() { return CString(u"WINDOWS_UNKNOWN"); }

namespace Details {

CString WindowsVersionName(DWORD major, DWORD minor, DWORD build, DWORD productType, bool serverR2,
                           WORD processorArchitecture) {
  const bool client = productType == 1;
  if (major == 5) {
    if (minor == 0) return u"WINDOWS_2000";
    if (minor == 1) return u"WINDOWS_XP";
    if (minor == 2) {
      // The R2 flag is tested first and wins over the product type. For 5.2 without it, a client
      // on architecture 9 is XP x64 and everything else is Server 2003.
      if (serverR2) return u"WINDOWS_SERVER2003_R2";
      if (client && processorArchitecture == 9) return u"WINDOWS_XP_x64";
      return u"WINDOWS_SERVER2003";
    }
  } else if (major == 6) {
    switch (minor) {
      case 0: return client ? u"WINDOWS_VISTA" : u"WINDOWS_SERVER2008";
      case 1: return client ? u"WINDOWS_7" : u"WINDOWS_SERVER2008_R2";
      case 2: return client ? u"WINDOWS_8" : u"WINDOWS_SERVER2012";
      case 3: return client ? u"WINDOWS_8.1" : u"WINDOWS_SERVER2012_R2";
      default: break;
    }
  } else if (major == 10) {
    // Both releases report major version 10, so the build decides: 19045 gives "WINDOWS_10", 22631
    // gives "WINDOWS_11".
    return build >= 22000 ? u"WINDOWS_11" : u"WINDOWS_10";
  }
  return u"WINDOWS_UNKNOWN";
}

// The three out pointers must not be null; a null release reads as empty text and gives zeros.
void ParseKernelRelease(const char* release, DWORD* major, DWORD* minor, DWORD* patch) {
  DWORD* parts[] = {major, minor, patch};
  for (DWORD* p : parts) *p = 0;
  const char* s = release ? release : "";
  for (DWORD* p : parts) {
    // strtoul would also accept leading blanks and signs, so a digit is required first.
    // "6.1.0-18-amd64" gives 6, 1 and 0, then stops at the "-"; "5.15" leaves patch at 0.
    if (*s < '0' || *s > '9') break;
    char* end = nullptr;
    *p = static_cast<DWORD>(std::strtoul(s, &end, 10));
    s = end;
    if (*s != '.') break;
    ++s;
  }
}

bool OsReleaseIsServer(const char* osReleaseText) {
  std::istringstream lines(osReleaseText ? osReleaseText : "");
  std::string line;
  while (std::getline(lines, line)) {
    // Matches only at the start of the line. The first such line decides the result; later ones
    // are not read.
    if (line.rfind("VARIANT_ID=", 0) != 0) continue;
    // 11 is the length of "VARIANT_ID=". One pair of quotes is then removed, so "server" matches
    // with or without them.
    std::string value = line.substr(11);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\''))
      value = value.substr(1, value.size() - 2);
    return value == "server";
  }
  return false;
}

}  // namespace Details
}  // namespace OrbCommon
