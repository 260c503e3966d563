/*
 * Carries the C runtime's calls on wide paths and file handles over to POSIX streams and
 * descriptors.
 */
#include "Platform/Win32/CrtFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "Platform/Text/CodePage.h"
#include "Platform/Win32/File.h"
#include "Platform/Win32/PathMap.h"

FILE* _wfopen(const WCHAR* path, const WCHAR* mode) {
  if (path == nullptr || mode == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  std::string native;
  if (Platform::ToNativePath(path, native) != ERROR_SUCCESS) {
    errno = ENOENT;
    return nullptr;
  }
  std::string narrow;
  for (const WCHAR* c = mode; *c != 0; ++c) {
    // Other mode characters drop out: "r+b" becomes "r+" and, with the flag added below, "r+e". A
    // mode of "b" alone leaves nothing and fails with EINVAL.
    if (*c == u'r' || *c == u'w' || *c == u'a' || *c == u'+') narrow += static_cast<char>(*c);
  }
  if (narrow.empty()) {
    errno = EINVAL;
    return nullptr;
  }
  narrow += 'e';  // not inherited by programs this process starts
  return std::fopen(native.c_str(), narrow.c_str());
}

int _open_osfhandle(std::intptr_t handle, int) {
  const HANDLE file = reinterpret_cast<HANDLE>(handle);
  std::shared_ptr<Platform::FileObject> object = Platform::FileFromHandle(file);
  if (!object || object->IsFolder()) {
    errno = EBADF;
    return -1;
  }
  // The duplicate is made before the handle is closed, so the file stays open throughout; if
  // duplicating fails, the handle is untouched and still the caller's.
  const int fd = ::fcntl(object->Fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return -1;
  CloseHandle(file);  // the descriptor owns the file from here on
  return fd;
}

FILE* _fdopen(int fd, const char* mode) { return ::fdopen(fd, mode); }

int _fileno(FILE* stream) { return stream == nullptr ? -1 : ::fileno(stream); }

int _close(int fd) { return ::close(fd); }

int _chsize_s(int fd, std::int64_t size) {
  if (size < 0) return EINVAL;
  return ::ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : errno;
}
