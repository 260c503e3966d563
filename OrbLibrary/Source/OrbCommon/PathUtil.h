// Lexical path splitting (aware of the "\\?\" and "\\?\UNC\" prefixes) and
// the CString forms of the file primitives of FileUtil.h.
#pragma once

#include <cstdint>

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

namespace OrbCommon {

// Splits into drive ("C:"), folder (ending in a separator when not empty),
// name and extension (with its dot). Any text is accepted.
void SplitPath(CString path, CString& drive, CString& folder, CString& name, CString& extension);

// One part of a path: 1 drive, 3 drive and folder (with the long-path prefix
// kept), 4 name, 5 extension without dot, 6 name and extension, 8 name and
// extension or the drive, or the last folder name of a path ending in "\".
// Any other part gives an empty text.
CString GetPathPart(CString path, int part);

BOOL IsPathExist(CString path);
BOOL CreateDirectories(CString path);
BOOL DeleteDirectoryTree(CString folder);
std::int64_t GetFileSize(CString path);
std::uint64_t GetFileTime(CString path, int kind);
BOOL WriteFileData(CString path, const BYTE* data, std::int64_t size);
BOOL WriteTextFile(CString path, CString text);
BOOL RemoveFile(CString path);

}  // namespace OrbCommon
