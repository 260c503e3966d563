// Environment-variable text expansion.
#pragma once

#include "Platform/Win32/Types.h"

// Replaces each "%NAME%" by the variable's value (names compare exactly
// first, then ignoring the case of A-Z); a name that is not set stays as
// written, "%" and all. TEMP and TMP, when not set, stand for the temporary
// folder ($TMPDIR, else /tmp) in Windows form. Returns the characters needed
// including the terminator; the text is written only when size is enough.
// 0 with the last error set on bad arguments.
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size);
