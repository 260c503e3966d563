#include "Platform/Shell/ShFileOperation.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "Platform/Shell/Com.h"
#include "Platform/Shell/FileOperation.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Window/MessageBox.h"

namespace {

constexpr int kCancelled = 1223;  // ERROR_CANCELLED
constexpr int kNotOffered = 120;  // ERROR_CALL_NOT_IMPLEMENTED

std::vector<std::u16string> Paths(LPCWSTR list) {
  std::vector<std::u16string> paths;
  if (!list) return paths;
  for (LPCWSTR p = list; *p; p += paths.back().size() + 1) paths.emplace_back(p);
  return paths;
}

int FromHresult(HRESULT hr) {
  if (SUCCEEDED(hr)) return 0;
  const int code = static_cast<int>(HRESULT_CODE(hr));
  return code ? code : static_cast<int>(hr);
}

bool SameEntry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::string Parent(const std::string& native) {
  const std::size_t slash = native.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : native.substr(0, slash == 0 ? 1 : slash);
}

// Whether a target that resolves is the source under another case: its
// parent lists one of the two spellings, not both. A file system that finds
// names without regard to case need not give both spellings one inode, nor
// list the spelling the entry was made with.
bool FoundByCase(const std::string& source, const std::string& target) {
  const std::string parent = Parent(source);
  if (parent != Parent(target)) return false;
  const std::string sourceName = source.substr(source.find_last_of('/') + 1);
  const std::string targetName = target.substr(target.find_last_of('/') + 1);
  DIR* dir = ::opendir(parent.c_str());
  if (!dir) return false;
  bool sourceListed = false, targetListed = false;
  while (const dirent* entry = ::readdir(dir)) {
    sourceListed = sourceListed || sourceName == entry->d_name;
    targetListed = targetListed || targetName == entry->d_name;
  }
  ::closedir(dir);
  return sourceListed != targetListed;
}

int Rename(const std::u16string& from, const std::u16string& to) {
  std::string source, target;
  if (DWORD err = Platform::ToNativePath(from, source)) return static_cast<int>(err);
  if (DWORD err = Platform::ToNativePath(to, target)) return static_cast<int>(err);
  struct stat s;
  if (::lstat(source.c_str(), &s) != 0) return static_cast<int>(Platform::SetLastErrorForPath(errno, source));
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int err = errno;
  if (err != EEXIST && err != EINVAL && err != ENOSYS) return static_cast<int>(Platform::SetLastErrorForPath(err, source));
  // The name is taken, or the file system cannot say so atomically: only
  // the entry itself under another case may be renamed over.
  struct stat t;
  const bool targetSeen = ::lstat(target.c_str(), &t) == 0;
  if (targetSeen ? !SameEntry(s, t) && !FoundByCase(source, target) : err == EEXIST) return ERROR_ALREADY_EXISTS;
  if (::rename(source.c_str(), target.c_str()) != 0) return static_cast<int>(Platform::SetLastErrorForPath(errno, source));
  return 0;
}

// Whether every path's volume has a trash to take it.
bool AllHaveTrash(const std::vector<std::u16string>& paths) {
  for (const std::u16string& path : paths) {
    std::string native;
    if (Platform::ToNativePath(path, native) != 0) continue;
    struct stat st;
    if (::lstat(native.c_str(), &st) != 0) continue;  // reported by the deletion itself
    if (Platform::TrashFolderFor(native).empty()) return false;
  }
  return true;
}

bool Confirmed(const SHFILEOPSTRUCTW& op, const std::vector<std::u16string>& paths) {
  if (op.fFlags & FOF_NOCONFIRMATION) return true;
  const std::u16string& first = paths.front();
  const std::u16string name = first.substr(first.find_last_of(u"\\/") + 1);
  std::u16string text = u"'" + name + u"'";
  if (paths.size() > 1) text += u" 등 " + Platform::Utf8ToUtf16(std::to_string(paths.size())) + u"개 항목";
  text += (op.fFlags & FOF_ALLOWUNDO) ? u"을(를) 휴지통으로 이동하시겠습니까?" : u"을(를) 영구적으로 삭제하시겠습니까?";
  return MessageBoxW(op.hwnd, text.c_str(), u"삭제", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

int Delete(SHFILEOPSTRUCTW& op, const std::vector<std::u16string>& paths) {
  if (paths.empty()) return ERROR_INVALID_PARAMETER;
  // Asked, a volume without a trash (a mounted drive that cannot hold one)
  // takes the deletion for good, and the question says so, as the shell
  // does; unasked, such a deletion fails.
  FILEOP_FLAGS flags = op.fFlags;
  if ((flags & FOF_ALLOWUNDO) && !(flags & FOF_NOCONFIRMATION) && !AllHaveTrash(paths)) flags &= static_cast<FILEOP_FLAGS>(~FOF_ALLOWUNDO);
  SHFILEOPSTRUCTW asked = op;
  asked.fFlags = flags;
  if (!Confirmed(asked, paths)) {
    op.fAnyOperationsAborted = TRUE;
    return kCancelled;
  }
  IFileOperation* operation = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_FileOperation, nullptr, CLSCTX_ALL, IID_IFileOperation,
                                reinterpret_cast<void**>(&operation));
  if (FAILED(hr)) return FromHresult(hr);
  hr = operation->SetOperationFlags(flags | FOF_NOCONFIRMATION);
  for (const std::u16string& path : paths) {
    if (FAILED(hr)) break;
    IShellItem* item = nullptr;
    hr = SHCreateItemFromParsingName(path.c_str(), nullptr, IID_IShellItem, reinterpret_cast<void**>(&item));
    if (SUCCEEDED(hr)) {
      hr = operation->DeleteItem(item, nullptr);
      item->Release();
    }
  }
  if (SUCCEEDED(hr)) hr = operation->PerformOperations();
  operation->Release();
  return FromHresult(hr);
}

}  // namespace

int SHFileOperationW(LPSHFILEOPSTRUCTW op) {
  if (!op) return ERROR_INVALID_PARAMETER;
  op->fAnyOperationsAborted = FALSE;
  const std::vector<std::u16string> from = Paths(op->pFrom);
  switch (op->wFunc) {
    case FO_RENAME: {
      const std::vector<std::u16string> to = Paths(op->pTo);
      if (from.size() != 1 || to.size() != 1) return ERROR_INVALID_PARAMETER;
      return Rename(from.front(), to.front());
    }
    case FO_DELETE:
      return Delete(*op, from);
    default:
      return kNotOffered;
  }
}
