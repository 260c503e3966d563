// The long form of a path. This file system has no 8.3 short names, so the
// long form of an existing path is the path itself.
#pragma once

#include "Platform/Win32/Types.h"

// Copies `shortPath` into `longPath` when it exists and answers its length
// without the terminator; when `bufferLength` is too small, answers the
// length needed with the terminator and copies nothing. 0 with the last
// error set when the path does not exist (ERROR_FILE_NOT_FOUND, or
// ERROR_PATH_NOT_FOUND for a missing folder on the way) or cannot be mapped.
DWORD GetLongPathNameW(LPCWSTR shortPath, LPWSTR longPath, DWORD bufferLength);
