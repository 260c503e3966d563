#include "Platform/Win32/PrivateFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "Platform/Win32/Error.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Win32/ReplaceFile.h"

namespace Platform {
namespace {

int MakePrivateFolders(const std::string& folder) {
  if (folder.empty() || folder == "/" || folder == ".") return 0;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  if (int e = MakePrivateFolders(NativeParent(folder)); e != 0) return e;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  return 0;
}

}  // namespace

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
