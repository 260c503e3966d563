// Internal: the socket engine's errors: errno mapped to Winsock codes, and
// the error and NT status of an overlapped operation that failed after it
// was queued.
#pragma once

#include "Platform/Net/NetCore.h"

namespace Platform::NetCore {

constexpr DWORD kWsaWouldBlock = 10035;
constexpr DWORD kWsaInProgress = 10036;
constexpr DWORD kWsaNotSock = 10038;
constexpr DWORD kWsaInval = 10022;
constexpr DWORD kWsaFault = 10014;
constexpr DWORD kWsaNoProtoOpt = 10042;
constexpr DWORD kWsaAfNoSupport = 10047;
constexpr DWORD kWsaTimedOut = 10060;
constexpr DWORD kWsaIoPending = 997;

DWORD WsaFromErrno(int err);
// Set the WSA code of errno `err` (or `code`) as the last error; kError.
int FailErrno(int err);
int Fail(DWORD code);

struct Failure {
  DWORD error;
  DWORD status;
};
Failure CompletionFailure(int err);

}  // namespace Platform::NetCore
