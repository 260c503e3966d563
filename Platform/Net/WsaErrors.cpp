/*
 * Translates errno values for the socket engine in two ways: into Winsock codes for calls that
 * fail at once, and into a Win32 error with an NT status for operations that fail after being
 * queued. The two tables differ on purpose, so the same errno can give different codes depending
 * on when the failure surfaces.
 */
#include "Platform/Net/WsaErrors.h"

#include <cerrno>

#include "Platform/Net/IoCompletionPort.h"
#include "Platform/Win32/Error.h"

namespace Platform::NetCore {

// The mapping is many to one and cannot be reversed: EPIPE joins ECONNRESET as 10054, and an errno
// not listed becomes kWsaInval.
DWORD WsaFromErrno(int err) {
  switch (err) {
    case 0: return 0;
    case EINTR: return 10004;
    case EBADF: return kWsaNotSock;
    case EACCES:
    case EPERM: return 10013;
    case EFAULT: return kWsaFault;
    case EINVAL: return kWsaInval;
    case EMFILE:
    case ENFILE: return 10024;
    case EAGAIN: return kWsaWouldBlock;
    // Winsock reports a non-blocking connect that is still under way as WSAEWOULDBLOCK, where
    // POSIX says EINPROGRESS.
    case EINPROGRESS: return kWsaWouldBlock;
    case EALREADY: return 10037;
    case ENOTSOCK: return kWsaNotSock;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return kWsaNoProtoOpt;
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
    case EOPNOTSUPP: return 10045;
    case EAFNOSUPPORT: return kWsaAfNoSupport;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: return 10053;
    case ECONNRESET:
    case EPIPE: return 10054;
    case ENOBUFS:
    case ENOMEM: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    case ESHUTDOWN: return 10058;
    case ETIMEDOUT: return kWsaTimedOut;
    case ECONNREFUSED: return 10061;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    default: return kWsaInval;
  }
}

// Takes an errno, whereas Fail takes a finished code; passing a Winsock code here would turn it
// into kWsaInval. Returning kError lets a caller set the error and return in one statement.
int FailErrno(int err) {
  SetLastError(WsaFromErrno(err));
  return kError;
}

int Fail(DWORD code) {
  SetLastError(code);
  return kError;
}

// A reset connection gives ERROR_NETNAME_DELETED here, not the 10054 of an immediate failure.
Failure CompletionFailure(int err) {
  switch (err) {
    case ECONNRESET:
    case EPIPE: return {ERROR_NETNAME_DELETED, STATUS_CONNECTION_RESET};
    case ECONNABORTED: return {ERROR_CONNECTION_ABORTED, STATUS_CONNECTION_ABORTED};
    case ETIMEDOUT: return {ERROR_SEM_TIMEOUT, STATUS_IO_TIMEOUT};
    case ENETUNREACH: return {ERROR_NETWORK_UNREACHABLE, 0xC000023Cu};
    case EHOSTUNREACH: return {ERROR_HOST_UNREACHABLE, 0xC000023Du};
    default: return {Platform::Win32ErrorFromErrno(err), STATUS_UNSUCCESSFUL};
  }
}

}  // namespace Platform::NetCore
