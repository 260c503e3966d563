// The running kernel's release, as the system names it ("6.1.0-18-amd64").
#pragma once

#include <string>

namespace Platform {

// Empty when the system cannot be asked.
std::string KernelRelease();

}  // namespace Platform
