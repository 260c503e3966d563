// Unnamed counting semaphores: a wait takes one unit, ReleaseSemaphore
// gives units back up to the maximum.
#pragma once

#include "Platform/Sync/Wait.h"
#include "Platform/Win32/Handle.h"
#include "Platform/Win32/Types.h"

// Null with ERROR_INVALID_PARAMETER for a negative initial count, a
// maximum below 1 or an initial count above it, and with
// ERROR_NOT_SUPPORTED for a name.
HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount, LPCWSTR name);
// FALSE with ERROR_TOO_MANY_POSTS when the count would pass the maximum
// (the count is then left as it was).
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount);
