// Resources of a program's own, compiled in: each deliverable registers its
// dialog templates (and other blobs) at start-up, and FindResourceW finds
// them by type and number or name. A shared library registers its own under
// its module handle when it is loaded.
#pragma once

#include "Platform/Win32/Types.h"

#define RT_ICON (reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(3)))
#define RT_DIALOG (reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(5)))
#define RT_STRING (reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(6)))
#define RT_GROUP_ICON (reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(14)))
#ifndef MAKEINTRESOURCEW
#define MAKEINTRESOURCEW(id) (reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(id))))
#define MAKEINTRESOURCE MAKEINTRESOURCEW
#endif

struct HRSRC__ {
  int unused;
};
using HRSRC = HRSRC__*;

// The resource the module registered; when the module registered none of
// that type and name (the program, null, any other handle), the first one
// registered by anyone.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC resource);

namespace Platform {
// Registers a blob (not copied: it lives as long as the program) under the
// module that holds the blob's bytes.
void AddResource(LPCWSTR type, LPCWSTR name, const void* bytes, DWORD size);
}  // namespace Platform
