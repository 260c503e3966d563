// The five exports of an in-process server library, and how a loader
// calls them.
#pragma once

#include "Platform/Win32/Types.h"

// Marks a C export of a library whose other symbols are hidden.
#define KD_DLL_EXPORT extern "C" __attribute__((visibility("default")))

using DllCanUnloadNowFn = HRESULT (*)();
using DllGetClassObjectFn = HRESULT (*)(REFCLSID clsid, REFIID iid, void** object);
using DllInstallFn = HRESULT (*)(BOOL install, LPCWSTR argument);
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();
