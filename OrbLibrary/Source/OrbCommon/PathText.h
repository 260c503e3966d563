// Lexical helpers on path texts: comparison, parent and last component,
// joining, drive-relative and device-path forms, and a numbered free name.
// Only the ASCII letters fold where case is ignored. Server paths use "/",
// local ones "\"; helpers that take a separator work on "\" and write the
// result with it.
#pragma once

#include <cstdint>
#include <map>

#include "Platform/MFC/CString.h"

namespace OrbCommon {

// NT device name ("\Device\HarddiskVolume3") to the volume's first mount
// path ("C:\"), see VolumeMap.h.
using VolumeMap = std::map<CString, CString>;

bool IsEqualNoCase(CString a, CString b);
// Equal without case after dropping one trailing "\" from each.
bool IsSamePath(CString a, CString b);
// path lies below parent (any depth). An empty parent stands for the root.
bool IsSubPath(CString path, CString parent);
// path lies directly in parent.
bool IsDirectChildPath(CString path, CString parent);
bool IsSameOrSubPath(CString path, CString parent);
// path lies two or more levels below parent.
bool IsDeepSubPath(CString path, CString parent);

// The text before the last separator ("/" or "\"), written with separator;
// the separator itself for a path directly under the root, empty without one.
CString GetParentPath(CString path, CString separator);
// The last component, ignoring one trailing separator.
CString GetLastPathComponent(CString path);
// The text after the last separator; empty without one.
CString GetFileName(CString path);
// base and relative joined by one separator, written with separator.
CString CombinePath(CString base, CString relative, CString separator);
// The path without its drive letter, written with separator ("C:\a" gives
// "/a" for "/"); the separator alone for a bare drive.
CString ToDriveRelativePath(CString path, CString separator);
// "\Device\HarddiskVolume3\x" to "C:\x" by the process's volume map; paths
// of unknown devices come back unchanged.
CString DevicePathToDosPath(CString path);

// The first free path among folder\name, folder\title (2).ext, (3), ...:
// uniqueName receives its name and number the number used (0 for the first
// candidate). When every candidate up to kMaxUniqueFileNumber is taken (or
// cannot be told apart from taken), the result and uniqueName are empty,
// number is 0 and the last error is ERROR_FILE_EXISTS.
constexpr std::uint32_t kMaxUniqueFileNumber = 10000;
CString MakeUniqueFileName(CString folder, CString name, CString& uniqueName, std::uint32_t& number);

namespace Details {
// DevicePathToDosPath against a given map.
CString DevicePathToDosPath(CString path, const VolumeMap& map);
}  // namespace Details

}  // namespace OrbCommon
