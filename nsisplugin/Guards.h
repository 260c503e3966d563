// The setup's guards: free space on the target volume, a forced end of a
// running program, whether the main program runs, and the event that keeps
// a second installer out.
#pragma once

#include <string>

namespace nsisplugin {

inline constexpr unsigned long long kMinimumFreeKB = 204800;
inline constexpr unsigned kCapacityErrorWaitMs = 2000;
inline constexpr int kCapacityErrorAttempts = 12;

// The path when the volume has room (or cannot be measured), else "" after
// telling the installer window (error 1).
std::u16string CheckAvailableCapacity(const std::u16string& path);
// Ends the first process whose program file is named `exeName` exactly, and
// its descendants (leaves first), with SIGKILL.
void ForceKillProcess(const std::u16string& exeName);
bool IsKelmoDriveRunning();
bool RegisterInstallerEvent();
void ReleaseInstallerEvent();

}  // namespace nsisplugin
