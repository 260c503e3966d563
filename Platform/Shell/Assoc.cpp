/*
 * Finds the program that handles a URL scheme from the desktop's configuration files.
 * AssocQueryStringW turns the scheme into a MIME type, looks that up in the mimeapps.list files,
 * opens the desktop entry named there and takes its Exec line, whole or reduced to the program's
 * path. If a step finds nothing, the answer is HRESULT_ERROR_NO_ASSOCIATION. Environment and files
 * are read afresh on each call.
 */
#include "Platform/Shell/Assoc.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"

namespace {

// A relative value is treated like an unset one, as the XDG rules ask for absolute paths.
std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && value[0] == '/' ? std::string(value) : fallback;
}

std::string Home() { return EnvOr("HOME", ""); }

std::vector<std::string> SplitDirs(const char* name, const std::string& fallback) {
  std::vector<std::string> dirs;
  const char* value = std::getenv(name);
  // The fallback replaces an unset or empty variable only. A list such as "bin:/usr/bin" yields
  // just "/usr/bin", in the order given.
  std::stringstream list(value && *value ? value : fallback);
  for (std::string dir; std::getline(list, dir, ':');)
    if (!dir.empty() && dir[0] == '/') dirs.push_back(dir);
  return dirs;
}

std::string ConfigHome() { return EnvOr("XDG_CONFIG_HOME", Home() + "/.config"); }
std::string DataHome() { return EnvOr("XDG_DATA_HOME", Home() + "/.local/share"); }

// The value of key in [section] of a desktop-style file.
std::optional<std::string> ReadEntry(const std::string& file, const std::string& section, const std::string& key) {
  // A file that cannot be opened yields no lines, so it gives the same answer as a missing key.
  std::ifstream in(file);
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // Any other header ends the section, so an Exec in a later action group is not taken for the
      // main one.
      inSection = line == "[" + section + "]";
      continue;
    }
    if (!inSection) continue;
    // Splits at the first '=', so "Exec=app --x=1" gives the value "app --x=1".
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string name = line.substr(0, equals);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name != key) continue;
    std::string value = line.substr(equals + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    return value;
  }
  return std::nullopt;
}

std::optional<std::string> FindDesktopEntry(const std::string& id) {
  // An id with a slash could lead out of the applications folder.
  if (id.empty() || id.find('/') != std::string::npos) return std::nullopt;
  // The user's folder comes first, so an entry there hides a system one with the same id.
  std::vector<std::string> dirs{DataHome()};
  for (const std::string& dir : SplitDirs("XDG_DATA_DIRS", "/usr/local/share:/usr/share")) dirs.push_back(dir);
  for (const std::string& dir : dirs) {
    const std::string path = dir + "/applications/" + id;
    if (::access(path.c_str(), R_OK) == 0) return path;
  }
  return std::nullopt;
}

// The first listed handler of the MIME type whose desktop entry exists.
std::optional<std::string> DefaultHandlerEntry(const std::string& mimeType) {
  // The order is the precedence: the user's configuration, the system's, then the data folders in
  // the same way.
  std::vector<std::string> lists{ConfigHome() + "/mimeapps.list"};
  for (const std::string& dir : SplitDirs("XDG_CONFIG_DIRS", "/etc/xdg")) lists.push_back(dir + "/mimeapps.list");
  lists.push_back(DataHome() + "/applications/mimeapps.list");
  for (const std::string& dir : SplitDirs("XDG_DATA_DIRS", "/usr/local/share:/usr/share"))
    lists.push_back(dir + "/applications/mimeapps.list");
  for (const std::string& list : lists) {
    const auto ids = ReadEntry(list, "Default Applications", mimeType);
    if (!ids) continue;
    std::stringstream items(*ids);
    // For "a.desktop;b.desktop;" the second is tried when the first is not installed. If neither
    // is, the search goes on with the next list.
    for (std::string id; std::getline(items, id, ';');)
      if (auto entry = FindDesktopEntry(id)) return entry;
  }
  return std::nullopt;
}

// The program of an Exec line: its first word, quotes and escapes undone.
std::string FirstWord(const std::string& exec) {
  std::string word;
  std::size_t i = 0;
  while (i < exec.size() && exec[i] == ' ') ++i;
  if (i < exec.size() && exec[i] == '"') {
    for (++i; i < exec.size() && exec[i] != '"'; ++i) {
      // Steps over the backslash and takes the next character as it is, so an escaped quote does
      // not end the word.
      if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
      word += exec[i];
    }
    return word;
  }
  for (; i < exec.size() && exec[i] != ' '; ++i) word += exec[i];
  return word;
}

std::optional<std::string> ResolveProgram(const std::string& program) {
  if (program.empty()) return std::nullopt;
  // A name with a slash is not searched for in PATH: it must be an absolute path that may be
  // executed.
  if (program.find('/') != std::string::npos)
    return program[0] == '/' && ::access(program.c_str(), X_OK) == 0 ? std::optional(program) : std::nullopt;
  for (const std::string& dir : SplitDirs("PATH", "/usr/local/bin:/usr/bin:/bin")) {
    const std::string path = dir + "/" + program;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return std::nullopt;
}

}  // namespace

HRESULT AssocQueryStringW(ASSOCF flags, ASSOCSTR str, LPCWSTR assoc, LPCWSTR extra, LPWSTR out, DWORD* outLength) {
  if (!assoc || extra || !outLength || (str != ASSOCSTR_COMMAND && str != ASSOCSTR_EXECUTABLE)) return E_INVALIDARG;
  const std::string scheme = Platform::Utf16ToUtf8(assoc);
  // A file extension such as ".txt" ends here; bare schemes such as "https" go on.
  if (scheme.empty() || scheme.find_first_of("/.") != std::string::npos) return HRESULT_ERROR_NO_ASSOCIATION;
  const auto entry = DefaultHandlerEntry("x-scheme-handler/" + scheme);
  if (!entry) return HRESULT_ERROR_NO_ASSOCIATION;
  const auto exec = ReadEntry(*entry, "Desktop Entry", "Exec");
  if (!exec) return HRESULT_ERROR_NO_ASSOCIATION;
  std::u16string answer;
  if (str == ASSOCSTR_COMMAND) {
    // The Exec line is passed on whole, with its arguments and any field codes such as %u.
    answer = Platform::Utf8ToUtf16(*exec);
  } else {
    const auto program = ResolveProgram(FirstWord(*exec));
    if (!program) return HRESULT_ERROR_NO_ASSOCIATION;
    answer = Platform::FromNativePath(*program);
  }
  // Counts the ending null: an answer of 12 characters needs 13.
  const DWORD needed = static_cast<DWORD>(answer.size() + 1);
  // Read before the required length overwrites it. A caller can therefore ask with a null buffer,
  // get E_POINTER and the length, and call again with enough room.
  const DWORD room = *outLength;
  *outLength = needed;
  if (!out || room < needed) return E_POINTER;
  answer.copy(out, answer.size());
  out[answer.size()] = 0;
  return S_OK;
}
