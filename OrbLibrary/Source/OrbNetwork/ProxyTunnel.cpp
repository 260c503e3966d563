// The tunnels of the process-wide proxy record: HTTP CONNECT and SOCKS5.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "OrbNetwork/Connect.h"
#include "OrbNetwork/NetLog.h"
#include "OrbNetwork/NetworkFlags.h"
#include "OrbNetwork/Proxy.h"
#include "OrbNetwork/Session.h"
#include "Platform/Net/HttpConnect.h"

namespace OrbNetwork {

using Detail::ErrorOrWarnTag;
using Detail::kTagError;
using Detail::kTagWarn;
using Detail::Log;

namespace {

// The record is shared by all connections of the process, so the plain field is written
// atomically. The last failure wins, and a success does not reset it: the flags tell something
// only after INVALID_SOCKET was returned.
void SetFlags(PROXY_INFO& proxy, DWORD flags) {
  std::atomic_ref<DWORD>(proxy.lastErrorFlags).store(flags);
}

// The common way out after a failure: the socket, if one was opened, is closed here and must not
// be used again. Log WSAGetLastError() before calling this, since closesocket can replace the
// error code.
SOCKET Fail(PROXY_INFO& proxy, SOCKET s, DWORD flags) {
  if (s != INVALID_SOCKET) closesocket(s);
  SetFlags(proxy, flags);
  return INVALID_SOCKET;
}

// A TCP connection to the proxy, of the family its first address has (an
// IPv6 proxy works too). The tunnel's exchange is bounded by the connect
// time-out so that a stalled proxy never holds the caller.
SOCKET OpenProxySocket(PROXY_INFO& proxy, bool http, const char16_t* operation) {
  // A configured time-out of 0 means no limit: the connection attempt then gets INFINITE, and the
  // socket time-outs further down are not set at all.
  DWORD timeout = GetNetworkTimeouts().connectMs;
  CONNECT_FAILURE failure;
  SOCKET s = OpenConnection(proxy.host, proxy.port, timeout ? timeout : INFINITE, true, &failure);
  if (s == INVALID_SOCKET) {
    // The failed step decides only the log text; the record gets ERROR_NETWORK_CONNECT in each
    // case.
    switch (failure.step) {
      case CONNECT_FAILURE::RESOLVE:
        Log(ErrorOrWarnTag(),
            http ? u"Request Error: ERROR_NETWORK_GETADDRINFO(Proxy-http)(%d), %s in %s %d"
                 : u"Request Error: ERROR_NETWORK_GETADDRINFO(Proxy-socks5)(%d), %s in %s %d",
            failure.error, operation, Detail::kSourcePath, __LINE__);
        break;
      case CONNECT_FAILURE::SOCKET:
        Log(ErrorOrWarnTag(),
            http ? u"Request Error: ERROR_NETWORK_INVALID_SOCKET(Proxy-http)(%d), %s in %s %d"
                 : u"Request Error: ERROR_NETWORK_INVALID_SOCKET(Proxy-socks5)(%d), %s in %s %d",
            failure.error, operation, Detail::kSourcePath, __LINE__);
        break;
      default:
        Log(ErrorOrWarnTag(), u"Request Error: ERROR_NETWORK_WSACONNECT(%d), %s in %s %d", failure.error, operation,
            Detail::kSourcePath, __LINE__);
        break;
    }
    return Fail(proxy, INVALID_SOCKET, ERROR_NETWORK_CONNECT);
  }
  if (timeout) SetSocketTimeouts(s, timeout);
  return s;
}

// The socket for the target's own traffic: no time-outs of the tunnel left.
SOCKET Ready(SOCKET s) {
  SetSocketTimeouts(s, 0);
  return s;
}

// send may take fewer bytes than offered, so the rest is offered again: of 10 bytes with 6 taken,
// the next call starts at offset 6 with 4 left. A length of 0 succeeds without a call.
bool SendAll(SOCKET s, const char* data, int length) {
  while (length > 0) {
    int n = send(s, data, length, 0);
    if (n <= 0) return false;
    data += n;
    length -= n;
  }
  return true;
}

// Exactly `length` bytes; false on an error or an early close.
bool ReceiveAll(SOCKET s, unsigned char* data, int length) {
  while (length > 0) {
    // Asks for no more than is still missing, so bytes that follow stay in the socket for the next
    // reader. A result of 0 is the proxy closing the connection early.
    int n = recv(s, reinterpret_cast<char*>(data), length, 0);
    if (n <= 0) return false;
    data += n;
    length -= n;
  }
  return true;
}

// The proxy socket as the stream of the CONNECT exchange.
class SocketStream : public Platform::HttpConnectStream {
 public:
  // The stream only borrows the socket; closing it stays with ConnectHTTPProxy.
  explicit SocketStream(SOCKET s) : m_socket(s) {}
  bool SendAll(const char* data, size_t size) override {
    // The qualification is needed because the member of the same name hides the three-argument
    // function.
    return OrbNetwork::SendAll(m_socket, data, static_cast<int>(size));
  }
  int Receive(char* data, size_t size, bool peek) override {
    // With MSG_PEEK the bytes stay queued in the socket, so an answer can be examined without
    // consuming what comes after it. The result of recv is passed on as it is: 0 for a close,
    // negative for an error.
    return recv(m_socket, data, static_cast<int>(size), peek ? MSG_PEEK : 0);
  }

