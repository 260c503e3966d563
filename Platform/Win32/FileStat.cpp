/*
 * Describes files in Win32 terms from statx. The three Stat functions differ in how they name the
 * entry and share Fill, which does the work and returns 0 or errno; IsFolder makes its own query.
 */
#include "Platform/Win32/FileStat.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>

#include "Platform/Win32/File.h"

namespace Platform::Detail {
namespace {

FILETIME FromStatx(const struct statx_timestamp& t) { return FileTimeFromUnix(t.tv_sec, t.tv_nsec); }

// Trailing slashes are dropped first, so "/a/.git/" gives ".git" and the folder counts as hidden.
std::string_view LastName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

int Fill(int dirFd, const char* path, int flags, std::string_view name, FileInfo& info) {
  struct statx sx {};
  if (::statx(dirFd, path, flags | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return errno;
  info = FileInfo{};
  info.mode = sx.stx_mode;
  info.isLink = S_ISLNK(sx.stx_mode);
  info.isFolder = S_ISDIR(sx.stx_mode);
  if (info.isLink) {
    struct stat target;
    // Follows the link to learn whether it leads to a folder; a broken link leaves this false.
    info.isFolder = ::fstatat(dirFd, path, &target, flags & AT_EMPTY_PATH) == 0 && S_ISDIR(target.st_mode);
  }
  info.lastWrite = FromStatx(sx.stx_mtime);
  info.lastAccess = FromStatx(sx.stx_atime);
  // The returned mask tells whether the file system supplied a birth time.
  info.creation = (sx.stx_mask & STATX_BTIME) ? FromStatx(sx.stx_btime) : info.lastWrite;
  info.size = S_ISREG(sx.stx_mode) ? sx.stx_size : 0;

  DWORD a = 0;
  if (info.isFolder) a |= FILE_ATTRIBUTE_DIRECTORY;
  if (info.isLink) a |= FILE_ATTRIBUTE_REPARSE_POINT;
  // Looks at the owner's write bit, not at what this process may do.
  if (!info.isLink && !(sx.stx_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
  if (name.size() > 1 && name[0] == '.' && name != "..") a |= FILE_ATTRIBUTE_HIDDEN;
  if (!S_ISDIR(sx.stx_mode) && !S_ISREG(sx.stx_mode) && !info.isLink) a |= FILE_ATTRIBUTE_DEVICE;
  // NORMAL is valid only by itself, so it is used when no other bit is set.
  info.attributes = a ? a : FILE_ATTRIBUTE_NORMAL;
  return 0;
}

}  // namespace

int StatPath(const std::string& native, FileInfo& info) {
  return Fill(AT_FDCWD, native.c_str(), 0, LastName(native), info);
}

// AT_EMPTY_PATH makes statx describe the descriptor itself. No name is known here, so HIDDEN is
// not reported.
int StatFd(int fd, FileInfo& info) { return Fill(fd, "", AT_EMPTY_PATH, {}, info); }

int StatAt(int dirFd, const char* name, FileInfo& info) { return Fill(dirFd, name, 0, name, info); }

bool IsFolder(const std::string& native) {
  struct stat st;
  return ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace Platform::Detail
