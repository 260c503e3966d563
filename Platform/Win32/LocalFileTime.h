// Local FILETIME values and UTC FILETIME values, converted with the zone's
// offset in force now (not the one of the converted instant), as on Windows.
#pragma once

#include "Platform/Win32/Types.h"

// UTC = local - current offset. Fails with ERROR_INVALID_PARAMETER when the
// result would lie before 1601 or at or above 0x8000000000000000.
BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, FILETIME* fileTime);
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime);
