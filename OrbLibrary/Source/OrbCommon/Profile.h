// INI files through the private-profile calls. A path without a drive letter
// is taken relative to the program's folder ("/" counts as "\", one leading
// "\" is dropped).
#pragma once

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

namespace OrbCommon {

// The value (at most 1023 characters), or the default when the file, the
// section or the key is missing.
CString ReadIniString(CString iniPath, CString section, CString key, CString defaultValue);

// Creates the file's folder when missing, then writes. A null key deletes the
// section, a null value deletes the key; any text, "NULL" included, is
// stored as it is. A CString converts to either argument.
BOOL WriteIniString(CString iniPath, CString section, LPCWSTR key, LPCWSTR value);

}  // namespace OrbCommon
