/*
 * Creates, narrows and replaces files and folders with rights for their owner only. Each entry
 * point first maps the Windows-form path to a native one; those that create something then make
 * the missing folders and set the innermost to 0700 before the file is touched. Helpers pass errno
 * values, which leave as Win32 codes.
 */
#include "Platform/Win32/PrivateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "Platform/Win32/Error.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Win32/ReplaceFile.h"

namespace Platform {
namespace {

// Recurses up to the nearest folder that exists and creates on the way back: for "/a/b/c" with
// only "/a" present it makes b, then c. Folders already there keep their mode.
int MakePrivateFolders(const std::string& folder) {
  if (folder.empty() || folder == "/" || folder == ".") return 0;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  if (int e = MakePrivateFolders(NativeParent(folder)); e != 0) return e;
  // EEXIST is accepted because another process may have made the folder since the stat.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  return 0;
}

// Narrows the mode of an open file to its owner's rights.
int RestrictOpenFile(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  // 077 covers the group and other bits: 0644 & 077 is 044, so the mode becomes 0600, while 0600
  // gives 0 and stays.
  if ((st.st_mode & 077) == 0) return 0;
  return ::fchmod(fd, st.st_mode & 0700) == 0 ? 0 : errno;
}

// O_NOFOLLOW makes a link as the last component fail with ELOOP, and O_NONBLOCK keeps a FIFO from
// holding up the open.
int OpenNoFollow(const std::string& native, int flags) {
  return ::open(native.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
}

DWORD OpenErrorToWin32(int err) { return err == ELOOP ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(err); }

}  // namespace

DWORD PreparePrivateFile(std::u16string_view path) {
  std::string native;
  if (DWORD e = ToNativePath(path, native); e != ERROR_SUCCESS) return e;
  const std::string folder = NativeParent(native);
  if (int e = MakePrivateFolders(folder); e != 0) return Win32ErrorFromErrno(e);
  if (::chmod(folder.c_str(), 0700) != 0) return Win32ErrorFromErrno(errno);
  const int fd = OpenNoFollow(native, O_RDWR | O_CREAT);
  if (fd < 0) return OpenErrorToWin32(errno);
  const int e = RestrictOpenFile(fd);
  ::close(fd);
  return e == 0 ? ERROR_SUCCESS : Win32ErrorFromErrno(e);
}

DWORD RestrictExistingFile(std::u16string_view path) {
  std::string native;
  if (DWORD e = ToNativePath(path, native); e != ERROR_SUCCESS) return e;
  const int fd = OpenNoFollow(native, O_RDONLY);
  // A missing file has nothing to narrow and counts as success.
  if (fd < 0) return errno == ENOENT ? ERROR_SUCCESS : OpenErrorToWin32(errno);
  const int e = RestrictOpenFile(fd);
  ::close(fd);
  return e == 0 ? ERROR_SUCCESS : Win32ErrorFromErrno(e);
}

DWORD WritePrivateFile(std::u16string_view path, std::string_view bytes) {
  std::string native;
  if (DWORD e = ToNativePath(path, native); e != ERROR_SUCCESS) return e;
  const std::string folder = NativeParent(native);
  if (int e = MakePrivateFolders(folder); e != 0) return Win32ErrorFromErrno(e);
  if (::chmod(folder.c_str(), 0700) != 0) return Win32ErrorFromErrno(errno);
  ReplaceOptions options;
  options.mode = 0600;
  options.keepModeAndOwner = false;
  if (int e = ReplaceFileContents(native, bytes, options); e != 0) return Win32ErrorFromErrno(e);
  return ERROR_SUCCESS;
}

DWORD CreatePrivateFolder(std::u16string_view path) {
  std::string native;
  if (DWORD e = ToNativePath(path, native); e != ERROR_SUCCESS) return e;
  if (int e = MakePrivateFolders(native); e != 0) return Win32ErrorFromErrno(e);
  if (::chmod(native.c_str(), 0700) != 0) return Win32ErrorFromErrno(errno);
  return ERROR_SUCCESS;
}

}  // namespace Platform
