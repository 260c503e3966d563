// Winsock over POSIX sockets: sockets are kernel-object handles, addresses
// keep the Windows layouts and constants (AF_INET6 is 23), errors are the
// WSA codes. Every socket is non-blocking underneath; the blocking calls
// wait on it, and overlapped WSASend/WSARecv complete through the completion
// port the socket is associated with (Platform/Net/IoCompletionPort.h).
#pragma once

#include "Platform/Win32/File.h"
#include "Platform/Win32/Types.h"

using SOCKET = UINT_PTR;
#define INVALID_SOCKET (static_cast<SOCKET>(~static_cast<UINT_PTR>(0)))
#define SOCKET_ERROR (-1)

using WSAOVERLAPPED = OVERLAPPED;
using LPWSAOVERLAPPED = OVERLAPPED*;

struct WSABUF {
  ULONG len;
  CHAR* buf;
};
using LPWSABUF = WSABUF*;

// Winsock error codes.
#define WSA_IO_PENDING 997L
#define WSA_OPERATION_ABORTED 995L
#define WSA_NOT_ENOUGH_MEMORY 8L
#define WSA_INVALID_PARAMETER 87L
#define WSAEINTR 10004L
#define WSAEBADF 10009L
#define WSAEACCES 10013L
#define WSAEFAULT 10014L
#define WSAEINVAL 10022L
#define WSAEMFILE 10024L
#define WSAEWOULDBLOCK 10035L
#define WSAEINPROGRESS 10036L
#define WSAEALREADY 10037L
#define WSAENOTSOCK 10038L
#define WSAEDESTADDRREQ 10039L
#define WSAEMSGSIZE 10040L
#define WSAEPROTOTYPE 10041L
#define WSAENOPROTOOPT 10042L
#define WSAEPROTONOSUPPORT 10043L
#define WSAESOCKTNOSUPPORT 10044L
#define WSAEOPNOTSUPP 10045L
#define WSAEAFNOSUPPORT 10047L
#define WSAEADDRINUSE 10048L
#define WSAEADDRNOTAVAIL 10049L
#define WSAENETDOWN 10050L
#define WSAENETUNREACH 10051L
#define WSAENETRESET 10052L
#define WSAECONNABORTED 10053L
#define WSAECONNRESET 10054L
#define WSAENOBUFS 10055L
#define WSAEISCONN 10056L
#define WSAENOTCONN 10057L
#define WSAESHUTDOWN 10058L
#define WSAETIMEDOUT 10060L
#define WSAECONNREFUSED 10061L
#define WSAEHOSTDOWN 10064L
#define WSAEHOSTUNREACH 10065L
#define WSASYSNOTREADY 10091L
#define WSAVERNOTSUPPORTED 10092L
#define WSANOTINITIALISED 10093L
#define WSATYPE_NOT_FOUND 10109L
#define WSAHOST_NOT_FOUND 11001L
#define WSATRY_AGAIN 11002L
#define WSANO_RECOVERY 11003L
#define WSANO_DATA 11004L

// Address families, socket types, protocols (Windows values).
#define AF_UNSPEC 0
#define AF_INET 2
#define AF_INET6 23
#define PF_UNSPEC AF_UNSPEC
#define PF_INET AF_INET
#define PF_INET6 AF_INET6
#define SOCK_STREAM 1
#define SOCK_DGRAM 2
#define IPPROTO_IP 0
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17
#define IPPROTO_IPV6 41

// Socket options.
#define SOL_SOCKET 0xffff
#define SO_REUSEADDR 0x0004
#define SO_KEEPALIVE 0x0008
#define SO_LINGER 0x0080
#define SO_SNDBUF 0x1001
#define SO_RCVBUF 0x1002
#define SO_SNDTIMEO 0x1005
#define SO_RCVTIMEO 0x1006
#define SO_ERROR 0x1007
#define TCP_NODELAY 0x0001
#define IPV6_V6ONLY 27

#define SD_RECEIVE 0
#define SD_SEND 1
#define SD_BOTH 2

#define SOMAXCONN 0x7fffffff

#define FIONBIO (static_cast<long>(0x8004667Eu))
#define FIONREAD 0x4004667FL

#define WSA_FLAG_OVERLAPPED 0x01

#define MSG_PEEK 0x2

// getaddrinfo flags.
#define AI_PASSIVE 0x00000001
#define AI_CANONNAME 0x00000002
#define AI_NUMERICHOST 0x00000004
#define AI_NUMERICSERV 0x00000008

#define INADDR_ANY 0x00000000u
#define INADDR_LOOPBACK 0x7f000001u
#define INADDR_NONE 0xffffffffu

#define NI_MAXHOST 1025
#define INET_ADDRSTRLEN 22
#define INET6_ADDRSTRLEN 65

using ADDRESS_FAMILY = USHORT;

struct sockaddr {
  ADDRESS_FAMILY sa_family;
  CHAR sa_data[14];
};

struct in_addr {
  ULONG s_addr;  // network byte order
};

struct sockaddr_in {
  ADDRESS_FAMILY sin_family;
  USHORT sin_port;  // network byte order
  in_addr sin_addr;
  CHAR sin_zero[8];
};

struct in6_addr {
  BYTE s6_addr[16];
};

