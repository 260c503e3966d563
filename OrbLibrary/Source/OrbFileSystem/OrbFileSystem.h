// Attribute snapshots of file-system entries through the extended-length
// path form, and lexical relations between paths (Windows form, see
// WinPath.h): relative path under a base, join, parent, nesting, three-way
// relation, root test; a free suffixed name and the free space of the
// nearest existing folder.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "OrbFileSystem/WinPath.h"
#include "Platform/Win32/FileSystem.h"

namespace OrbFileSystem {

// One entry's attributes, taken when the object is made.
class OrbFileSystem {
 public:
  explicit OrbFileSystem(const WinPath& path);

  WinPath path;             // as passed in
  bool valid = false;       // the query gave a definite answer
  bool exists = false;      // the entry was found
  WIN32_FILE_ATTRIBUTE_DATA attributes{};  // meaningful when exists
};

// Relation of two paths, from ComparePaths.
enum PathRelation : int {
  kFirstInsideSecond = 0,
  kSecondInsideFirst = 1,
  kSamePath = 2,
  kUnrelated = 3,
};

// "\\?\" + path, or "\\?\UNC\" + the rest for "\\server\share"; a path that
// already starts with "\\?\" is returned unchanged.
std::u16string ToLongPath(const WinPath& path);
// target relative to base; "<Invalid Path>" (and an ERROR record) when
// target does not lie under base.
WinPath RelativeUri(const WinPath& target, const WinPath& base);
WinPath JoinRelative(const WinPath& relative, const WinPath& base);
WinPath ParentDirectory(const WinPath& path);
bool IsRootPath(const WinPath& path);
// One path equals or contains the other (ASCII case ignored).
bool IsSameOrNested(const WinPath& a, const WinPath& b);
int ComparePaths(const WinPath& a, const WinPath& b);
// The first of path.suffix, path.suffix1, path.suffix2, ... that does not
// exist. Throws std::filesystem::filesystem_error when a candidate's state
// cannot be told.
WinPath MakeUniqueSuffixedPath(const WinPath& path, const std::u16string& suffix);
// The space of path, else of the nearest existing folder above it; on
// failure every value is the largest unsigned value and error says why.
std::filesystem::space_info SpaceOfNearestExisting(const WinPath& path, std::error_code& error);

// Win32 error codes as error codes ("system" category).
const std::error_category& Win32Category();

}  // namespace OrbFileSystem
