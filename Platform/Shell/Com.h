// COM apartments of threads: the initialisation count and model that
// CoInitializeEx and CoUninitialize keep per thread. There are no COM
// servers here; the calls let code that brackets its shell calls with them
// run unchanged.
#pragma once

#include "Platform/Win32/Types.h"

#define COINIT_MULTITHREADED 0x0u
#define COINIT_APARTMENTTHREADED 0x2u
#define RPC_E_CHANGED_MODE (static_cast<HRESULT>(0x80010106L))

// S_OK for the thread's first initialisation, S_FALSE for a further one of
// the same model (each needs its CoUninitialize), RPC_E_CHANGED_MODE for
// another model (nothing to undo).
HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
// The apartment-threaded model.
HRESULT CoInitialize(LPVOID reserved);
void CoUninitialize();
