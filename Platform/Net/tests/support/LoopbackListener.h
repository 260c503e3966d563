// Test helper: a listening socket on a loopback address.
#pragma once

#include "Platform/Net/Winsock.h"

namespace Platform::Testing {

// Listens on 127.0.0.1 or ::1 (by family) on a port the system chooses, which
// goes to *port. INVALID_SOCKET when the socket cannot be made, bound or
// listened on.
inline SOCKET ListenOnLoopback(int family, int backlog, USHORT* port) {
  SOCKET s = socket(family, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return INVALID_SOCKET;
  sockaddr_storage address{};
  int length;
  if (family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&address);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof(sockaddr_in);
  } else {
    auto* a = reinterpret_cast<sockaddr_in6*>(&address);
    a->sin6_family = AF_INET6;
    a->sin6_addr.s6_addr[15] = 1;
    length = sizeof(sockaddr_in6);
  }
  sockaddr_storage bound{};
  int boundLength = sizeof(bound);
  if (bind(s, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(s, backlog) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&bound), &boundLength) != 0 || bound.ss_family != family) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  *port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                  : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  return s;
}

// Some machines have no IPv6 loopback address at all.
inline bool HasIpv6Loopback() {
  SOCKET s = socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr.s6_addr[15] = 1;
  bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  closesocket(s);
  return ok;
}

}  // namespace Platform::Testing
