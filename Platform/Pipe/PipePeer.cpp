/*
 * Finds out which process is at the other end of a Unix socket and checks later that it is still
 * the same one. PeerPin records the peer's pid, uid, start time and open program file when it is
 * built. Unchanged compares these with /proc again, then asks the kernel by netlink for the peer
 * socket's inode and looks for it among the descriptors of the processes in /proc. The helpers
 * report failure as 0, an empty string or false, and Unchanged turns each of these into a refusal.
 */
#include "Platform/Pipe/PipePeer.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace Platform::PipeDetail {
namespace {

// The netlink answer comes from the kernel at once; this bounds the wait.
constexpr int kDiagWaitMs = 2000;

std::string ProcPath(pid_t pid, const char* entry) { return "/proc/" + std::to_string(pid) + "/" + entry; }

bool IsNumber(const char* name) {
  if (!*name) return false;
  for (const char* c = name; *c; ++c)
    if (*c < '0' || *c > '9') return false;
  return true;
}

// Whether the open folder of descriptors holds a link to `target`.
bool HoldsLink(int fdFolder, const std::string& target) {
  // fdopendir takes over the descriptor, so closedir closes it at the end; only when it fails does
  // the folder have to be closed by hand.
  DIR* dir = ::fdopendir(fdFolder);
  if (!dir) {
    ::close(fdFolder);
    return false;
  }
  bool found = false;
  char link[64];
  while (!found) {
    const dirent* entry = ::readdir(dir);
    if (!entry) break;
    if (!IsNumber(entry->d_name)) continue;
    const ssize_t n = ::readlinkat(::dirfd(dir), entry->d_name, link, sizeof link);
    // readlinkat writes no terminator, so the length is compared first; a longer link cut off at
    // 64 bytes cannot match a socket target, which is shorter.
    found = n == static_cast<ssize_t>(target.size()) && std::memcmp(link, target.data(), target.size()) == 0;
  }
  ::closedir(dir);
  return found;
}

}  // namespace

std::string ProcessStatLine(pid_t pid) {
  const int fd = ::open(ProcPath(pid, "stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string line = ReadStatLine(fd);
  ::close(fd);
  return line;
}

std::string ReadStatLine(int fd) {
  char text[1024];
  std::size_t length = 0;
  for (;;) {
    const ssize_t n = ::read(fd, text + length, sizeof text - length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) length = 0;  // ESRCH: it ended while read
    if (n <= 0) break;
    length += static_cast<std::size_t>(n);
    if (length == sizeof text) break;
  }
  return std::string(text, length);
}

unsigned long long ProcessStartTime(pid_t pid) {
  // Read with plain calls: this runs for every connection, on both ends.
  const std::string text = ProcessStatLine(pid);
  // The name in parentheses may hold anything: the fields follow the last ')'.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  // Field 3 (state) is the first after the name; the start time is field 22.
  const char* at = text.c_str() + close + 1;
  // Each round skips one field: i runs from 3 to 21, so 19 fields are passed and `at` then stands
  // before field 22. A line that ends early gives 0.
  for (int i = 3; i < 22; ++i) {
    while (*at == ' ') ++at;
    if (!*at) return 0;
    while (*at && *at != ' ') ++at;
  }
  while (*at == ' ') ++at;
  if (*at < '0' || *at > '9') return 0;
  return std::strtoull(at, nullptr, 10);
}

unsigned long PeerSocketInode(int socketFd) {
  struct stat own{};
  if (::fstat(socketFd, &own) != 0 || !S_ISSOCK(own.st_mode)) return 0;
  const int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl < 0) return 0;
  struct {
    nlmsghdr header;
    unix_diag_req request;
  } query{};
  query.header.nlmsg_len = sizeof query;
  query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  query.header.nlmsg_flags = NLM_F_REQUEST;
  query.request.sdiag_family = AF_UNIX;
  query.request.udiag_states = ~0u;
  query.request.udiag_ino = static_cast<__u32>(own.st_ino);
  query.request.udiag_show = UDIAG_SHOW_PEER;
  // All ones in the cookie tell the kernel not to compare it; the inode alone picks the socket.
  query.request.udiag_cookie[0] = query.request.udiag_cookie[1] = ~0u;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  unsigned long peer = 0;
  if (::sendto(nl, &query, sizeof query, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof query)) {
    pollfd ready{nl, POLLIN, 0};
    alignas(nlmsghdr) char buffer[8192];
    // On a time-out or a failed poll n is -1 and the loop below is skipped, so peer stays 0.
    const ssize_t n = ::poll(&ready, 1, kDiagWaitMs) == 1 ? ::recv(nl, buffer, sizeof buffer, MSG_DONTWAIT) : -1;
    int left = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); n > 0 && NLMSG_OK(h, left) && !peer; h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) break;
      const auto* message = static_cast<const unix_diag_msg*>(NLMSG_DATA(h));
      if (message->udiag_ino != own.st_ino) continue;
      // The attributes follow the fixed message, so their length is what the netlink message has
      // left after it.
      int attrLeft = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof *message));
      for (auto* a = reinterpret_cast<rtattr*>(const_cast<unix_diag_msg*>(message) + 1); RTA_OK(a, attrLeft);
           a = RTA_NEXT(a, attrLeft)) {
        if (a->rta_type == UNIX_DIAG_PEER && RTA_PAYLOAD(a) >= sizeof(__u32))
          peer = *static_cast<const __u32*>(RTA_DATA(a));
      }
    }
  }
  ::close(nl);
  return peer;
}

