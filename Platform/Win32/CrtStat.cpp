/*
 * Fills the small status structure from stat after mapping the path to its native form.
 */
#include "Platform/Win32/CrtStat.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "Platform/Win32/Error.h"
#include "Platform/Win32/PathMap.h"

int _wstat64(const WCHAR* path, struct _stat64* buffer) {
  if (path == nullptr || buffer == nullptr) {
    errno = EINVAL;
    return -1;
  }
  std::string native;
  if (Platform::ToNativePath(path, native) != ERROR_SUCCESS) {
    errno = ENOENT;
    return -1;
  }
  struct stat st;
  if (::stat(native.c_str(), &st) != 0) return -1;
  // A regular file with permissions 0644 gives 0x8000 | 0x1A4 = 0x81A4; a device or socket keeps
  // only its permission bits.
  unsigned int kind = S_ISDIR(st.st_mode) ? _S_IFDIR : S_ISREG(st.st_mode) ? _S_IFREG : 0;
  buffer->st_mode = kind | (st.st_mode & 0777);
  buffer->st_size = st.st_size;
  return 0;
}
