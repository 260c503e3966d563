/*
 * Checks that a path exists and copies it back unchanged as its own long form.
 */
#include "Platform/Win32/LongPathName.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "Platform/Win32/Error.h"
#include "Platform/Win32/PathMap.h"

DWORD GetLongPathNameW(LPCWSTR shortPath, LPWSTR longPath, DWORD bufferLength) {
  if (!shortPath) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::u16string path(shortPath);
  std::string native;
  if (DWORD err = Platform::ToNativePath(path, native)) {
    SetLastError(err);
    return 0;
  }
  struct stat st;
  // lstat looks at the link itself, so a dangling symbolic link still counts as an existing path.
  if (::lstat(native.c_str(), &st) != 0) {
    Platform::SetLastErrorForPath(errno, native);
    return 0;
  }
  // A null buffer asks for the size too.
  if (!longPath || bufferLength < path.size() + 1) return static_cast<DWORD>(path.size() + 1);
  std::memcpy(longPath, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
  return static_cast<DWORD>(path.size());
}
