/*
 * Turns the system's version numbers into a display label and a "major.minor" string; both outputs
 * are assigned after the read has succeeded.
 */
#include "NuExplorer/KelmoDrive/KelmoDriveFoundation.h"

#include <fmt/format.h>

#include "OrbCommon/OsVersion.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Win32/Error.h"

namespace KelmoDriveFoundation::Details {

std::string OSLabel(DWORD major, DWORD build) {
  // Windows 11 still reports major 10, so the build decides: 10 with 22000 gives "Windows 11", 10
  // with 19045 "Windows 10".
  if (major == 10) return build >= 22000 ? "Windows 11" : "Windows 10";
  return major < 10 ? "Windows < 10" : "Windows > 10";
}

}  // namespace KelmoDriveFoundation::Details

bool GetWindowsOSVersion(std::string& label, std::string& version) {
  DWORD major = 0, minor = 0, build = 0;
  // A major of 0 counts as a failed read too.
  if (!OrbCommon::GetOSVersionNumbers(&major, &minor, &build, nullptr, nullptr, nullptr, nullptr) || major == 0) {
    OrbLogger(u"KelmoDriveLogin").Error("RtlGetVersion run failed with system error code {}", GetLastError());
    return false;
  }
  version = fmt::format("{}.{}", major, minor);
  label = KelmoDriveFoundation::Details::OSLabel(major, build);
  return true;
}
