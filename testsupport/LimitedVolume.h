// A small file system on a real /dev/fuse mount for tests of what a full
// disk does: a passthrough of a private backing folder whose statfs
// reports a set number of free bytes and whose writes fail with ENOSPC once
// a byte budget is spent. Needs /dev/fuse and the right to mount.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "testsupport/TempDir.h"

namespace testsupport {

class LimitedVolume {
 public:
  LimitedVolume(std::uint64_t freeBytes, std::uint64_t writeBudget);
  ~LimitedVolume();
  LimitedVolume(const LimitedVolume&) = delete;
  LimitedVolume& operator=(const LimitedVolume&) = delete;

  // False (with why()) when the volume could not be mounted.
  bool ok() const { return m_mounted; }
  const std::string& why() const { return m_why; }
  // The mount point.
  const std::string& Path() const { return m_mount.Path(); }

  void SetFreeBytes(std::uint64_t bytes) { m_freeBytes = bytes; }
  // The bytes that writes may still add; past them a write fails (ENOSPC).
  void SetWriteBudget(std::uint64_t bytes) { m_budget = bytes; }

  struct State;

 private:
  TempDir m_backing{"kd-volume-backing"};
  TempDir m_mount{"kd-volume"};
  std::atomic<std::uint64_t> m_freeBytes;
  std::atomic<std::int64_t> m_budget;
  std::unique_ptr<State> m_state;
  std::thread m_loop;
  bool m_mounted = false;
  std::string m_why;
};

}  // namespace testsupport
