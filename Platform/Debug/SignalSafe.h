// Small calls for signal handlers.
#pragma once

#include <cstddef>

namespace Platform {

// Writes the bytes to standard error with write(2); errors are ignored.
void WriteStandardError(const char* text, std::size_t length);

// Blocks the calling thread for good (while another thread ends the
// process).
[[noreturn]] void WaitForever();

}  // namespace Platform