 private:
  SOCKET m_socket;
};

}  // namespace

SOCKET PROXY_INFO::Connect(const CStringA& targetHost, const CStringA& targetPort) {
  if (type == "HTTP") return ConnectHTTPProxy(targetHost, targetPort);
  if (type == "SOCKS5") return ConnectSOCKS5Proxy(targetHost, targetPort);
  // Any type other than these two spellings fails here before a socket is opened.
  SetFlags(*this, ERROR_NETWORK_CONNECT);
  return INVALID_SOCKET;
}

// Hands the target's name to the exchange unresolved, unlike the SOCKS5 way, which looks it up on
// this machine. The string views point into the caller's and the record's strings, which must stay
// unchanged during the call.
SOCKET PROXY_INFO::ConnectHTTPProxy(const CStringA& targetHost, const CStringA& targetPort) {
  static const char16_t* const kOperation = u"OrbNetwork::PROXY_INFO::ConnectHTTPProxy";
  SOCKET s = OpenProxySocket(*this, true, kOperation);
  if (s == INVALID_SOCKET) return s;

  SocketStream stream(s);
  Platform::HttpConnectResult answer =
      Platform::HttpConnectExchange(stream, std::string_view(targetHost.GetString(), targetHost.GetLength()),
                                    std::atoi(targetPort.GetString()),
                                    std::string_view(user.GetString(), user.GetLength()),
                                    std::string_view(password.GetString(), password.GetLength()));
  // Tested before the status, which is looked at only when the exchange itself went through.
  if (answer.ioFailed) {
    Log(ErrorOrWarnTag(), u"Request Error: ERROR_NETWORK_HTTP_PROXY_CONNECT(%d), %s in %s %d", WSAGetLastError(),
        kOperation, Detail::kSourcePath, __LINE__);
    return Fail(*this, s, ERROR_NETWORK_CONNECT);
  }
  int status = answer.status;
  // Only 200 opens the tunnel. A 407 gets its own flag so that a credentials problem can be told
  // from other refusals; a 502, for example, ends as ERROR_NETWORK_CONNECT.
  if (status == 200) return Ready(s);
  if (status == 407) {
    Log(kTagWarn, u"Request Error: ERROR_NETWORK_PROXY_AUTH_FAIL(%d), %s in %s %d", WSAGetLastError(), kOperation,
        Detail::kSourcePath, __LINE__);
    return Fail(*this, s, ERROR_NETWORK_PROXY_AUTH_FAIL);
  }
  return Fail(*this, s, ERROR_NETWORK_CONNECT);
}

// Runs strictly in turn: greeting, the user name exchange if the proxy chose it, local lookup of
// the target, connect request, reply. Each answer must be read completely before the next message,
// or its remaining bytes would be taken for the following answer.
SOCKET PROXY_INFO::ConnectSOCKS5Proxy(const CStringA& targetHost, const CStringA& targetPort) {
  static const char16_t* const kOperation = u"OrbNetwork::PROXY_INFO::ConnectSOCKS5Proxy";
  // RFC 1929 carries each of them with a one-byte length.
  if (user.GetLength() > 255 || password.GetLength() > 255) {
    Log(kTagError, u"Request Error: SOCKS5 AUTHENTICATION FAILED, %s in %s %d", kOperation, Detail::kSourcePath,
        __LINE__);
    // Checked before connecting, so there is no socket to close. Cut to one byte, a length of 256
    // would be sent as 0 and the message would be misread.
    return Fail(*this, INVALID_SOCKET, ERROR_NETWORK_PROXY_AUTH_FAIL);
  }
  SOCKET s = OpenProxySocket(*this, false, kOperation);
  if (s == INVALID_SOCKET) return s;
  // Serves every send and receive failure below, also those after the greeting.
  auto ioError = [&]() {
    Log(kTagError, u"SOCKS5 greeting Error(%d), %s in %s %d", WSAGetLastError(), kOperation, Detail::kSourcePath,
        __LINE__);
    return Fail(*this, s, ERROR_NETWORK_CONNECT);
  };

  // With credentials both methods are offered, no authentication and user
  // name with password, and the proxy's choice is followed.
  bool withCredentials = !user.IsEmpty() && !password.IsEmpty();
  // The bytes are the version, the number of methods offered, then the methods: 0 for no
  // authentication, 2 for user name and password. A user name with an empty password counts as no
  // credentials and gets this greeting.
  const char plainGreeting[3] = {5, 1, 0};
  const char bothGreeting[4] = {5, 2, 0, 2};
  unsigned char reply[2] = {};
  if (!(withCredentials ? SendAll(s, bothGreeting, 4) : SendAll(s, plainGreeting, 3)) || !ReceiveAll(s, reply, 2))
    return ioError();
  if (reply[0] != 5) {
    Log(kTagError, u"Request Error: AUTH METHODS FAILED, %s in %s %d", kOperation, Detail::kSourcePath, __LINE__);
    return Fail(*this, s, ERROR_NETWORK_CONNECT);
  }
  if (reply[1] == 0xFF) {
    // No offered method is acceptable: without credentials the proxy wants
    // some; with them it refuses the user-name method.
    Log(kTagError, u"Request Error: AUTH METHODS FAILED, %s in %s %d", kOperation, Detail::kSourcePath, __LINE__);
    return Fail(*this, s, withCredentials ? ERROR_NETWORK_CONNECT : ERROR_NETWORK_PROXY_AUTH_FAIL);
  }
  // Method 2 was not offered in this case and there is nothing to answer it with, so it is
  // reported as an authentication failure.
  if (!withCredentials && reply[1] == 2) {
    Log(kTagError, u"Request Error: SOCKS5 AUTHENTICATION NEEDED, %s in %s %d", kOperation, Detail::kSourcePath,
        __LINE__);
    return Fail(*this, s, ERROR_NETWORK_PROXY_AUTH_FAIL);
  }
  if (withCredentials && reply[1] == 2) {
    std::string bytes;
    // The message is version 1, then each text behind its length: user "bob" with password "pw"
    // gives 1, 3, "bob", 2, "pw", which is 8 bytes.
    bytes += '\x01';
    bytes += static_cast<char>(user.GetLength());
    bytes.append(user.GetString(), static_cast<size_t>(user.GetLength()));
    bytes += static_cast<char>(password.GetLength());
    bytes.append(password.GetString(), static_cast<size_t>(password.GetLength()));
    if (!SendAll(s, bytes.data(), static_cast<int>(bytes.size())) || !ReceiveAll(s, reply, 2)) return ioError();
    if (reply[1] != 0) {
      Log(kTagError, u"Request Error: SOCKS5 AUTHENTICATION FAILED, %s in %s %d", kOperation, Detail::kSourcePath,
          __LINE__);
      return Fail(*this, s, ERROR_NETWORK_PROXY_AUTH_FAIL);
    }
  }

  addrinfo hints{};
  // The request built below has room for a 4-byte address only, and the cast to sockaddr_in relies
  // on this family too. A target that has no IPv4 address therefore fails at the lookup.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  int r = getaddrinfo(targetHost.GetString(), targetPort.GetString(), &hints, &list);
  if (r != 0 || !list) {
    Log(ErrorOrWarnTag(), u"Request Error: ERROR_NETWORK_GETADDRINFO(%d), %s in %s %d", r, kOperation,
        Detail::kSourcePath, __LINE__);
    if (list) freeaddrinfo(list);
    return Fail(*this, s, ERROR_NETWORK_CONNECT);
  }
  const auto* target = reinterpret_cast<const sockaddr_in*>(list->ai_addr);
  // Version 5, command 1 (connect), a reserved 0 and address type 1 (IPv4). The address fills
  // bytes 4 to 7 and the port bytes 8 and 9 in network order: 443 becomes 0x01, 0xBB.
  unsigned char request[10] = {5, 1, 0, 1};
  std::memcpy(request + 4, &target->sin_addr, 4);
  USHORT port = htons(static_cast<USHORT>(std::atoi(targetPort.GetString())));
  std::memcpy(request + 8, &port, 2);
  freeaddrinfo(list);

  // The reply's bound address has the length its type gives; all of it is
  // read so that nothing of it is left before the tunnel's data.
  unsigned char head[4] = {};
  if (!SendAll(s, reinterpret_cast<const char*>(request), 10) || !ReceiveAll(s, head, 4)) return ioError();
  if (head[1] != 0) {
    Log(kTagError, u"Request Error: SOCKS5 CONNECT FAILED, %s in %s %d", kOperation, Detail::kSourcePath, __LINE__);
    return Fail(*this, s, ERROR_NETWORK_CONNECT);
  }
  // Large enough for the longest case, a name of 255 bytes plus the 2-byte port, which makes 257.
  unsigned char rest[258];
  int restLength;
  if (head[3] == 1) {
    restLength = 4 + 2;
  } else if (head[3] == 4) {
    restLength = 16 + 2;
  } else if (head[3] == 3) {
    // Unsigned, so that lengths above 127 do not turn negative. A name of 11 bytes leaves 11 + 2 =
    // 13 to read.
    unsigned char nameLength;
    if (!ReceiveAll(s, &nameLength, 1)) return ioError();
    restLength = nameLength + 2;
  } else {
    // With an unknown address type the length of the rest is unknown too, so the start of the
    // tunnel's data could not be found.
    Log(kTagError, u"Request Error: SOCKS5 CONNECT FAILED, %s in %s %d", kOperation, Detail::kSourcePath, __LINE__);
    return Fail(*this, s, ERROR_NETWORK_CONNECT);
  }
  if (!ReceiveAll(s, rest, restLength)) return ioError();
  return Ready(s);
}

}  // namespace OrbNetwork
