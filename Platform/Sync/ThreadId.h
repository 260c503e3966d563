// Thread and process ids as the Win32 calls report them.
#pragma once

#include "Platform/Win32/Types.h"

// The kernel's id of the calling thread (unique among live threads).
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
