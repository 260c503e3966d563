/*
 * Finds the temporary folder from the environment on every call and prepares a per-user folder
 * inside it. GetTempPathW gives the Windows form of GetTempFolderNative, while GetUserTempFolder
 * adds the user id and hands the path to EnsurePrivateFolder.
 */
#include "Platform/Env/TempFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "Platform/Win32/Error.h"
#include "Platform/Win32/PathMap.h"

DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer) {
  std::u16string path = Platform::FromNativePath(Platform::GetTempFolderNative());
  if (path.empty() || path.back() != u'\\') path += u'\\';
  const DWORD needed = static_cast<DWORD>(path.size() + 1);
  if (buffer == nullptr || bufferLength < needed) return needed;
  path.copy(buffer, path.size());
  buffer[path.size()] = 0;
  return needed - 1;
}

namespace Platform {

std::string GetTempFolderNative() {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = (tmp && tmp[0] == '/') ? tmp : "/tmp";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

bool EnsurePrivateFolder(const std::string& native) {
  // An existing entry is no failure yet; the checks below decide whether it is acceptable.
  if (::mkdir(native.c_str(), 0700) != 0 && errno != EEXIST) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  struct stat st;
  // lstat describes a link itself, so a link to a folder fails the S_ISDIR test.
  if (::lstat(native.c_str(), &st) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  // 0755 & 077 leaves 055, so such a folder is set back to 0700.
  if ((st.st_mode & 077) != 0 && ::chmod(native.c_str(), 0700) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

std::optional<std::string> GetUserTempFolder() {
  std::string folder = GetTempFolderNative() + "/kelmodrive-" + std::to_string(::geteuid());
  if (!EnsurePrivateFolder(folder)) return std::nullopt;
  return folder;
}

}  // namespace Platform
