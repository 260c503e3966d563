/*
 * Keeps the Win32 last error of each thread and translates errno values into Win32 codes, so that
 * POSIX failures can be reported the Win32 way.
 */
#include "Platform/Win32/Error.h"

#include <cerrno>

namespace {
// Each thread starts at ERROR_SUCCESS, and a failure on one thread cannot overwrite what another
// is about to read.
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

DWORD GetLastError() { return t_lastError; }

void SetLastError(DWORD error) { t_lastError = error; }

namespace Platform {

DWORD Win32ErrorFromErrno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    // EWOULDBLOCK has the same value as EAGAIN on Linux, so a second case label for it would not
    // compile.
    case EAGAIN: return ERROR_RETRY;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case ECONNREFUSED: return ERROR_CONNECTION_REFUSED;
    case ECONNABORTED:
    case ECONNRESET: return ERROR_CONNECTION_ABORTED;
    case ENETUNREACH: return ERROR_NETWORK_UNREACHABLE;
    case EHOSTUNREACH: return ERROR_HOST_UNREACHABLE;
    case ECANCELED: return ERROR_OPERATION_ABORTED;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case EIO: return ERROR_GEN_FAILURE;
    case ESPIPE: return ERROR_SEEK;
    case EFBIG: return ERROR_FILE_INVALID;
    case ENOSYS: return ERROR_CALL_NOT_IMPLEMENTED;
    // An errno without a case of its own still becomes an error, so a failure cannot read as
    // ERROR_SUCCESS.
    default: return ERROR_GEN_FAILURE;
  }
}

DWORD SetLastErrorFromErrno(int err) {
  DWORD code = Win32ErrorFromErrno(err);
  SetLastError(code);
  return code;
}

// Call this right after the failing call: any library call in between may replace errno.
DWORD SetLastErrorFromErrno() { return SetLastErrorFromErrno(errno); }

}  // namespace Platform
