// The SDK's crash capture: an unhandled-exception filter that hands the
// crash to the application's callback and then to the filter it replaced.
#pragma once

#include "Platform/Tessel/Tessel.h"

namespace tessel {

// Installs the filter once per process (later calls only change the
// callback). In background mode the callback runs on a thread started
// here, while the crashing thread waits up to kCrashWaitSeconds for it.
void InstallCrashCapture(CrashCallback callback, void* userData, bool background);

inline constexpr int kCrashWaitSeconds = 60;

}  // namespace tessel
