// CommandLineToArgvW: a command line split into its arguments by the Windows
// rules (see Platform::SplitCommandLine), in one block freed with LocalFree.
#pragma once

#include "Platform/Win32/Types.h"

// An empty (or null) command line gives one argument, this program's path in
// Windows form. Null with the last error set when the block cannot be had.
LPWSTR* CommandLineToArgvW(LPCWSTR commandLine, int* numArgs);
