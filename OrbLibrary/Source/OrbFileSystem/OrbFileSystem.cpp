/*
 * Asks the system about entries and disk space, and relates paths purely by their text. The
 * constructor sends its path through ToLongPath, queries once and sorts a failure into definite
 * absence or no answer. IsSameOrNested and ComparePaths share ElementsNest, while RelativeUri runs
 * its own element loop; all three rest on FoldEqual. Win32 failures leave as codes of
 * Win32Category, in a log record, an exception or an error argument.
 */
#include "OrbFileSystem/OrbFileSystem.h"

#include <limits>

#include "OrbLog/OrbLog.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"

namespace OrbFileSystem {
namespace {

constexpr char16_t kLogTag[] = u"OrbLibrary";

// Folds A to Z alone, so "Ä" and "ä" stay different. The size check keeps b[i] in range.
bool FoldEqual(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
    if (x != y) return false;
  }
  return true;
}

// Without a trailing separator: a path without a file name becomes its parent.
WinPath WithoutTrailingSeparator(const WinPath& p) { return p.has_filename() ? p : p.parent_path(); }

// The length of the common run of elements, and whether one ran out before
// any pair differed.
bool ElementsNest(const WinPath& a, const WinPath& b) {
  // Uncut, "C:\a\" would end in an empty element, which differs from the "b" of "C:\a\b", and the
  // two would count as unrelated.
  auto ea = WithoutTrailingSeparator(a).elements();
  auto eb = WithoutTrailingSeparator(b).elements();
  for (std::size_t i = 0; i < ea.size() && i < eb.size(); ++i)
    if (!FoldEqual(ea[i], eb[i])) return false;
  return true;
}

class Win32ErrorCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "system"; }
  std::string message(int code) const override {
    switch (code) {
      case ERROR_SUCCESS: return "The operation completed successfully.";
      case ERROR_FILE_NOT_FOUND: return "File not found.";
      case ERROR_PATH_NOT_FOUND: return "Path not found.";
      case ERROR_ACCESS_DENIED: return "Access denied.";
      case ERROR_INVALID_HANDLE: return "Invalid handle.";
      case ERROR_NOT_READY: return "The device is not ready.";
      case ERROR_SHARING_VIOLATION: return "The file is in use by another process.";
      case ERROR_BAD_NETPATH: return "The network path was not found.";
      case ERROR_INVALID_PARAMETER: return "Invalid parameter.";
      case ERROR_INVALID_NAME: return "Invalid file, folder or volume name.";
      case ERROR_FILENAME_EXCED_RANGE: return "The file name is too long.";
      case ERROR_DIRECTORY: return "The folder name is invalid.";
      default: return "Win32 error " + std::to_string(code) + ".";
    }
  }
};

}  // namespace

const std::error_category& Win32Category() {
  // Error categories compare by address, so every code must refer to this one object.
  static const Win32ErrorCategory category;
  return category;
}

OrbFileSystem::OrbFileSystem(const WinPath& path) : path(path) {
  std::u16string longPath = ToLongPath(path);
  if (GetFileAttributesExW(longPath.c_str(), GetFileExInfoStandard, &attributes)) {
    valid = exists = true;
    return;
  }
  // Read at once, before another call can replace the thread's last error.
  DWORD error = GetLastError();
  attributes = {};
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
    valid = true;
  } else if (error == ERROR_INVALID_NAME) {
    valid = true;
    OrbLogger(kLogTag).Warn("GetFileAttributesExW Warning: Invalid Path Name, Path: {}", longPath);
  } else {
    // valid stays false: with access denied, say, the entry may well exist, so exists == false
    // alone does not prove absence.
    OrbLogger(kLogTag).Error("GetFileAttributesExW Error: {}, Path: {}",
                             std::error_code(static_cast<int>(error), Win32Category()), longPath);
  }
}

std::u16string ToLongPath(const WinPath& path) {
  std::u16string text = path.native();
  if (std::size_t nul = text.find(u'\0'); nul != std::u16string::npos) text.resize(nul);
  // Must come before the server test: "\\?\C:\a" also starts with two backslashes and another
  // character, and would get a second prefix.
  if (text.size() >= 4 && text.starts_with(u"\\\\?\\")) return text;
  if (text.size() >= 3 && text[0] == u'\\' && text[1] == u'\\' && text[2] != u'\\')
    return u"\\\\?\\UNC\\" + text.substr(2);
  return u"\\\\?\\" + text;
}