bool OnlyHolderOfSocket(pid_t pid, unsigned long inode) {
  if (inode == 0) return false;
  const std::string target = "socket:[" + std::to_string(inode) + "]";
  DIR* proc = ::opendir("/proc");
  if (!proc) return false;
  bool own = false;
  bool other = false;
  // One foreign holder settles the answer, so the walk stops there; otherwise it goes on to the
  // end, as a second holder may come after `pid`.
  while (!other) {
    const dirent* entry = ::readdir(proc);
    if (!entry) break;
    if (!IsNumber(entry->d_name)) continue;
    const int fds = ::openat(::dirfd(proc), (std::string(entry->d_name) + "/fd").c_str(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Gone meanwhile, or another user's process this one may not look into.
    if (fds < 0) continue;
    if (!HoldsLink(fds, target)) continue;
    if (std::strtol(entry->d_name, nullptr, 10) == pid)
      own = true;
    else
      other = true;
  }
  ::closedir(proc);
  return own && !other;
}

PeerPin::PeerPin(int socketFd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // Without a usable pid the pin stays invalid, since everything below is looked up in /proc by
  // it.
  if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0) return;
  valid_ = true;
  pid_ = cred.pid;
  uid_ = cred.uid;
  startTime_ = ProcessStartTime(pid_);
  const std::string link = ProcPath(pid_, "exe");
  char exe[4096];
  const ssize_t n = ::readlink(link.c_str(), exe, sizeof exe - 1);
  if (n > 0) exe_.assign(exe, static_cast<std::size_t>(n));
  // Opening through the exe link reaches the running file itself, even when its path has since
  // been replaced or deleted; device and inode below identify it later.
  exeFd_ = ::open(link.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat file{};
  if (exeFd_ >= 0 && ::fstat(exeFd_, &file) == 0) {
    exeDev_ = file.st_dev;
    exeIno_ = file.st_ino;
  } else if (exeFd_ >= 0) {
    ::close(exeFd_);
    exeFd_ = -1;
  }
}

PeerPin::~PeerPin() { Reset(); }

PeerPin::PeerPin(PeerPin&& other) noexcept { *this = std::move(other); }

PeerPin& PeerPin::operator=(PeerPin&& other) noexcept {
  if (this == &other) return *this;
  // The own file is closed before the other's is taken over; the exchanges leave the source
  // invalid and without a descriptor, so each file is closed once.
  Reset();
  valid_ = std::exchange(other.valid_, false);
  pid_ = other.pid_;
  uid_ = other.uid_;
  exe_ = std::move(other.exe_);
  exeFd_ = std::exchange(other.exeFd_, -1);
  exeDev_ = other.exeDev_;
  exeIno_ = other.exeIno_;
  startTime_ = other.startTime_;
  return *this;
}

PeerPin PeerPin::Clone() const {
  PeerPin copy;
  copy.valid_ = valid_;
  copy.pid_ = pid_;
  copy.uid_ = uid_;
  copy.exe_ = exe_;
  copy.exeDev_ = exeDev_;
  copy.exeIno_ = exeIno_;
  copy.startTime_ = startTime_;
  // Opening through /proc/self/fd makes a new open file with its own offset, which dup would
  // share. If it fails, the copy keeps exeFd_ at -1 and Unchanged refuses it.
  if (exeFd_ >= 0) copy.exeFd_ = ::open(("/proc/self/fd/" + std::to_string(exeFd_)).c_str(), O_RDONLY | O_CLOEXEC);
  return copy;
}

void PeerPin::Reset() {
  if (exeFd_ >= 0) ::close(exeFd_);
  exeFd_ = -1;
  valid_ = false;
  exe_.clear();
}

bool PeerPin::Unchanged(int socketFd) const {
  // A pin without a program file or start time has nothing to compare and counts as changed.
  if (!valid_ || exeFd_ < 0 || startTime_ == 0) return false;
  // Another process under a reused number, or this one gone.
  if (ProcessStartTime(pid_) != startTime_) return false;
  // The program it runs now must be the file pinned at accept.
  struct stat now{};
  if (::stat(ProcPath(pid_, "exe").c_str(), &now) != 0 || now.st_dev != exeDev_ || now.st_ino != exeIno_)
    return false;
  if (!OnlyHolderOfSocket(pid_, PeerSocketInode(socketFd))) return false;
  // Still the same process after the look through every process's descriptors.
  return ProcessStartTime(pid_) == startTime_;
}

}  // namespace Platform::PipeDetail
