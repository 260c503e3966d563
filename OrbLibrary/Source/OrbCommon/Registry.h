// Defaulting registry reads and writes, and the administrator test.
#pragma once

#include <cstdint>

#include "Platform/MFC/CString.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Win32/Types.h"

namespace OrbCommon {

// A REG_DWORD (zero-extended) or REG_QWORD value; the default otherwise.
std::uint64_t RegReadDword(HKEY root, CString subKey, CString valueName, std::uint64_t defaultValue);
// A REG_SZ value, or a REG_EXPAND_SZ value expanded; the default when the key
// or value is missing, an empty text for a value of another type.
CString RegQueryString(HKEY root, CString subKey, CString valueName, CString defaultValue);
// RegQueryString on texts in the thread's code page.
CStringA RegGetString(HKEY root, CStringA subKey, CStringA valueName, CStringA defaultValue);
// The bytes of a value under HKEY_CURRENT_USER in a new buffer (released with
// ::operator delete), or null with size 0 for an empty value and size
// 0xFFFFFFFF when it cannot be read.
BYTE* RegQueryBinary(CString subKey, CString valueName, std::uint32_t& size);
// Create the key when missing and write the value; TRUE when both succeed.
BOOL RegWriteDword(HKEY root, CString subKey, CString valueName, std::uint32_t value, bool volatileKey);
BOOL RegWriteString(HKEY root, CString subKey, CString valueName, CString value);
BOOL RegWriteUserString(CStringA subKey, CStringA valueName, CStringA value);

// Whether the process runs with administrator rights.
BOOL IsAdministrator();

}  // namespace OrbCommon
