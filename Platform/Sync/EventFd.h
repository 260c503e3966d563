// eventfd helpers shared by the waitable kinds of this folder.
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace Platform::Detail {

inline int NewEventFd() { return eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

// Makes the descriptor readable.
inline void RaiseEventFd(int fd) {
  const std::uint64_t one = 1;
  while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// Makes it unreadable again.
inline void DrainEventFd(int fd) {
  std::uint64_t value = 0;
  while (read(fd, &value, sizeof value) < 0 && errno == EINTR) {
  }
}

}  // namespace Platform::Detail
