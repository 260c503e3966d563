// Shared libraries loaded as code, and their exports by name. A library
// stays loaded as long as the process: the layer never unloads code.
#pragma once

#include "Platform/Win32/Types.h"

using FARPROC = void (*)();

// The library at a Windows-form path; its module handle (its load base), or
// null with ERROR_MOD_NOT_FOUND when it cannot be loaded. Each library keeps
// its own symbols: what it defines itself and the program lacks stays its
// own.
HMODULE LoadLibraryW(LPCWSTR fileName);
// Null with ERROR_PROC_NOT_FOUND for a name the library does not export,
// ERROR_MOD_NOT_FOUND for a module LoadLibraryW did not load.
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);

namespace Platform {
// The loader's message of the last LoadLibraryW that failed on this thread.
const char* LastLoadError();
}  // namespace Platform
