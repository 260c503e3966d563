/*
 * Turns CSIDL numbers into Windows-form folder paths. System folders are fixed native paths. For a
 * user's folder WhoAsks first settles whose home applies, then XdgBase or XdgUserDir choose
 * between an environment variable, the user-dirs.dirs file and a default under that home. The
 * environment counts only when the process asks for itself. SHGetSpecialFolderPathW makes the same
 * lookup and reports failures through the last error.
 */
#include "Platform/Shell/ShellFolders.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "Platform/Shell/Session.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/PathMap.h"

namespace {

// An unset variable and an empty one look the same to the callers.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The root "/" survives, while "/home/a//" becomes "/home/a".
std::string WithoutTrailingSlash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// A value of user-dirs.dirs: "$HOME/Desktop" or an absolute path, quoted.
std::string UserDirFromFile(const std::string& file, const std::string& key, const std::string& home) {
  std::ifstream in(file);
  // A later usable line replaces an earlier one, as assignments do in a shell. A missing file
  // yields the empty string.
  std::string found;
  for (std::string line; std::getline(in, line);) {
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    // The comparison takes in the "=", so a longer name that merely begins with the key does not
    // match.
    if (line.compare(start, key.size() + 1, key + "=") != 0) continue;
    std::string value = line.substr(start + key.size() + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // Dropping the five characters of $HOME keeps the slash: with home /home/a, "$HOME/Music"
    // gives /home/a/Music.
    if (value.starts_with("$HOME/"))
      value = home + value.substr(5);
    else if (value == "$HOME")
      value = home;
    if (!value.empty() && value[0] == '/') found = value;
  }
  return found;
}

// An empty home means that no absolute one was found, which SHGetFolderPathW answers with E_FAIL.
struct Who {
  std::string home;
  bool self = true;  // the process's own user: the environment applies
};

// An explicit token comes before the thread's impersonation, and nullopt is kept for a handle that
// is not a token. Either kind of user sets self to false, even if it is the process's own account.
std::optional<Who> WhoAsks(HANDLE token) {
  std::optional<Platform::UserIdentity> other =
      token ? Platform::GetTokenUser(token) : Platform::GetImpersonatedUser();
  if (token && !other) return std::nullopt;
  if (other) return Who{WithoutTrailingSlash(other->home), false};
  // HOME is used only as an absolute path; otherwise the user database supplies the home.
  std::string home = Env("HOME");
  if (home.empty() || home[0] != '/')
    if (auto me = Platform::GetProcessUser()) home = me->home;
  if (home.empty() || home[0] != '/') return Who{};
  return Who{WithoutTrailingSlash(home), true};
}

// An XDG base folder: the variable when it holds an absolute path, else the
// default under the home folder.
std::string XdgBase(const Who& who, const char* variable, const char* fallback) {
  if (who.self) {
    std::string v = Env(variable);
    if (!v.empty() && v[0] == '/') return WithoutTrailingSlash(v);
  }
  return who.home + fallback;
}

// The order is variable, file, default. The file is looked for in the same user's configuration
// folder, so XDG_CONFIG_HOME can move it, but only for the process's own user.
std::string XdgUserDir(const Who& who, const char* key, const char* fallback) {
  if (who.self) {
    std::string v = Env(key);
    if (!v.empty() && v[0] == '/') return WithoutTrailingSlash(v);
  }
  std::string file = XdgBase(who, "XDG_CONFIG_HOME", "/.config") + "/user-dirs.dirs";
  std::string fromFile = UserDirFromFile(file, key, who.home);
  if (!fromFile.empty()) return WithoutTrailingSlash(fromFile);
  return who.home + fallback;
}

}  // namespace

HRESULT SHGetFolderPathW(HWND owner, int csidl, HANDLE token, DWORD flags, LPWSTR path) {
  if (!path) return E_INVALIDARG;
  path[0] = 0;
  std::string native;
  bool perUser = false;
  // This switch sorts out unknown numbers before any user lookup. A new per-user folder needs a
  // case both here and in the switch below, or native stays empty.
  switch (csidl & ~CSIDL_FLAG_MASK) {
    case CSIDL_PROGRAM_FILES: native = "/opt"; break;
    case CSIDL_WINDOWS: native = "/usr"; break;
    case CSIDL_SYSTEM: native = "/usr/bin"; break;
    case CSIDL_LOCAL_APPDATA:
    case CSIDL_APPDATA:
    case CSIDL_PROFILE:
    case CSIDL_DESKTOPDIRECTORY:
    case CSIDL_PERSONAL:
    case CSIDL_MYMUSIC:
    case CSIDL_MYPICTURES:
    case CSIDL_MYVIDEO:
    case CSIDL_TEMPLATES:
    case CSIDL_XDG_DOWNLOAD:
    case CSIDL_XDG_PUBLICSHARE: perUser = true; break;
    default: return E_INVALIDARG;
  }
  if (perUser) {
    std::optional<Who> who = WhoAsks(token);
    if (!who) return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
    if (who->home.empty()) return E_FAIL;
    switch (csidl & ~CSIDL_FLAG_MASK) {
      case CSIDL_LOCAL_APPDATA: native = XdgBase(*who, "XDG_DATA_HOME", "/.local/share"); break;
      case CSIDL_APPDATA: native = XdgBase(*who, "XDG_CONFIG_HOME", "/.config"); break;
      case CSIDL_PROFILE: native = who->home; break;
      case CSIDL_DESKTOPDIRECTORY: native = XdgUserDir(*who, "XDG_DESKTOP_DIR", "/Desktop"); break;
      case CSIDL_PERSONAL: native = XdgUserDir(*who, "XDG_DOCUMENTS_DIR", "/Documents"); break;
      case CSIDL_MYMUSIC: native = XdgUserDir(*who, "XDG_MUSIC_DIR", "/Music"); break;
      case CSIDL_MYPICTURES: native = XdgUserDir(*who, "XDG_PICTURES_DIR", "/Pictures"); break;
      case CSIDL_MYVIDEO: native = XdgUserDir(*who, "XDG_VIDEOS_DIR", "/Videos"); break;
      case CSIDL_TEMPLATES: native = XdgUserDir(*who, "XDG_TEMPLATES_DIR", "/Templates"); break;
      case CSIDL_XDG_DOWNLOAD: native = XdgUserDir(*who, "XDG_DOWNLOAD_DIR", "/Downloads"); break;
      case CSIDL_XDG_PUBLICSHARE: native = XdgUserDir(*who, "XDG_PUBLICSHARE_DIR", "/Public"); break;
    }
  }
  std::u16string text = Platform::FromNativePath(native);
  // A drive root such as "C:\" is three characters long and keeps its backslash.
  if (text.size() > 3 && text.back() == u'\\') text.pop_back();
  // The terminator counts towards the limit: with MAX_PATH at 260, a text of 259 characters fits
  // and one of 260 fails. The caller's buffer must hold MAX_PATH characters.
  if (text.size() + 1 > MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  text.copy(path, text.size());
  path[text.size()] = 0;
  return S_OK;
}

BOOL SHGetSpecialFolderPathW(HWND owner, LPWSTR path, int csidl, BOOL create) {
  HRESULT hr = SHGetFolderPathW(owner, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
  if (SUCCEEDED(hr)) return TRUE;
  // The remaining failures were made by HRESULT_FROM_WIN32, so their low 16 bits are the Win32
  // code again.
  SetLastError(hr == E_INVALIDARG ? ERROR_INVALID_PARAMETER
               : hr == E_FAIL     ? ERROR_PATH_NOT_FOUND
                                  : static_cast<DWORD>(HRESULT_CODE(hr)));
  return FALSE;
}
