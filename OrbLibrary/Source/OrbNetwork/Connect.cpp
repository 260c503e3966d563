#include "OrbNetwork/Connect.h"

#include "OrbNetwork/NetLog.h"

namespace OrbNetwork {

using Detail::Log;

SOCKET ConnectDirect(const CStringA& host, const CStringA& port, DWORD timeoutMs) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  int r = getaddrinfo(host.GetString(), port.GetString(), &hints, &list);
  if (r != 0) {
    Log(Detail::ErrorOrWarnTag(), u"Request Error: ERROR_NETWORK_GETADDRINFO(%d), %s in %s %d", r,
        NET_LOG_WHERE("OrbNetwork::ConnectEx"));
    WSASetLastError(r);
    return INVALID_SOCKET;
  }
  SOCKET s = socket(list->ai_family, list->ai_socktype, list->ai_protocol);
  if (s == INVALID_SOCKET) {
    int error = WSAGetLastError();
    Log(Detail::kTagError, u"Request Error: ERROR_NETWORK_INVALID_SOCKET(%d), %s in %s %d", error,
        NET_LOG_WHERE("OrbNetwork::ConnectEx"));
    freeaddrinfo(list);
    WSASetLastError(error);
    return INVALID_SOCKET;
  }
  linger l{1, 0};
  if (setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof(l)) != 0) {
    Log(Detail::kTagWarn, u"setsockopt SO_LINGER Error(%d), %s in %s %d", WSAGetLastError(),
        NET_LOG_WHERE("OrbNetwork::ConnectEx"));
  }
  if (Platform::ConnectWithTimeout(s, list->ai_addr, static_cast<int>(list->ai_addrlen), timeoutMs) != 0) {
    int error = WSAGetLastError();
    Log(Detail::ErrorOrWarnTag(), u"Request Error: ERROR_NETWORK_WSACONNECT(%d), %s in %s %d", error,
        NET_LOG_WHERE("OrbNetwork::ConnectEx"));
    closesocket(s);
    freeaddrinfo(list);
    WSASetLastError(error);
    return INVALID_SOCKET;
  }
  freeaddrinfo(list);
  return s;
}

}  // namespace OrbNetwork
