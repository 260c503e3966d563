/*
 * Reads a parameters file through one descriptor and later deletes it by identity. The ownership
 * and mode checks run on the opened file, not on its path, so they hold for the very bytes that
 * are read. The device and inode noted then let DeleteParamsFile recognise the same file again.
 */
#include "upgrader/engine/ParamsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Platform/Win32/PathMap.h"

ParamsFileResult ReadParamsFile(const std::u16string& path, std::string& text, ParamsFileIdentity& identity) {
  text.clear();
  identity = {};
  std::string native;
  if (Platform::ToNativePath(path, native) != 0) return ParamsFileResult::Missing;
  // O_NONBLOCK keeps the open from hanging on a FIFO; O_NOFOLLOW makes a link as the last path
  // component fail with ELOOP.
  const int fd = ::open(native.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP ? ParamsFileResult::Refused : ParamsFileResult::Missing;
  struct stat st {};
  // Mode 0600 & 077 is 0 and passes; 0640 leaves 040 and is refused.
  const bool private_ = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                        (st.st_mode & 077) == 0;
  if (!private_) {
    ::close(fd);
    return ParamsFileResult::Refused;
  }
  identity = {st.st_dev, st.st_ino};
  char block[4096];
  for (;;) {
    std::memset(block, 0, sizeof block);
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      // A partly read text is not handed out.
      text.clear();
      return ParamsFileResult::Unreadable;
    }
    if (n == 0) break;
    text.append(block, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ParamsFileResult::Read;
}

bool DeleteParamsFile(const std::u16string& path, const ParamsFileIdentity& identity) {
  std::string native;
  if (Platform::ToNativePath(path, native) != 0) return false;
  struct stat st {};
  // lstat does not follow a link, so a link put at the path fails the regular-file test.
  if (::lstat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != identity.device ||
      st.st_ino != identity.inode)
    return false;
  return ::unlink(native.c_str()) == 0;
}

const char* ParamsFileProblem(ParamsFileResult result) {
  switch (result) {
    case ParamsFileResult::Read: return "it holds no parameters";
    case ParamsFileResult::Missing: return "it cannot be opened";
    case ParamsFileResult::Refused: return "it is no private file of this user's (mode 0600, no link)";
    case ParamsFileResult::Unreadable: return "it cannot be read";
  }
  return "";
}
