// NT status values that overlapped operations leave in OVERLAPPED::Internal,
// and their translation to Win32 error codes.
#pragma once

#include "Platform/Win32/Types.h"

using NTSTATUS = LONG;

#define STATUS_SUCCESS 0x00000000u
#define STATUS_PENDING 0x00000103u
// Success-class statuses of a directory-change read.
#define STATUS_NOTIFY_CLEANUP 0x0000010Bu
#define STATUS_NOTIFY_ENUM_DIR 0x0000010Cu
#define STATUS_OBJECT_NAME_NOT_FOUND 0xC0000034u
#define STATUS_INSUFFICIENT_RESOURCES 0xC000009Au
#define STATUS_VOLUME_DISMOUNTED 0xC000026Eu
#ifndef STATUS_CANCELLED
#define STATUS_CANCELLED 0xC0000120u
#endif

#define ERROR_NOTIFY_CLEANUP 745L
#define ERROR_NOTIFY_ENUM_DIR 1022L
#define ERROR_NO_SYSTEM_RESOURCES 1450L
#define ERROR_MR_MID_NOT_FOUND 317L

// The Win32 code of a status; ERROR_MR_MID_NOT_FOUND (317) for a status
// without one.
ULONG LsaNtStatusToWinError(NTSTATUS status);
