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

// Defines the five exports over a Platform::ComModule `module`, calling
// `app.Start()` before every export but DllCanUnloadNow.
#define KD_COM_SERVER_EXPORTS(module, app)                                                    \
  KD_DLL_EXPORT HRESULT DllCanUnloadNow() { return (module).CanUnloadNow(); }                  \
  KD_DLL_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {         \
    (app).Start();                                                                             \
    return (module).GetClassObject(clsid, iid, object);                                        \
  }                                                                                            \
  KD_DLL_EXPORT HRESULT DllInstall(BOOL install, LPCWSTR argument) {                           \
    (app).Start();                                                                             \
    return (module).Install(install, argument);                                                \
  }                                                                                            \
  KD_DLL_EXPORT HRESULT DllRegisterServer() {                                                  \
    (app).Start();                                                                             \
    return (module).RegisterServer();                                                          \
  }                                                                                            \
  KD_DLL_EXPORT HRESULT DllUnregisterServer() {                                                \
    (app).Start();                                                                             \
    return (module).UnregisterServer();                                                        \
  }
