// The one "resolve, socket, connect to the first address" routine of the
// engine, the proxy tunnels and the blocking request.
#pragma once

#include "Platform/MFC/CString.h"
#include "Platform/Net/Winsock.h"

namespace OrbNetwork {

// The step at which OpenConnection failed, with its error code.
struct CONNECT_FAILURE {
  enum Step { NONE, RESOLVE, SOCKET, CONNECT } step = NONE;
  int error = 0;  // getaddrinfo's answer for RESOLVE, else the WSA code
};

// Resolves host and port (decimal text) and connects to the first address
// within `timeoutMs` (INFINITE for the system's limit); with `resetOnClose`
// the socket closes with a reset (SO_LINGER 0). Logs nothing. INVALID_SOCKET
// on failure, with the step in `failure` and its code in WSAGetLastError.
SOCKET OpenConnection(const CStringA& host, const CStringA& port, DWORD timeoutMs, bool resetOnClose,
                      CONNECT_FAILURE* failure);

// OpenConnection for a request's direct connection, logging a failure.
SOCKET ConnectDirect(const CStringA& host, const CStringA& port, DWORD timeoutMs);

// Sets the socket's send and receive time-outs (0: none).
void SetSocketTimeouts(SOCKET s, DWORD milliseconds);

}  // namespace OrbNetwork
