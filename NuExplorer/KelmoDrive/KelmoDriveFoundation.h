// The operating system's label and version number for the login
// component's user agent.
#pragma once

#include <string>

#include "Platform/Win32/Types.h"

// label: "Windows 11" (major 10, build 22000 or later), "Windows 10",
// "Windows < 10" or "Windows > 10"; version: "major.minor". False (both left
// as they were) when the version cannot be read.
bool GetWindowsOSVersion(std::string& label, std::string& version);

namespace KelmoDriveFoundation::Details {

std::string OSLabel(DWORD major, DWORD build);

}  // namespace KelmoDriveFoundation::Details
