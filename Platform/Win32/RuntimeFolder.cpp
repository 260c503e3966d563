/*
 * Finds or creates the folder for per-user runtime files and turns object names into file names
 * for it. The environment's folder is used only if it passes the privacy check; otherwise one
 * named after the user id is made under the temporary folder. Failures come back as an empty
 * string.
 */
#include "Platform/Win32/RuntimeFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"

namespace Platform {
namespace {

// A folder we may keep private files in: a real folder of ours, closed to
// group and others.
bool IsPrivateFolder(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link fails the folder test even if it leads to a
  // private folder.
  if (lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

std::string EnsurePrivateFolder(const std::string& path) {
  // An existing entry is no failure yet; the check below decides whether it may be used.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    SetLastErrorFromErrno();
    return {};
  }
  if (!IsPrivateFolder(path)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return {};
  }
  return path;
}

}  // namespace

std::string UserRuntimeFolder() {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg == '/' && IsPrivateFolder(xdg)) {
    std::string folder(xdg);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
  }
  std::string tmp = "/tmp";
  if (const char* t = std::getenv("TMPDIR"); t && *t == '/') tmp = t;
  while (tmp.size() > 1 && tmp.back() == '/') tmp.pop_back();
  return EnsurePrivateFolder(tmp + "/kelmodrive-" + std::to_string(geteuid()));
}

std::string UserRuntimeSubfolder(const std::string& name) {
  std::string root = UserRuntimeFolder();
  if (root.empty()) return {};
  return EnsurePrivateFolder(root + "/" + name);
}

std::string RuntimeFileNameFor(const std::u16string& objectName) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : Utf16ToUtf8(objectName)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '_' || c == '-';
    // A leading dot is escaped, so ".." becomes "%2E." and cannot name the parent folder. "%" is
    // not plain either and becomes "%25".
    if (plain && !(out.empty() && c == '.')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace Platform
