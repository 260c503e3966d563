// Waits for a file that another process or thread writes or removes, on the
// folder's change events rather than by polling.
#pragma once

#include <chrono>
#include <string>

namespace testsupport {

// Until a file exists at path (made, moved there or already there); false at
// the time-out or when the parent folder cannot be watched.
bool WaitForFile(const std::string& path, std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Until nothing is at path (removed, moved away or never there); false at the
// time-out or when the parent folder cannot be watched.
bool WaitForFileGone(const std::string& path, std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace testsupport
