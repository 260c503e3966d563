// The direct connection of a request: resolve, one socket, connect.
#pragma once

#include "Platform/MFC/CString.h"
#include "Platform/Net/Winsock.h"

namespace OrbNetwork {

// Resolves host and port (decimal text) and connects to the first address
// within `timeoutMs` (INFINITE for the system's limit). The socket closes
// with a reset (SO_LINGER 0). INVALID_SOCKET on failure, with the error in
// WSAGetLastError.
SOCKET ConnectDirect(const CStringA& host, const CStringA& port, DWORD timeoutMs);

}  // namespace OrbNetwork
