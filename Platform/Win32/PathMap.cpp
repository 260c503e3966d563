/*
 * Turns Windows-form paths into native ones and back by work on the text alone, without asking
 * whether anything exists. Both directions use one table of drive folders, kept under g_lock, and
 * fall back to a KelmoDrive folder under the home folder for letters without an entry. Beside the
 * mapping, local names that cannot be shown in Windows form are filtered out, and failed calls on
 * native paths get their last error here.
 */
#include "Platform/Win32/PathMap.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"

namespace Platform {
namespace {

// Guards MountFolders. It is not recursive, so code that holds it must not call
// GetDriveMountFolder; FromNativePath reads the table directly.
std::mutex g_lock;
std::map<char, std::string>& MountFolders() {
  static auto* folders = new std::map<char, std::string>;
  return *folders;
}

char UpperLetter(WCHAR c) {
  if (c >= u'a' && c <= u'z') return static_cast<char>(c - u'a' + 'A');
  if (c >= u'A' && c <= u'Z') return static_cast<char>(c);
  return 0;
}

std::string StripTrailingSlashes(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  return home && *home ? StripTrailingSlashes(home) : std::string("/");
}

}  // namespace

void SetDriveMountFolder(WCHAR letter, std::u16string_view folder) {
  char l = UpperLetter(letter);
  if (!l) return;
  std::lock_guard<std::mutex> guard(g_lock);
  if (folder.empty())
    MountFolders().erase(l);
  else
    MountFolders()[l] = StripTrailingSlashes(Utf16ToUtf8(folder));
}

std::string GetDriveMountFolder(WCHAR letter) {
  char l = UpperLetter(letter);
  if (!l) return {};
  if (l == 'C') return "/";
  {
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = MountFolders().find(l);
    if (it != MountFolders().end()) return it->second;
  }
  std::string home = HomeFolder();
  // A home of "/" is emptied first, so drive D gives "/KelmoDrive-D" and not "//KelmoDrive-D".
  return (home == "/" ? std::string() : home) + "/KelmoDrive-" + l;
}

DWORD ToNativePath(std::u16string_view path, std::string& native) {
  native.clear();
  if (path.empty()) return ERROR_INVALID_NAME;
  std::u16string p(path);
  for (auto& c : p)
    if (c == u'/') c = u'\\';
  // This test must come before the shorter prefix is cut, or "\\?\UNC\server" would go on as the
  // relative path "UNC\server".
  if (p.starts_with(u"\\\\?\\UNC\\")) return ERROR_BAD_NETPATH;
  if (p.starts_with(u"\\\\?\\")) p.erase(0, 4);
  if (p.starts_with(u"\\\\")) return ERROR_BAD_NETPATH;  // UNC or device

  std::string root;  // native folder the rest is relative to; empty = cwd
  bool absolute = false;
  if (p.size() >= 2 && p[1] == u':') {
    if (!UpperLetter(p[0])) return ERROR_INVALID_NAME;
    root = GetDriveMountFolder(p[0]);
    absolute = true;
    p.erase(0, 2);
  } else if (!p.empty() && p[0] == u'\\') {
    root = "/";  // the current drive is C
    absolute = true;
  }
  // The final separator is noted now because the split drops empty parts: "C:\a\b\" comes out as
  // "/a/b/".
  bool trailing = !p.empty() && p.back() == u'\\';

  // Components; "." and ".." are resolved lexically in absolute paths, as
  // Windows does when it makes a path full.
  std::vector<std::u16string> parts;
  std::size_t start = 0;
  while (start <= p.size()) {
    std::size_t end = p.find(u'\\', start);
    if (end == std::u16string::npos) end = p.size();
    std::u16string part = p.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    if (absolute && part == u".") continue;
    // At the root there is nothing to drop and ".." stays there: "C:\..\a" gives "/a". Relative
    // paths keep their "..", which the system resolves from the current folder.
    if (absolute && part == u"..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(std::move(part));
  }

  std::string out = root;
  for (const auto& part : parts) {
    if (!out.empty() && out.back() != '/') out += '/';
    out += Utf16ToUtf8(part);
  }
  if (out.empty()) out = ".";
  if (trailing && out.back() != '/') out += '/';
  native = std::move(out);
  return ERROR_SUCCESS;
}

std::u16string FromNativePath(std::string_view native) {
  std::string n(native);
  std::u16string prefix;
  if (!n.empty() && n[0] == '/') {
    prefix = u"C:";
    std::lock_guard<std::mutex> guard(g_lock);
    // Table entries come first and defaults after them, so when both match, the folder set for a
    // drive wins.
    std::vector<std::pair<char, std::string>> folders(MountFolders().begin(), MountFolders().end());
    std::string home = HomeFolder();
    for (char l = 'A'; l <= 'Z'; ++l)
      if (l != 'C' && !MountFolders().count(l))
        folders.emplace_back(l, (home == "/" ? std::string() : home) + "/KelmoDrive-" + l);
    for (const auto& [letter, folder] : folders) {
      // The folder must end at a separator: with D at "/home/u/KelmoDrive-D", the path
      // "/home/u/KelmoDrive-Docs" does not belong to D.
      if (n == folder || (n.size() > folder.size() && n.compare(0, folder.size(), folder) == 0 &&
                          n[folder.size()] == '/')) {
        prefix = std::u16string(1, static_cast<WCHAR>(letter)) + u":";
        n.erase(0, folder.size());
        // The mount folder itself leaves nothing over, and must become "D:\" rather than a bare
        // "D:".
        if (n.empty()) n = "/";
        break;
      }
    }
  }
  std::u16string out = prefix + Utf8ToUtf16(n);
  for (auto& c : out)
    if (c == u'/') c = u'\\';
  return out;
}

bool IsRepresentableName(std::string_view folder, std::string_view name) {
  bool ascii = true;
  for (char c : name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  bool ok = name.find('\\') == std::string_view::npos;
  if (ok && ascii) return true;
  // A name that changes on the way through UTF-16 and back could not be found again by the form
  // the program sees.
  if (ok) ok = Utf16ToUtf8(Utf8ToUtf16(name)) == name;
  if (ok) return true;
  static std::mutex lock;
  static std::set<std::string> reported;
  std::string full = std::string(folder) + "/" + std::string(name);
  std::lock_guard<std::mutex> guard(lock);
  if (reported.insert(full).second)
    std::fprintf(stderr, "Platform: local name cannot be represented, left out: %s\n", full.c_str());
  return false;
}

// "/a/b/" gives "/a", "/a" gives "/" and "a" gives ".".
std::string NativeParent(const std::string& native) {
  std::string s = native;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  std::size_t slash = s.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return s.substr(0, slash);
}

DWORD SetLastErrorForPath(int err, const std::string& native) {
  if (err == ENOENT) {
    struct stat st;
    std::string parent = NativeParent(native);
    // A parent that exists but is not a folder also gives ERROR_PATH_NOT_FOUND.
    bool parentIsFolder = ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    DWORD code = parentIsFolder ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    SetLastError(code);
    return code;
  }
  return SetLastErrorFromErrno(err);
}

}  // namespace Platform
