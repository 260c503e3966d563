/*
 * Translates NT status values to Win32 error codes with one switch; values without a case,
 * STATUS_PENDING among them, become ERROR_MR_MID_NOT_FOUND.
 */
#include "Platform/Win32/NtStatus.h"

#include "Platform/Win32/Error.h"

ULONG LsaNtStatusToWinError(NTSTATUS status) {
  // NTSTATUS is signed but the labels are unsigned, so the cast lets failure values such as
  // 0xC0000120, negative as a LONG, match their cases.
  switch (static_cast<DWORD>(status)) {
    case STATUS_SUCCESS:
      return ERROR_SUCCESS;
    case STATUS_NOTIFY_CLEANUP:
      return ERROR_NOTIFY_CLEANUP;
    case STATUS_NOTIFY_ENUM_DIR:
      return ERROR_NOTIFY_ENUM_DIR;
    case STATUS_OBJECT_NAME_NOT_FOUND:
      return ERROR_FILE_NOT_FOUND;
    case STATUS_INSUFFICIENT_RESOURCES:
      return ERROR_NO_SYSTEM_RESOURCES;
    case STATUS_VOLUME_DISMOUNTED:
      return ERROR_NOT_READY;
    case STATUS_CANCELLED:
      return ERROR_OPERATION_ABORTED;
    case 0xC000020Du:  // connection reset
      return ERROR_NETNAME_DELETED;
    case 0xC0000241u:  // connection aborted
      return ERROR_CONNECTION_ABORTED;
    case 0xC00000B5u:  // I/O time-out
      return ERROR_SEM_TIMEOUT;
    case 0xC0000001u:  // unsuccessful
      return ERROR_GEN_FAILURE;
    default:
      return ERROR_MR_MID_NOT_FOUND;
  }
}
