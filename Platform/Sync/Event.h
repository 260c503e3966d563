// Events: manual- or auto-reset, unnamed or named.
//
// A named event is shared by every handle of this process that opens the
// name; across processes the name marks only existence (a lock file in the
// runtime folder's "event" subfolder that every process holding the name
// keeps read-locked): creating it while another process holds it answers the
// handle with ERROR_ALREADY_EXISTS. "Global\\" and "Local\\" both name the
// user's event.
#pragma once

#include "Platform/Sync/Wait.h"
#include "Platform/Win32/Handle.h"
#include "Platform/Win32/Types.h"

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
// Null with ERROR_FILE_NOT_FOUND when no process holds the name.
HANDLE OpenEventW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

#define EVENT_ALL_ACCESS 0x1F0003u
#define EVENT_MODIFY_STATE 0x0002u
#ifndef SYNCHRONIZE
#define SYNCHRONIZE 0x00100000u
#endif

// Winsock's event calls: manual-reset, unnamed events.
using WSAEVENT = HANDLE;
#define WSA_INVALID_EVENT (static_cast<WSAEVENT>(nullptr))
WSAEVENT WSACreateEvent();
BOOL WSACloseEvent(WSAEVENT event);
BOOL WSASetEvent(WSAEVENT event);
BOOL WSAResetEvent(WSAEVENT event);
