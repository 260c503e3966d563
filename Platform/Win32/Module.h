// Loaded modules: the program and the shared libraries mapped into the
// process. An HMODULE is the module's load base address.
#pragma once

#include "Platform/Win32/Types.h"

#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001u
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002u
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004u

// Full path of a module in Windows form ("C:\usr\bin\prog"); null means the
// program. Answers the length copied without the terminator; a buffer that is
// too small gets the truncated, terminated path, the result is size and the
// last error ERROR_INSUFFICIENT_BUFFER. 0 with ERROR_MOD_NOT_FOUND for an
// unknown module.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);

// The module by file name (with or without folder, ASCII case ignored), or
// the program for null. Null with ERROR_MOD_NOT_FOUND when none is loaded.
HMODULE GetModuleHandleW(LPCWSTR moduleName);

// With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, moduleName is an address
// inside the module; otherwise as GetModuleHandleW. Modules are never
// unloaded by this layer, so reference counts are not kept.
BOOL GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module);
