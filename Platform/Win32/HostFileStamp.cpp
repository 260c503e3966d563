/*
 * Takes a file's identity and version from one stat call, and leaves the default stamp, not
 * present, when that call fails.
 */
#include "Platform/Win32/HostFileStamp.h"

#include <sys/stat.h>

namespace Platform {

HostFileStamp StampOfHostFile(const std::string& path) {
  HostFileStamp stamp;
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return stamp;
  stamp.present = true;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = st.st_size;
  stamp.mtimeSeconds = st.st_mtim.tv_sec;
  stamp.mtimeNanoseconds = st.st_mtim.tv_nsec;
  return stamp;
}

}  // namespace Platform
