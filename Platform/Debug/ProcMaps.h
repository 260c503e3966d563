// The memory mappings of a process from /proc/PID/maps, read with plain
// system calls into a fixed buffer: usable inside a signal handler and in a
// child forked from one.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace Platform {

struct ProcMapping {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  std::uint64_t offset = 0;
  bool readable = false;
  bool writable = false;
  bool executable = false;
  bool shared = false;
  // The mapped file's path, "[stack]" and the like, or empty; valid until the
  // next call of Next.
  const char* path = "";
};

class ProcMapsReader {
 public:
  // pid 0 reads the calling process's own maps.
  explicit ProcMapsReader(pid_t pid = 0);
  ~ProcMapsReader();
  ProcMapsReader(const ProcMapsReader&) = delete;
  ProcMapsReader& operator=(const ProcMapsReader&) = delete;

  bool IsOpen() const { return m_fd >= 0; }
  // The next mapping in address order; false at the end or on a read error.
  bool Next(ProcMapping& mapping);

 private:
  bool FillLine();

  int m_fd = -1;
  std::size_t m_used = 0;   // bytes in m_buffer
  std::size_t m_start = 0;  // start of the unread text
  char m_line[4352];
  char m_buffer[8192];
};

// The module (a mapped file) that holds the address: its native path and its
// load base (the start of its first mapping). False outside every mapped
// file. Async-signal-safe.
bool FindModuleOfAddress(const void* address, char* path, std::size_t pathSize, std::uintptr_t* base);

// Copies the text with its terminator into a buffer of size bytes, cut to
// fit; answers the length copied. Async-signal-safe.
std::size_t CopyText(char* out, std::size_t size, const char* text);

}  // namespace Platform
