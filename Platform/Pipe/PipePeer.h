// Internal: the client process of an accepted connection, pinned at accept
// (SO_PEERCRED, its start time, its program file held open), and the check
// that it is still that process and alone on its end of the connection.
#pragma once

#include <sys/types.h>

#include <string>

namespace Platform::PipeDetail {

class PeerPin {
 public:
  PeerPin() = default;
  // Reads the peer of a connected socket; Valid() is false when its
  // credentials cannot be read.
  explicit PeerPin(int socketFd);
  ~PeerPin();
  PeerPin(PeerPin&& other) noexcept;
  PeerPin& operator=(PeerPin&& other) noexcept;
  PeerPin(const PeerPin&) = delete;
  PeerPin& operator=(const PeerPin&) = delete;

  bool Valid() const { return valid_; }
  pid_t Pid() const { return pid_; }
  uid_t Uid() const { return uid_; }
  // The program's path at accept; empty when it could not be read.
  const std::string& Exe() const { return exe_; }
  // The program file as it was at accept, open for reading; -1 without one.
  int ExeFd() const { return exeFd_; }

  // Whether the process is the one pinned (same start time), still runs the
  // pinned file, and holds `socketFd`'s peer end with no other process
  // holding it too.
  bool Unchanged(int socketFd) const;
  // A copy with the program file opened anew (an offset of its own).
  PeerPin Clone() const;

 private:
  void Reset();

  bool valid_ = false;
  pid_t pid_ = 0;
  uid_t uid_ = 0;
  std::string exe_;
  int exeFd_ = -1;
  dev_t exeDev_ = 0;
  ino_t exeIno_ = 0;
  unsigned long long startTime_ = 0;
};

// The stat line of a process (/proc/PID/stat), read with plain calls; empty
// when the process has gone (also while it is being read).
std::string ProcessStatLine(pid_t pid);
// The same from a stat file opened earlier; empty when its process has gone.
std::string ReadStatLine(int fd);
// The start time of a process (clock ticks since boot); 0 when unknown.
unsigned long long ProcessStartTime(pid_t pid);
// The inode of the other end of a connected Unix socket; 0 when unknown.
unsigned long PeerSocketInode(int socketFd);
// Whether `pid` holds a descriptor of socket inode `inode` and no other
// process this one may inspect does.
bool OnlyHolderOfSocket(pid_t pid, unsigned long inode);

}  // namespace Platform::PipeDetail
