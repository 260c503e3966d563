/*
 * Compares, splits and joins paths as text, and looks for a free numbered file name. Parameters
 * are taken by value, so the helpers can rewrite their own copies. The functions that split or
 * join first turn "/" into "\", work on that form, and those with a separator parameter convert
 * the result at the end. The comparisons do not convert "/", so they expect paths with "\". Only
 * MakeUniqueFileName asks the file system, and the public DevicePathToDosPath relies on the
 * process's volume map.
 */
#include "OrbCommon/PathText.h"

#include "OrbCommon/FileUtil.h"
#include "OrbCommon/PathUtil.h"
#include "OrbCommon/VolumeMap.h"
#include "Platform/Win32/Error.h"

namespace OrbCommon {
namespace {

void DropOneTrailingBackslash(CString& s) {
  if (!s.IsEmpty() && s[s.GetLength() - 1] == u'\\') s.Truncate(s.GetLength() - 1);
}

// Both lower-cased and without one trailing "\"; true when path continues
// parent with a "\". rest receives what follows that "\".
bool BelowParent(CString path, CString parent, CString* rest) {
  path.MakeLower();
  parent.MakeLower();
  DropOneTrailingBackslash(path);
  DropOneTrailingBackslash(parent);
  // Also keeps the index in the next test in range. That test needs a "\" right after the parent,
  // so "C:\Database" is not below "C:\Data" although the text starts the same.
  if (path.GetLength() <= parent.GetLength()) return false;
  if (path.Left(parent.GetLength()) != parent || path[parent.GetLength()] != u'\\') return false;
  if (rest) *rest = path.Mid(parent.GetLength() + 1);
  return true;
}

void ToBackslashes(CString& s) { s.Replace(u'/', u'\\'); }
void FromBackslashes(CString& s, const CString& separator) {
  if (separator != CString(u"\\")) s.Replace(u"\\", separator);
}

}  // namespace

bool IsEqualNoCase(CString a, CString b) { return a.CompareNoCase(b) == 0; }

bool IsSamePath(CString a, CString b) {
  DropOneTrailingBackslash(a);
  DropOneTrailingBackslash(b);
  return a.GetLength() == b.GetLength() && a.CompareNoCase(b) == 0;
}

bool IsSubPath(CString path, CString parent) { return BelowParent(path, parent, nullptr); }

bool IsDirectChildPath(CString path, CString parent) {
  CString rest;
  return BelowParent(path, parent, &rest) && rest.Find(u'\\') < 0;
}

bool IsSameOrSubPath(CString path, CString parent) {
  return IsSamePath(path, parent) || IsSubPath(path, parent);
}

bool IsDeepSubPath(CString path, CString parent) {
  return IsSubPath(path, parent) && !IsDirectChildPath(path, parent);
}

CString GetParentPath(CString path, CString separator) {
  // A trailing separator is not dropped first, so "/a/b/" gives "/a/b", while "/a/b" gives "/a".
  ToBackslashes(path);
  int last = path.ReverseFind(u'\\');
  CString parent;
  if (last < 0) return parent;
  if (last == 0) return separator;
  parent = path.Left(last);
  FromBackslashes(parent, separator);
  return parent;
}

CString GetLastPathComponent(CString path) {
  ToBackslashes(path);
  DropOneTrailingBackslash(path);
  int last = path.ReverseFind(u'\\');
  return last < 0 ? path : path.Mid(last + 1);
}

CString GetFileName(CString path) {
  ToBackslashes(path);
  int last = path.ReverseFind(u'\\');
  // Unlike GetLastPathComponent, "/a/b/" gives an empty text here rather than "b", and a bare "b"
  // gives empty rather than itself.
  return last < 0 ? CString() : path.Mid(last + 1);
}

CString CombinePath(CString base, CString relative, CString separator) {
  ToBackslashes(base);
  ToBackslashes(relative);
  if (!relative.IsEmpty() && relative[0] == u'\\') relative.Delete(0);
  CString result = base;
  if (result.IsEmpty() || result[result.GetLength() - 1] != u'\\') result += u'\\';
  result += relative;
  // Removes the "\" left by an empty relative part, so "/a" joined with "" stays "/a". The length
  // test keeps a lone root separator.
  if (result.GetLength() > 1 && result[result.GetLength() - 1] == u'\\') result.Truncate(result.GetLength() - 1);
  FromBackslashes(result, separator);
  return result;
}

CString ToDriveRelativePath(CString path, CString separator) {
  FromBackslashes(path, separator);
  if (path.GetLength() >= 2 && path[1] == u':') path.Delete(0, 2);
  if (path.IsEmpty()) return separator;
  return path;
}

namespace Details {
CString DevicePathToDosPath(CString path, const VolumeMap& map) {
  if (path.IsEmpty()) return path;
  // Searching from 1 skips the leading "\". In "\Device\HarddiskVolume3\x" i is 7 and j is 23, so
  // the first 23 characters are the map key.
  int i = path.Find(u'\\', 1);
  if (i < 0 || i + 1 >= path.GetLength()) return path;
  int j = path.Find(u'\\', i + 1);
  if (j < 0) return path;
  auto it = map.find(path.Left(j));
  if (it == map.end()) return path;
  // The mapped mount path already ends in "\", so the one at j is skipped: "C:\" plus "x".
  return it->second + path.Mid(j + 1);
}
}  // namespace Details

CString MakeUniqueFileName(CString folder, CString name, CString& uniqueName, std::uint32_t& number) {
  number = 0;
  uniqueName = name;
  while (!folder.IsEmpty() && folder[folder.GetLength() - 1] == u'\\') folder.Truncate(folder.GetLength() - 1);
  const CString first = folder + u"\\" + name;
  CString candidate = first;
  const CString title = GetPathPart(name, 4);
  const CString extension = GetPathPart(name, 5);
  // Each pass tests the candidate made by the pass before, so n runs one ahead of number. For
  // "a.txt" the pass with n = 2 tests the plain name and, if taken, prepares "a (2).txt". The
  // limit is checked after the test, so number 10000 is still tried. Nothing is created or
  // reserved on disk.
  for (std::uint32_t n = 2;; ++n) {
    if (!PathExists(candidate)) return candidate;
    if (n > kMaxUniqueFileNumber) break;
    if (!extension.IsEmpty()) {
      uniqueName.Format(u"%s (%d).%s", title.GetString(), static_cast<int>(n), extension.GetString());
      candidate.Format(u"%s\\%s (%d).%s", folder.GetString(), title.GetString(), static_cast<int>(n),
                       extension.GetString());
    } else {
      uniqueName.Format(u"%s (%d)", name.GetString(), static_cast<int>(n));
      candidate.Format(u"%s (%d)", first.GetString(), static_cast<int>(n));
    }
    number = n;
  }
  // Every candidate is taken, or the folder cannot tell free names apart.
  uniqueName.Empty();
  // The loop has left the last tried name and number in the out parameters, so both are reset on
  // failure.
  number = 0;
  SetLastError(ERROR_FILE_EXISTS);
  return CString();
}

CString DevicePathToDosPath(CString path) {
  const VolumeMap* map = GetVolumeMap();
  // Without a volume map the path comes back unchanged.
  return map ? Details::DevicePathToDosPath(path, *map) : path;
}

}  // namespace OrbCommon
