// KelmoDriveUtils: installs or removes the virtual-drive driver through the
// kit's generic call, by its command line; the exit code is always 0.
#pragma once

#include <string_view>

inline constexpr char16_t kCbfsProductId[] = u"TAVVO_KELMO_DRIVE_EXPLORER";
inline constexpr int kCbfsModules = 0x10003;

// The command line without the program's name.
int RunDriverUtility(std::u16string_view commandLine);
