// The UNC test of the shell's path helpers.
#pragma once

#include "Platform/Win32/Types.h"

// "\\server\share..." and "\\?\UNC\..." are UNC paths; "\\?\C:\..." and
// "\\.\..." are not.
BOOL PathIsUNCW(LPCWSTR path);
