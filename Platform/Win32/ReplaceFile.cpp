/*
 * Writes a file's whole content in two ways. The replacing way fills a temporary file beside the
 * target, syncs and closes it, and only then renames it over the target, so a failure before the
 * rename leaves the old file untouched. The in-place way writes over the existing bytes and then
 * sets the new length. Both hand back errno values.
 */
#include "Platform/Win32/ReplaceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace Platform {
namespace {

// Shared by all threads; together with the process id it keeps concurrent writers of one path on
// different temporary names.
std::atomic<unsigned> g_tempCounter{0};

// ".<name>.<pid>.<n>.tmp" beside the file: a dot name, so folder scans that
// look for their own entries pass it by.
std::string TempPathFor(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return folder + "/." + name + "." + std::to_string(::getpid()) + "." + std::to_string(g_tempCounter.fetch_add(1)) +
         ".tmp";
}

// errno is saved first, since close and unlink may overwrite it. Callers pass -1 once the
// descriptor has been given to close.
int Fail(int fd, const std::string& temp) {
  int e = errno;
  if (fd >= 0) ::close(fd);
  ::unlink(temp.c_str());
  return e;
}

}  // namespace

int ReplaceFileContents(const std::string& nativePath, std::string_view bytes, const ReplaceOptions& options) {
  struct stat old {};
  const bool keep = options.keepModeAndOwner && ::stat(nativePath.c_str(), &old) == 0;
  const std::string temp = TempPathFor(nativePath);
  const unsigned mode = keep ? (old.st_mode & 07777) : options.mode;
  // O_EXCL fails on a name that already exists, so a leftover file or link is never written
  // through.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return errno;
  if (keep) {
    (void)!::fchmod(fd, mode);  // the umask may have narrowed it
    if (::geteuid() == 0) (void)!::fchown(fd, old.st_uid, old.st_gid);
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(fd, temp);
    }
    done += static_cast<std::size_t>(n);
  }
  if ((options.dataOnlySync ? ::fdatasync(fd) : ::fsync(fd)) != 0) return Fail(fd, temp);
  if (::close(fd) != 0) return Fail(-1, temp);
  if (::rename(temp.c_str(), nativePath.c_str()) != 0) return Fail(-1, temp);
  return 0;
}

int RewriteFileInPlace(const std::string& nativePath, std::string_view bytes, unsigned mode) {
  int fd = ::open(nativePath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return errno;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return e;
    }
    done += static_cast<std::size_t>(n);
  }
  // Cutting comes after writing: when 4 bytes replace 10, old bytes 4 to 9 stay until this call.
  if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0 || ::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return e;
  }
  return ::close(fd) == 0 ? 0 : errno;
}

}  // namespace Platform
