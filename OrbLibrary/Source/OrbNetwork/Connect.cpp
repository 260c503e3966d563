/*
 * Opens TCP connections. OpenConnection resolves the host, makes a socket for the first address
 * found and connects it within the time limit; on failure it frees what it holds and records the
 * step and the error code. ConnectDirect calls it with reset on close and turns the recorded step
 * into a log line. The caller owns the socket returned and must close it.
 */
#include "OrbNetwork/Connect.h"

#include "OrbNetwork/NetLog.h"

namespace OrbNetwork {

using Detail::Log;

SOCKET OpenConnection(const CStringA& host, const CStringA& port, DWORD timeoutMs, bool resetOnClose,
                      CONNECT_FAILURE* failure) {
  CONNECT_FAILURE ignored;
  // Gives the code below a place to write when the caller wants no details, so it needs no further
  // null checks.
  if (!failure) failure = &ignored;
  *failure = CONNECT_FAILURE{};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  // An empty host fails here without asking the resolver, and the list stays null.
  int r = host.IsEmpty() ? WSAHOST_NOT_FOUND : getaddrinfo(host.GetString(), port.GetString(), &hints, &list);
  if (r != 0 || !list) {
    if (list) freeaddrinfo(list);
    *failure = {CONNECT_FAILURE::RESOLVE, r ? r : static_cast<int>(WSAHOST_NOT_FOUND)};
    WSASetLastError(failure->error);
    return INVALID_SOCKET;
  }
  SOCKET s = socket(list->ai_family, list->ai_socktype, list->ai_protocol);
  if (s == INVALID_SOCKET) {
    *failure = {CONNECT_FAILURE::SOCKET, WSAGetLastError()};
    freeaddrinfo(list);
    WSASetLastError(failure->error);
    return INVALID_SOCKET;
  }
  // A request's head and body go out in separate writes; without this the
  // body waits for the peer's delayed acknowledgement of the head.
  const int noDelay = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof(noDelay));
  if (resetOnClose) {
    // Lingering switched on with zero seconds: closing resets the connection and drops unsent
    // data.
    linger l{1, 0};
    setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof(l));
  }
  // The address points into the resolver's list, which therefore may be freed only after this
  // call.
  if (Platform::ConnectWithTimeout(s, list->ai_addr, static_cast<int>(list->ai_addrlen), timeoutMs) != 0) {
    *failure = {CONNECT_FAILURE::CONNECT, WSAGetLastError()};
    closesocket(s);
    freeaddrinfo(list);
    // The cleanup calls may overwrite the last error, so the saved code is set again after them.
    WSASetLastError(failure->error);
    return INVALID_SOCKET;
  }
  freeaddrinfo(list);
  return s;
}

SOCKET ConnectDirect(const CStringA& host, const CStringA& port, DWORD timeoutMs) {
  CONNECT_FAILURE failure;
  SOCKET s = OpenConnection(host, port, timeoutMs, true, &failure);
  if (s != INVALID_SOCKET) return s;
  switch (failure.step) {
    case CONNECT_FAILURE::RESOLVE:
      Log(Detail::ErrorOrWarnTag(), u"Request Error: ERROR_NETWORK_GETADDRINFO(%d), %s in %s %d", failure.error,
          NET_LOG_WHERE("OrbNetwork::ConnectEx"));
      break;
    case CONNECT_FAILURE::SOCKET:
      Log(Detail::kTagError, u"Request Error: ERROR_NETWORK_INVALID_SOCKET(%d), %s in %s %d", failure.error,
          NET_LOG_WHERE("OrbNetwork::ConnectEx"));
      break;
    default:
      Log(Detail::ErrorOrWarnTag(), u"Request Error: ERROR_NETWORK_WSACONNECT(%d), %s in %s %d", failure.error,
          NET_LOG_WHERE("OrbNetwork::ConnectEx"));
      break;
  }
  // Set once more, because logging may have changed it since OpenConnection returned.
  WSASetLastError(failure.error);
  return INVALID_SOCKET;
}

void SetSocketTimeouts(SOCKET s, DWORD milliseconds) {
  // The limit applies to each blocking receive or send, not to a whole transfer.
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&milliseconds), sizeof(milliseconds));
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&milliseconds), sizeof(milliseconds));
}

}  // namespace OrbNetwork
