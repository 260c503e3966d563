// Pipe names and the folders of their socket files, with who may use them.
#include "Platform/Pipe/PipeNames.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "Platform/Pipe/Pipe.h"
#include "Platform/Sync/RuntimeFolder.h"
#include "Platform/Win32/Error.h"

namespace Platform::PipeDetail {

// Characters outside A to Z pass unchanged, whatever the locale.
std::u16string Lower(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return out;
}

// The name after "\\.\pipe\", or nullopt.
bool PipeNameOf(LPCWSTR path, std::u16string& name) {
  if (!IsPipePath(path)) return false;
  // The prefix is 9 characters long and the name keeps its case: "\\.\PIPE\Foo" gives "Foo". A
  // bare prefix gives an empty name and false.
  name.assign(path + 9);
  return !name.empty();
}

}  // namespace Platform::PipeDetail

namespace Platform {

using PipeDetail::Lower;

namespace {

// Guards g_systemFolder, which may be set while other threads look up paths.
std::mutex g_settingsLock;
std::string g_systemFolder;  // empty: the environment or the default

// A system folder that root (or this user) owns and nobody else may write.
bool TrustedSystemFolder(const std::string& folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return false;
  // 022 are the write bits of group and others: 0755 passes, 0775 does not.
  return S_ISDIR(st.st_mode) && (st.st_uid == 0 || st.st_uid == ::geteuid()) && (st.st_mode & 022) == 0;
}

}  // namespace

bool IsPipePath(LPCWSTR path) {
  if (!path) return false;
  static const char16_t prefix[] = u"\\\\.\\pipe\\";
  for (int i = 0; i < 9; ++i) {
    char16_t c = path[i];
    // Ends the loop at the terminator, so a path shorter than the prefix is not read past its end.
    if (!c) return false;
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::string GetSystemPipeFolder() {
  std::lock_guard<std::mutex> guard(g_settingsLock);
  if (!g_systemFolder.empty()) return g_systemFolder;
  const char* env = std::getenv("KELMODRIVE_SYSTEM_PIPE_DIR");
  // An environment value counts only as an absolute path; a relative or empty one gives the
  // default.
  return env && env[0] == '/' ? env : "/run/kelmodrive";
}

void SetSystemPipeFolder(std::string folder) {
  std::lock_guard<std::mutex> guard(g_settingsLock);
  g_systemFolder = std::move(folder);
}

bool IsSystemPipeName(std::u16string_view name) { return Lower(name) == u"orbcommonservice"; }

// An empty result means failure. `create` matters for the system folder only.
std::string PipeSocketPath(std::u16string_view name, bool create) {
  const std::string file = RuntimeObjectFileName(name);
  if (IsSystemPipeName(name)) {
    const std::string folder = GetSystemPipeFolder();
    // An existing folder is fine here; the check below judges it just like a new one.
    if (create && ::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
      SetLastErrorFromErrno(errno);
      return {};
    }
    if (!TrustedSystemFolder(folder)) {
      struct stat st;
      // Looks again to tell a folder that is missing from one whose owner or mode was refused.
      SetLastError(::stat(folder.c_str(), &st) != 0 ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
      return {};
    }
    return folder + "/" + file;
  }
  auto folder = GetUserRuntimeSubfolder("pipe");
  if (!folder) return {};
  return *folder + "/" + file;
}

}  // namespace Platform
