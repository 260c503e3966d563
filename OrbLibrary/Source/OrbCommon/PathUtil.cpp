/*
 * Splits paths as text and forwards file operations to the global functions of FileUtil.h.
 * SplitPath does the raw cut and accepts both slashes; GetPathPart first strips a long-path
 * prefix, unifies the slashes and drops one trailing "\", then picks a part from that split.
 */
#include "OrbCommon/PathUtil.h"

#include <algorithm>

#include "OrbCommon/FileUtil.h"

namespace OrbCommon {

void SplitPath(CString path, CString& drive, CString& folder, CString& name, CString& extension) {
  drive.Empty();
  folder.Empty();
  name.Empty();
  extension.Empty();
  CString rest = path;
  if (!path.IsEmpty()) {
    const int colon = path.Find(u':');
    const int firstSlash = path.FindOneOf(u"\\/");
    // A colon marks a drive only before the first slash, so "a\b:c" has none.
    if (colon >= 0 && (firstSlash < 0 || colon < firstSlash)) {
      drive = path.Left(colon + 1);
      rest = path.Mid(colon + 1);
    }
  }
  const int dot = rest.ReverseFind(u'.');
  const int separator = std::max(rest.ReverseFind(u'\\'), rest.ReverseFind(u'/'));
  if (separator < 0) {
    if (dot < 0) {
      name = rest;
    } else {
      extension = rest.Mid(dot);
      name = rest.Left(dot);
    }
    return;
  }
  folder = rest.Left(separator + 1);
  // A dot before the last separator belongs to a folder: "a.b\c" has the name "c" and no
  // extension.
  if (dot < 0 || dot < separator) {
    name = rest.Mid(separator + 1);
  } else {
    extension = rest.Mid(dot);
    // Only the last dot splits: "C:\dir\a.tar.gz" gives "a.tar" and ".gz".
    name = rest.Mid(separator + 1, dot - separator - 1);
  }
}

CString GetPathPart(CString path, int part) {
  int prefixKind = 0;
  // The prefix has to go before the split, since its slashes precede the colon and would hide the
  // drive. The UNC form begins with the same four characters, so it is tested inside.
  if (path.Left(4) == u"\\\\?\\") {
    if (path.Left(8) == u"\\\\?\\UNC\\") {
      prefixKind = 2;
      path = path.Mid(8);
    } else {
      prefixKind = 1;
      path = path.Mid(4);
    }
  }
  path.Replace(u'/', u'\\');
  bool namedFolder = false;
  // Dropping the "\" makes the last folder look like a file name to SplitPath. "C:\dir\" then
  // gives "C:\" for part 3 and "dir" for part 8, while namedFolder keeps parts 4, 5 and 6 empty.
  if (!path.IsEmpty() && path[path.GetLength() - 1] == u'\\') {
    path.Truncate(path.GetLength() - 1);
    namedFolder = true;
  }
  CString drive, folder, name, extension;
  SplitPath(path, drive, folder, name, extension);

  switch (part) {
    case 1:
      return drive;
    case 3: {
      if (folder.IsEmpty()) return CString();
      CString result = drive + folder;
      if (prefixKind == 1) result = CString(u"\\\\?\\") + result;
      if (prefixKind == 2) result = CString(u"\\\\?\\UNC\\") + result;
      return result;
    }
    case 4:
      return namedFolder ? CString() : name;
    case 5:
      return namedFolder || extension.IsEmpty() ? CString() : extension.Mid(1);
    case 6:
      return namedFolder ? CString() : name + extension;
    case 8: {
      CString result = name + extension;  // of a folder path: its last folder name
      // "C:\" has been cut to "C:", which leaves no name, so the drive is returned.
      return result.IsEmpty() ? drive : result;
    }
    default:
      return CString();
  }
}

BOOL IsPathExist(CString path) { return ::PathExists(path); }
// The leading "::" is essential where the names match: without it the wrapper would call itself.
BOOL CreateDirectories(CString path) { return ::CreateDirectories(path); }
BOOL DeleteDirectoryTree(CString folder) { return ::DeleteDirectoryTree(folder); }
std::int64_t GetFileSize(CString path) { return ::GetFileSizeByPath(path); }
std::uint64_t GetFileTime(CString path, int kind) { return ::GetFileTimeByKind(path, kind); }
BOOL WriteFileData(CString path, const BYTE* data, std::int64_t size) { return ::WriteFileData(path, data, size); }
BOOL WriteTextFile(CString path, CString text) { return ::WriteTextFileUtf16(path, text); }
BOOL RemoveFile(CString path) { return ::DeleteFileForce(path); }

}  // namespace OrbCommon
