#include "testsupport/Ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

namespace {

// Binds a listening-kind socket to 127.0.0.1:port (0: any free port) and
// returns the port it got, 0 when taken.
int BindLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  socklen_t len = sizeof addr;
  int got = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    got = ntohs(addr.sin_port);
  ::close(fd);
  return got;
}

// The lowest port the system hands out for outgoing connections.
int LowestEphemeralPort() {
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  return in >> low && low > 2048 ? low : 0;
}

}  // namespace

int FreeLoopbackPort() {
  // Below the range of outgoing connections' own ports, so that a port a
  // test server let go (to start again on it) is not taken by a connection
  // of any other program meanwhile.
  static const int low = LowestEphemeralPort();
  if (low != 0) {
    static std::mt19937 pick(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
    static std::mutex pickLock;
    std::uniform_int_distribution<int> below(low / 2, low - 1);
    for (int attempt = 0; attempt < 64; ++attempt) {
      int port;
      {
        std::lock_guard guard(pickLock);
        port = below(pick);
      }
      if (BindLoopback(port) == port) return port;
    }
  }
  return BindLoopback(0);
}

namespace {

// The inodes of the listening TCP sockets on the port (any local address).
std::vector<std::string> ListeningInodes(int port) {
  std::vector<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      unsigned local = 0, state = 0;
      char inode[32] = {};
      if (std::sscanf(line.c_str(), " %*d: %*[0-9A-Fa-f]:%x %*[0-9A-Fa-f]:%*x %x %*x:%*x %*x:%*x %*x %*u %*d %31s",
                      &local, &state, inode) == 3 &&
          static_cast<int>(local) == port && state == 0x0A)
        inodes.push_back(inode);
    }
  }
  return inodes;
}

bool OwnsSocket(pid_t pid, const std::vector<std::string>& inodes) {
  if (inodes.empty()) return false;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code readError;
    const std::string target = std::filesystem::read_symlink(entry.path(), readError).string();
    for (const std::string& inode : inodes)
      if (target == "socket:[" + inode + "]") return true;
  }
  return false;
}

}  // namespace

bool WaitForListener(Child& child, int port, std::chrono::milliseconds timeout) {
  // Such a server gives no sign of its own: its socket table is looked at
  // until the socket shows up.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (auto pause = std::chrono::milliseconds(1);; pause = std::min(pause * 2, std::chrono::milliseconds(50))) {
    if (!child.Running()) return false;
    if (OwnsSocket(child.Pid(), ListeningInodes(port))) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(pause);
  }
}

}  // namespace testsupport
