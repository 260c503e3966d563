#include "Platform/Sync/RuntimeFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "Platform/Win32/Error.h"

namespace Platform {
namespace {

// Makes the folder if missing and checks that it is ours and private.
bool EnsurePrivateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> GetUserRuntimeFolder() {
  std::string folder;
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && xdg[0] == '/') {
    folder = std::string(xdg) + "/kelmodrive";
  } else {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = (tmp && tmp[0] == '/') ? tmp : "/tmp";
    folder = base + "/kelmodrive-" + std::to_string(::geteuid());
  }
  if (!EnsurePrivateFolder(folder)) return std::nullopt;
  return folder;
}

std::optional<std::string> GetUserRuntimeSubfolder(const std::string& name) {
  auto base = GetUserRuntimeFolder();
  if (!base) return std::nullopt;
  std::string folder = *base + "/" + name;
  if (!EnsurePrivateFolder(folder)) return std::nullopt;
  return folder;
}

}  // namespace Platform
