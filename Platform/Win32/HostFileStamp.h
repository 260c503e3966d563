// What tells one version of a file of the host system from another: its
// device, inode, size and modification time. For caches of files read by
// their host path (the zone files).
#pragma once

#include <cstdint>
#include <string>

namespace Platform {

struct HostFileStamp {
  bool present = false;  // false when the file cannot be looked at
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtimeSeconds = 0;
  long mtimeNanoseconds = 0;
  bool operator==(const HostFileStamp&) const = default;
};

// Follows links; an empty path answers a stamp that is not present.
HostFileStamp StampOfHostFile(const std::string& path);

}  // namespace Platform
