// Mutexes, unnamed or named. A named mutex is shared by every process of the
// same user that opens the name: it is a lock file in the runtime folder's
// "mutex" subfolder (see RuntimeFolder.h), named after the mutex with every
// byte of its UTF-8 form other than A-Z a-z 0-9 . _ - written as %XX (names
// over 200 bytes so encoded: "h_" and a 64-bit FNV-1a hash in hex). The
// prefixes "Global\" and "Local\" are dropped: both name the user's mutex.
//
// Ownership belongs to a thread and is recursive: each wait that succeeds
// must be matched by one ReleaseMutex. A mutex whose owner thread ended, or
// whose owner process died, without releasing it is handed to the next
// waiter with WAIT_ABANDONED; that waiter then owns it.
//
// The lock file: byte 0 of its data is '1' while an owner holds the mutex
// and '0' after a release; open-file-description locks on byte 0 (the
// ownership), byte 1 (shared, held by every process that has it open) and
// byte 2 (serialises creation) do the rest. Handles are closed with
// CloseHandle.
#pragma once

#include "Platform/Win32/Handle.h"
#include "Platform/Win32/Types.h"

#ifndef SYNCHRONIZE
#define SYNCHRONIZE 0x00100000u
#endif
#define MUTEX_MODIFY_STATE 0x0001u
#define MUTEX_ALL_ACCESS 0x001F0001u
#ifndef ERROR_NOT_OWNER
#define ERROR_NOT_OWNER 288L
#endif

// Creates the mutex or opens the existing one of that name; then the last
// error is ERROR_ALREADY_EXISTS and initialOwner is ignored, else it is
// ERROR_SUCCESS. Null (last error set) when the lock file cannot be made.
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name);
// Opens an existing named mutex; null with ERROR_FILE_NOT_FOUND when no
// process has it open.
HANDLE OpenMutexW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
// FALSE with ERROR_NOT_OWNER when the calling thread does not own it.
BOOL ReleaseMutex(HANDLE mutex);
