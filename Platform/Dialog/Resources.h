// Resources of a program's own, compiled in: each deliverable registers its
// dialog templates (and other blobs) at start-up, and FindResourceW finds
// them by type and number or name.
#pragma once

#include "Platform/Win32/Types.h"

#define RT_ICON (reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(3)))
#define RT_DIALOG (reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(5)))
#define RT_GROUP_ICON (reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(14)))
#ifndef MAKEINTRESOURCEW
#define MAKEINTRESOURCEW(id) (reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(id))))
#define MAKEINTRESOURCE MAKEINTRESOURCEW
#endif

struct HRSRC__ {
  int unused;
};
using HRSRC = HRSRC__*;

// Any module handle names the program's own resources.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC resource);

namespace Platform {
// Registers a blob (not copied: it lives as long as the program).
void AddResource(LPCWSTR type, LPCWSTR name, const void* bytes, DWORD size);
}  // namespace Platform