struct sockaddr_in6 {
  ADDRESS_FAMILY sin6_family;
  USHORT sin6_port;  // network byte order
  ULONG sin6_flowinfo;
  in6_addr sin6_addr;
  ULONG sin6_scope_id;
};

struct sockaddr_storage {
  ADDRESS_FAMILY ss_family;
  CHAR ss_pad[126];
};

using SOCKADDR = sockaddr;
using PSOCKADDR = sockaddr*;
using LPSOCKADDR = sockaddr*;
using SOCKADDR_IN = sockaddr_in;
using SOCKADDR_IN6 = sockaddr_in6;
using SOCKADDR_STORAGE = sockaddr_storage;

struct addrinfo {
  int ai_flags;
  int ai_family;
  int ai_socktype;
  int ai_protocol;
  size_t ai_addrlen;
  char* ai_canonname;
  sockaddr* ai_addr;
  addrinfo* ai_next;
};
using ADDRINFOA = addrinfo;
using PADDRINFOA = addrinfo*;

struct linger {
  USHORT l_onoff;
  USHORT l_linger;
};

struct WSAData {
  WORD wVersion;
  WORD wHighVersion;
  char szDescription[257];
  char szSystemStatus[129];
  USHORT iMaxSockets;
  USHORT iMaxUdpDg;
  char* lpVendorInfo;
};
using WSADATA = WSAData;
using LPWSADATA = WSAData*;

using LPWSAOVERLAPPED_COMPLETION_ROUTINE = void (*)(DWORD error, DWORD transferred,
                                                    LPWSAOVERLAPPED overlapped, DWORD flags);

// Start-up and clean-up are counted; nothing needs them, they only check the
// version (2.2 and lower 2.x are accepted).
int WSAStartup(WORD versionRequested, LPWSADATA data);
int WSACleanup();

int WSAGetLastError();
void WSASetLastError(int error);

SOCKET socket(int af, int type, int protocol);
// The protocol-information and group arguments are not supported (must be
// null and 0).
SOCKET WSASocketW(int af, int type, int protocol, void* protocolInfo, unsigned group, DWORD flags);
int closesocket(SOCKET s);

int bind(SOCKET s, const sockaddr* name, int nameLength);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, sockaddr* address, int* addressLength);
// Blocking unless the socket is in non-blocking mode (then WSAEWOULDBLOCK
// while the connection is under way).
int connect(SOCKET s, const sockaddr* name, int nameLength);
// Caller and callee data, quality of service: must be null.
int WSAConnect(SOCKET s, const sockaddr* name, int nameLength, void* callerData, void* calleeData,
               void* sqos, void* gqos);
int send(SOCKET s, const char* buffer, int length, int flags);
int recv(SOCKET s, char* buffer, int length, int flags);
int shutdown(SOCKET s, int how);
int setsockopt(SOCKET s, int level, int name, const char* value, int length);
int getsockopt(SOCKET s, int level, int name, char* value, int* length);
int ioctlsocket(SOCKET s, long command, ULONG* argument);
int getsockname(SOCKET s, sockaddr* name, int* nameLength);
int getpeername(SOCKET s, sockaddr* name, int* nameLength);

// Overlapped when `overlapped` is set: answers 0 when the operation finished
// at once or SOCKET_ERROR with WSA_IO_PENDING; either way one completion
// packet follows on the socket's completion port. SOCKET_ERROR with another
// code means the operation failed at once and no packet follows. At most one
// send and one receive may be outstanding per socket (WSAEINPROGRESS).
// Without `overlapped` the call blocks like send/recv. Completion routines
// are not supported.
int WSASend(SOCKET s, LPWSABUF buffers, DWORD bufferCount, LPDWORD sent, DWORD flags,
            LPWSAOVERLAPPED overlapped, LPWSAOVERLAPPED_COMPLETION_ROUTINE routine);
int WSARecv(SOCKET s, LPWSABUF buffers, DWORD bufferCount, LPDWORD received, LPDWORD flags,
            LPWSAOVERLAPPED overlapped, LPWSAOVERLAPPED_COMPLETION_ROUTINE routine);

// Answers 0 or a WSA error code (also stored as the last error).
int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result);
void freeaddrinfo(addrinfo* info);

USHORT htons(USHORT value);
USHORT ntohs(USHORT value);
ULONG htonl(ULONG value);
ULONG ntohl(ULONG value);
// 1 on success, 0 for text that is no address, -1 for a bad family.
int inet_pton(int family, const char* text, void* address);
const char* inet_ntop(int family, const void* address, char* text, size_t size);

namespace Platform {

// Connects like connect() but gives up after `milliseconds` (INFINITE waits
// as long as the system does): SOCKET_ERROR with WSAETIMEDOUT. The socket's
// blocking mode is kept.
int ConnectWithTimeout(SOCKET s, const sockaddr* name, int nameLength, DWORD milliseconds);

// Unlike Winsock, SO_RCVTIMEO also bounds an overlapped receive: when no byte
// arrives for that long after the receive was posted (or after the option was
// last set while it is pending), the receive completes with WSAETIMEDOUT and
// the status STATUS_IO_TIMEOUT. 0 means no limit.

}  // namespace Platform
