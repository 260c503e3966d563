// What the program does once the server says the user's personal drive is
// switched off, beyond the drive's own refresh: the sync settings stop the
// pairs in My Drive. Set by the module that owns those pairs.
#pragma once

#include <functional>

namespace DriveService {

// Empty takes the hook away.
void SetPrivateDriveGoneHook(std::function<void()> hook);
// Runs the hook on the calling thread, when there is one; no lock is held
// while it runs.
void RunPrivateDriveGoneHook();

}  // namespace DriveService
