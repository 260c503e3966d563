/*
 * Opens the client's socket to a pipe's socket file and moves single handshake bytes over it.
 * ConnectSocket waits, if at all, inside a blocking connect and hands back a non-blocking
 * descriptor that the caller owns. ReadHandshake therefore does its own waiting in poll, while
 * SendByte makes one attempt and reports nothing.
 */
#include "Platform/Pipe/PipeHandshake.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "Platform/Win32/Error.h"

namespace Platform::PipeDetail {

using Clock = std::chrono::steady_clock;

int ConnectSocket(const std::string& path, int waitMs) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The last byte stays zero as terminator: with a 108-byte sun_path, 107 characters fit and 108
  // are refused.
  if (path.size() >= sizeof address.sun_path) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return -1;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  // A blocking connect waits while the server's backlog is full, for as
  // long as the send time-out allows; the socket is non-blocking after it.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (waitMs == 0 ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return -1;
  }
  if (waitMs > 0) {
    // 1500 ms becomes 1 s and 500000 µs; -1 sets no limit, so connect blocks until there is room.
    timeval limit{waitMs / 1000, static_cast<suseconds_t>(waitMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }
  int r;
  do r = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  while (r != 0 && errno == EINTR);
  if (r != 0) {
    // Saved first, since close may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (err == ENOENT || err == ECONNREFUSED || err == ENOTDIR) SetLastError(ERROR_FILE_NOT_FOUND);
    else if (err == EAGAIN) SetLastError(ERROR_PIPE_BUSY);
    else if (err == EACCES || err == EPERM) SetLastError(ERROR_ACCESS_DENIED);
    else SetLastErrorFromErrno(err);
    return -1;
  }
  if (waitMs != 0) {
    timeval none{};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  return fd;
}

char ReadHandshake(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
  for (;;) {
    char c = 0;
    ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
    if (n == 1) return c;
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) return 0;
    int wait = -1;
    if (ms >= 0) {
      // Recomputed on each pass, so that interrupted polls do not stretch the wait.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return 0;
      wait = static_cast<int>(left);
    }
    ::poll(&p, 1, wait);
  }
}

// MSG_NOSIGNAL keeps a peer that has gone from raising SIGPIPE here.
void SendByte(int fd, char c) { (void)::send(fd, &c, 1, MSG_DONTWAIT | MSG_NOSIGNAL); }

}  // namespace Platform::PipeDetail
