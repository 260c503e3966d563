#include "upgrader/engine/ParamsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Platform/Win32/PathMap.h"

ParamsFileResult ReadAndDeleteParamsFile(const std::u16string& path, std::string& text) {
  text.clear();
  std::string native;
  if (Platform::ToNativePath(path, native) != 0) return ParamsFileResult::Missing;
  const int fd = ::open(native.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ELOOP) return ParamsFileResult::Missing;
    ::unlink(native.c_str());  // the link itself
    return ParamsFileResult::Refused;
  }
  struct stat st {};
  const bool private_ = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                        (st.st_mode & 077) == 0;
  if (!private_) {
    ::close(fd);
    if (!S_ISDIR(st.st_mode)) ::unlink(native.c_str());
    return ParamsFileResult::Refused;
  }
  ::unlink(native.c_str());
  char block[4096];
  for (;;) {
    std::memset(block, 0, sizeof block);
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(block, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ParamsFileResult::Read;
}
