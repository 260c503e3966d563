/*
 * Lists folder entries in Win32 form on top of opendir and readdir. FindFirstFileW splits the
 * pattern at its last separator, maps it to a native path, then either looks up one exact name or
 * opens the parent folder and scans to the first match. The folder stream lives in an object
 * behind the returned handle, so FindNextFileW resumes where the previous call stopped, until
 * FindClose gives the handle up.
 */
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "Platform/Text/CodePage.h"
#include "Platform/Win32/FileStat.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/PathMap.h"

namespace Platform {
namespace {

char16_t Fold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// Matches with a single point of return: the latest star and the name position where its rest was
// last tried. On a mismatch that star takes one more character and matching resumes behind it. For
// "a*bc" and "abbc" the rest "bc" is tried at position 1, fails on the second "b", and succeeds at
// position 2.
bool Glob(std::u16string_view mask, std::u16string_view name) {
  size_t m = 0, n = 0, starM = std::u16string_view::npos, starN = 0;
  while (n < name.size()) {
    // The star is tested before the literal comparison, so it stays a wildcard even when the name
    // itself contains "*".
    if (m < mask.size() && mask[m] == u'*') {
      starM = m++;
      starN = n;
    } else if (m < mask.size() && (mask[m] == u'?' || Fold(mask[m]) == Fold(name[n]))) {
      ++m;
      ++n;
    } else if (starM != std::u16string_view::npos) {
      m = starM + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == u'*') ++m;
  // The name is used up, and trailing stars may match nothing. Anything else left in the mask
  // fails: "ab?" does not match "ab".
  return m == mask.size();
}

bool HasWildcards(std::u16string_view s) { return s.find_first_of(u"*?") != std::u16string_view::npos; }

void Fill(const Detail::FileInfo& info, std::u16string_view name, WIN32_FIND_DATAW* data) {
  *data = WIN32_FIND_DATAW{};
  data->dwFileAttributes = info.attributes;
  data->ftCreationTime = info.creation;
  data->ftLastAccessTime = info.lastAccess;
  data->ftLastWriteTime = info.lastWrite;
  data->nFileSizeHigh = static_cast<DWORD>(info.size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(info.size & 0xFFFFFFFFu);
  data->dwReserved0 = info.isLink ? IO_REPARSE_TAG_SYMLINK : 0;
  // A longer name is cut to leave room for the terminator.
  size_t len = std::min<size_t>(name.size(), MAX_PATH - 1);
  std::copy_n(name.begin(), len, data->cFileName);
  data->cFileName[len] = 0;
}

// The search state behind a find handle. It owns the folder stream; a null dir_ means there is
// nothing more to list.
class FindObject : public KernelObject {
 public:
  FindObject(DIR* dir, std::string folder, std::u16string mask)
      : dir_(dir), folder_(std::move(folder)), mask_(std::move(mask)) {}
  ~FindObject() override {
    if (dir_) ::closedir(dir_);
  }

  // The next matching entry; false at the end.
  bool Next(WIN32_FIND_DATAW* data) {
    if (!dir_) return false;
    while (dirent* e = ::readdir(dir_)) {
      std::string_view nativeName(e->d_name);
      if (!IsRepresentableName(folder_, nativeName)) continue;
      std::u16string name = Utf8ToUtf16(nativeName);
      if (!MatchFileMask(mask_, name)) continue;
      Detail::FileInfo info;
      // The lookup goes through the open folder's descriptor with the bare entry name, so no full
      // path is built.
      if (Detail::StatAt(::dirfd(dir_), e->d_name, info) != 0) continue;  // gone meanwhile
      Fill(info, name, data);
      return true;
    }
    ::closedir(dir_);
    // Null makes later calls return false and keeps the destructor from closing the stream a
    // second time.
    dir_ = nullptr;
    return false;
  }

 private:
  DIR* dir_;
  std::string folder_;
  std::u16string mask_;
};

// An exact lookup found at FindFirstFileW; FindNextFileW has nothing more.
class SingleFindObject : public FindObject {
 public:
  // With a null stream the first Next already returns false. Deriving from FindObject lets
  // FindNextFileW and FindClose treat both kinds of handle alike.
  SingleFindObject() : FindObject(nullptr, {}, {}) {}
};

}  // namespace

bool MatchFileMask(std::u16string_view mask, std::u16string_view name) {
  // "*.*" needs its own case because Glob would insist on a dot. Likewise "readme.*" fails in Glob
  // for "readme" and is tried again below as "readme".
  if (mask == u"*" || mask == u"*.*") return true;
  if (Glob(mask, name)) return true;
  // "name.*" also matches a name without any extension.
  if (mask.size() >= 2 && mask.ends_with(u".*") && name.find(u'.') == std::u16string_view::npos)
    return Glob(mask.substr(0, mask.size() - 2), name);
  return false;
}

}  // namespace Platform

HANDLE FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findData) {
  if (!fileName || !findData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::u16string_view pattern(fileName);
  if (pattern.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  size_t sep = pattern.find_last_of(u"\\/");
  std::u16string_view mask = sep == std::u16string_view::npos ? pattern : pattern.substr(sep + 1);
  // The "?" of a long-path prefix is no wildcard.
  const std::size_t prefix = pattern.starts_with(u"\\\\?\\") ? 4 : 0;
  // Only the last component may hold wildcards, so "a*\b" fails. The test sep > prefix also keeps
  // the subtraction from wrapping: in "\\?\x" the last separator is at 3, before the prefix length
  // of 4.
  if (sep != std::u16string_view::npos && sep > prefix && Platform::HasWildcards(pattern.substr(prefix, sep - prefix))) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  std::string native;
  if (DWORD err = Platform::ToNativePath(pattern, native)) {
    SetLastError(err);
    return INVALID_HANDLE_VALUE;
  }
  if (mask.empty() && !native.empty() && native.back() == '/' && native != "/") {
    // A trailing separator names no entry.
    SetLastError(Platform::Detail::IsFolder(native) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }

  if (!Platform::HasWildcards(mask)) {
    Platform::Detail::FileInfo info;
    if (int err = Platform::Detail::StatPath(native, info)) {
      Platform::SetLastErrorForPath(err, native);
      return INVALID_HANDLE_VALUE;
    }
    // The name returned is the one in the pattern, as the caller spelled it, not one read from the
    // folder.
    Platform::Fill(info, mask, findData);
    SetLastError(ERROR_SUCCESS);
    return Platform::RegisterHandle(std::make_shared<Platform::SingleFindObject>());
  }

  std::string folder = Platform::NativeParent(native);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    // errno is saved before another call can change it.
    int err = errno;
    SetLastError(err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND : Platform::Win32ErrorFromErrno(err));
    return INVALID_HANDLE_VALUE;
  }
  auto find = std::make_shared<Platform::FindObject>(dir, folder, std::u16string(mask));
  // Without a match no handle is registered, and releasing the object closes the stream.
  if (!find->Next(findData)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_SUCCESS);
  return Platform::RegisterHandle(find);
}

BOOL FindNextFileW(HANDLE findFile, LPWIN32_FIND_DATAW findData) {
  auto find = Platform::LookupHandleAs<Platform::FindObject>(findFile);
  if (!find || !findData) {
    // A bad handle is reported ahead of a null findData.
    SetLastError(find ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!find->Next(findData)) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  return TRUE;
}

BOOL FindClose(HANDLE findFile) {
  // The kind of handle is checked first, so one that is not a find handle is refused instead of
  // being closed.
  if (!Platform::LookupHandleAs<Platform::FindObject>(findFile)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return CloseHandle(findFile);
}
