/*
 * Waits for a path to appear or vanish by sleeping on inotify events of its parent folder; each
 * event merely prompts a new look with stat, which alone decides the answer.
 */
#include "testsupport/FileWait.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

namespace testsupport {
namespace {

bool Exists(const std::string& path) {
  // stat follows links, so a link that leads nowhere counts as absent.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Until Exists(path) is `present`, woken by the folder's change events.
bool WaitForPresence(const std::string& path, bool present, uint32_t events, std::chrono::milliseconds timeout) {
  const std::size_t slash = path.rfind('/');
  // "/a/b" gives "/a", "/b" gives "/" and "b" gives ".".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return false;
  bool reached = false;
  // The watch comes first, so a change between it and the check is seen.
  if (::inotify_add_watch(fd, folder.c_str(), events) >= 0) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (Exists(path) == present) {
        reached = true;
        break;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count()) + 1) < 0) break;
      char buffer[4096];
      // The events are thrown away, but they must be drained, or the next poll would return at
      // once; IN_NONBLOCK ends this loop when the queue is empty.
      while (::read(fd, buffer, sizeof buffer) > 0) {
      }
    }
  }
  ::close(fd);
  return reached;
}

}  // namespace

bool WaitForFile(const std::string& path, std::chrono::milliseconds timeout) {
  return WaitForPresence(path, true, IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE, timeout);
}

bool WaitForFileGone(const std::string& path, std::chrono::milliseconds timeout) {
  return WaitForPresence(path, false, IN_DELETE | IN_MOVED_FROM, timeout);
}

}  // namespace testsupport