WinPath RelativeUri(const WinPath& target, const WinPath& base) {
  if (base.empty()) return target;
  // A root base only strips the target's root, without comparing the two: "D:\Sync\A" against
  // "C:\" gives "Sync\A".
  if (base == base.root_path()) return target.relative_path();
  auto et = target.elements(), eb = base.elements();
  bool under = et.size() >= eb.size();
  for (std::size_t i = 0; under && i < eb.size(); ++i) under = FoldEqual(et[i], eb[i]);
  if (under) {
    WinPath result;
    for (std::size_t i = eb.size(); i < et.size(); ++i) result /= WinPath(et[i]);
    return result;
  }
  OrbLogger(kLogTag).Error("상대 경로 구하기 실패 ({}, {})", target.native(), base.native());
  // An empty result already means that target equals base, so failure has a text of its own.
  return WinPath(u"<Invalid Path>");
}

WinPath JoinRelative(const WinPath& relative, const WinPath& base) {
  // Joining an empty path would add a separator: "C:\base" / "" is "C:\base\".
  if (relative.empty() || relative.native() == u".") return base;
  return base / relative;
}

WinPath ParentDirectory(const WinPath& path) {
  // For "C:\a\b\" the first parent_path only drops the separator, so a second one is needed to
  // reach "C:\a".
  WinPath parent = path.parent_path();
  return path.has_filename() ? parent : parent.parent_path();
}

bool IsRootPath(const WinPath& path) { return path.has_root_path() && path == path.root_path(); }

bool IsSameOrNested(const WinPath& a, const WinPath& b) {
  // An empty path has no elements, so ElementsNest would find it nested with everything.
  if (a.empty() || b.empty()) return false;
  return ElementsNest(a, b);
}

int ComparePaths(const WinPath& a, const WinPath& b) {
  if (a.empty() || b.empty()) return kUnrelated;
  if (!ElementsNest(a, b)) return kUnrelated;
  // One list is now known to begin with the other, so the counts decide. A trailing separator
  // counts here: "C:\a\" has four elements and "C:\a" three, which gives kFirstInsideSecond.
  std::size_t na = a.elements().size(), nb = b.elements().size();
  if (na == nb) return kSamePath;
  return na < nb ? kSecondInsideFirst : kFirstInsideSecond;
}

WinPath MakeUniqueSuffixedPath(const WinPath& path, const std::u16string& suffix) {
  const std::u16string stem = path.native() + u"." + suffix;
  for (unsigned long long n = 0;; ++n) {
    std::u16string candidate = n == 0 ? stem : stem + Platform::Utf8ToUtf16(std::to_string(n));
    if (GetFileAttributesW(candidate.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return WinPath(candidate);
    // Any other error leaves open whether the name is taken, and trying further numbers could fail
    // the same way without end. A returned name was free only when checked; nothing is created
    // here.
    throw std::filesystem::filesystem_error("MakeUniqueSuffixedPath",
                                            std::filesystem::path(Platform::Utf16ToUtf8(candidate)),
                                            std::error_code(static_cast<int>(error), Win32Category()));
  }
}

std::filesystem::space_info SpaceOfNearestExisting(const WinPath& path, std::error_code& error) {
  const WinPath root = path.root_path();
  WinPath current = path;
  for (;;) {
    ULARGE_INTEGER available{}, capacity{}, free{};
    if (GetDiskFreeSpaceExW(current.native().c_str(), &available, &capacity, &free)) {
      // Earlier rounds, or the caller, may have left an error in it.
      error.clear();
      return {capacity.QuadPart, free.QuadPart, available.QuadPart};
    }
    error = std::error_code(static_cast<int>(GetLastError()), Win32Category());
    // The root has been tried by now, so the error reported is that of the last folder asked.
    if (current == root) break;
    WinPath parent = current.parent_path();
    if (parent == current) break;  // a relative path runs out
    current = parent;
  }
  constexpr auto kMax = std::numeric_limits<std::uintmax_t>::max();
  return {kMax, kMax, kMax};
}

}  // namespace OrbFileSystem
