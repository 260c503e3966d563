/*
 * Writes with plain system calls, going on after partial writes and interruptions, and parks a
 * thread in a loop because pause returns after each handled signal.
 */
#include "Platform/Debug/SignalSafe.h"

#include <unistd.h>

#include <cerrno>

namespace Platform {

void WriteStandardError(const char* text, std::size_t length) {
  while (length) {
    const ssize_t n = ::write(2, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    length -= static_cast<std::size_t>(n);
  }
}

void WaitForever() {
  for (;;) ::pause();
}

}  // namespace Platform
