/*
 * Puts the Winsock entry points on top of the NetCore socket engine: most calls pass their
 * arguments straight on, and what is handled here is argument checks, the split between overlapped
 * and blocking transfers, byte order and address lists. Failures found here go through
 * SetLastError, the same slot WSAGetLastError reads, so a caller must read the code before another
 * call overwrites it. The only state held here is the start-up count, which no socket call
 * consults. Lists built by getaddrinfo must go back through freeaddrinfo, because the two agree on
 * how each part was allocated.
 */
#include "Platform/Net/Winsock.h"

#include <atomic>
#include <cstring>
#include <new>

#include "Platform/Net/NetCore.h"
#include "Platform/Win32/Error.h"

namespace NetCore = Platform::NetCore;

// WSASend and WSARecv cast WSABUF arrays to NetCore::Buffer arrays, so a difference in size would
// make the engine step through the array wrongly. Size alone is checked; the field order has to be
// kept equal by hand.
static_assert(sizeof(WSABUF) == sizeof(NetCore::Buffer));
static_assert(sizeof(sockaddr_in) == 16);
// 2 + 2 + 4 + 16 + 4 bytes with no padding. getaddrinfo uses this size for each address block it
// allocates.
static_assert(sizeof(sockaddr_in6) == 28);

namespace {
std::atomic<int> g_startups{0};
}

// The low byte of the version is the major number. A request for 2.0 is answered with 2.2, while
// 1.1 (0x0101) gets its own version back. A refused version is returned directly, leaves the last
// error alone and does not count as a start-up.
int WSAStartup(WORD versionRequested, LPWSADATA data) {
  if (LOBYTE(versionRequested) < 1) return WSAVERNOTSUPPORTED;
  if (data) {
    std::memset(data, 0, sizeof(*data));
    data->wVersion = LOBYTE(versionRequested) >= 2 ? MAKEWORD(2, 2) : versionRequested;
    data->wHighVersion = MAKEWORD(2, 2);
    std::strcpy(data->szDescription, "WinSock 2.0");
    std::strcpy(data->szSystemStatus, "Running");
  }
  ++g_startups;
  return 0;
}

int WSACleanup() {
  int current = g_startups.load();
  // A failed exchange reloads current, so the loop retries with the fresh count and never takes it
  // below zero. On success current keeps the value from before the decrement: going from 1 to 0
  // leaves it at 1, and only a count that was already zero reaches the error below.
  while (current > 0 && !g_startups.compare_exchange_weak(current, current - 1)) {
  }
  if (current <= 0) {
    SetLastError(WSANOTINITIALISED);
    return SOCKET_ERROR;
  }
  return 0;
}

int WSAGetLastError() { return static_cast<int>(GetLastError()); }
void WSASetLastError(int error) { SetLastError(static_cast<DWORD>(error)); }

SOCKET socket(int af, int type, int protocol) { return NetCore::Create(af, type, protocol); }

SOCKET WSASocketW(int af, int type, int protocol, void* protocolInfo, unsigned group, DWORD flags) {
  if (protocolInfo || group) {
    SetLastError(WSAEINVAL);
    return INVALID_SOCKET;
  }
  return NetCore::Create(af, type, protocol);
}

int closesocket(SOCKET s) { return NetCore::Close(s); }

int bind(SOCKET s, const sockaddr* name, int nameLength) { return NetCore::Bind(s, name, nameLength); }
int listen(SOCKET s, int backlog) { return NetCore::Listen(s, backlog); }
SOCKET accept(SOCKET s, sockaddr* address, int* addressLength) {
  return NetCore::Accept(s, address, addressLength);
}

// INFINITE means no time limit is imposed here; ConnectWithTimeout takes the same route with a
// limit of the caller's choosing.
int connect(SOCKET s, const sockaddr* name, int nameLength) {
  return NetCore::Connect(s, name, nameLength, INFINITE);
}

int WSAConnect(SOCKET s, const sockaddr* name, int nameLength, void* callerData, void* calleeData, void* sqos,
               void* gqos) {
  if (callerData || calleeData || sqos || gqos) {
    SetLastError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  return NetCore::Connect(s, name, nameLength, INFINITE);
}

int send(SOCKET s, const char* buffer, int length, int flags) { return NetCore::Send(s, buffer, length, flags); }
int recv(SOCKET s, char* buffer, int length, int flags) { return NetCore::Recv(s, buffer, length, flags); }
int shutdown(SOCKET s, int how) { return NetCore::Shutdown(s, how); }

int setsockopt(SOCKET s, int level, int name, const char* value, int length) {
  return NetCore::SetOption(s, level, name, value, length);
}
int getsockopt(SOCKET s, int level, int name, char* value, int* length) {
  return NetCore::GetOption(s, level, name, value, length);
}
int ioctlsocket(SOCKET s, long command, ULONG* argument) { return NetCore::Ioctl(s, command, argument); }
int getsockname(SOCKET s, sockaddr* name, int* nameLength) { return NetCore::GetName(s, name, nameLength, false); }
// The last argument picks the end of the connection: true for the peer, false for the local name
// in getsockname.
int getpeername(SOCKET s, sockaddr* name, int* nameLength) { return NetCore::GetName(s, name, nameLength, true); }

int WSASend(SOCKET s, LPWSABUF buffers, DWORD bufferCount, LPDWORD sent, DWORD flags, LPWSAOVERLAPPED overlapped,
            LPWSAOVERLAPPED_COMPLETION_ROUTINE routine) {
  if (routine) {
    SetLastError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  // The overlapped path hands over the whole buffer array in one call, so it makes a single
  // operation with a single completion.
  if (overlapped) {
    return NetCore::SendOverlapped(s, reinterpret_cast<const NetCore::Buffer*>(buffers), bufferCount, sent,
                                   overlapped);
  }
  DWORD total = 0;
  // The blocking path sends the buffers one after another. If one fails, the call returns at once
  // and *sent stays unwritten, even though earlier buffers may already have gone out. With no
  // buffers the loop is skipped and the call succeeds with a total of 0.
  for (DWORD i = 0; i < bufferCount; ++i) {
    int n = NetCore::Send(s, buffers[i].buf, static_cast<int>(buffers[i].len), 0);
    if (n == SOCKET_ERROR) return SOCKET_ERROR;
    total += static_cast<DWORD>(n);
  }
  if (sent) *sent = total;
  return 0;
}

int WSARecv(SOCKET s, LPWSABUF buffers, DWORD bufferCount, LPDWORD received, LPDWORD flags,
            LPWSAOVERLAPPED overlapped, LPWSAOVERLAPPED_COMPLETION_ROUTINE routine) {
  // A zero count is refused up front because the blocking path below reads buffers[0] without a
  // further check.
  if (routine || bufferCount == 0) {
    SetLastError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  if (overlapped) {
    return NetCore::RecvOverlapped(s, reinterpret_cast<const NetCore::Buffer*>(buffers), bufferCount, received,
                                   flags, overlapped);
  }
  int n = NetCore::Recv(s, buffers[0].buf, static_cast<int>(buffers[0].len), flags ? static_cast<int>(*flags) : 0);
  if (n == SOCKET_ERROR) return SOCKET_ERROR;
  if (received) *received = static_cast<DWORD>(n);
  return 0;
}

// Resolves into a temporary vector, then copies the entries into a linked list the caller owns.
// *result is cleared before resolving, so after a failure the caller holds null, which
// freeaddrinfo accepts.
int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
  if (!result) {
    SetLastError(WSAEINVAL);
    return WSAEINVAL;
  }
  *result = nullptr;
  std::vector<NetCore::Resolved> found;
  int r = hints ? NetCore::Resolve(node, service, hints->ai_flags, hints->ai_family, hints->ai_socktype,
                                   hints->ai_protocol, found)
                : NetCore::Resolve(node, service, 0, AF_UNSPEC, 0, 0, found);
  if (r != 0) {
    SetLastError(static_cast<DWORD>(r));
    return r;
  }
  addrinfo* head = nullptr;
  // tail points at the link to fill next, first head and then the ai_next of the newest node. This
  // keeps the resolver's order without a special case for the first entry, and an empty result
  // leaves head null.
  addrinfo** tail = &head;
  for (const auto& item : found) {
    auto* info = new addrinfo{};
    info->ai_flags = hints ? hints->ai_flags : 0;
    info->ai_family = item.family;
    info->ai_socktype = item.socktype;
    info->ai_protocol = item.protocol;
    info->ai_addrlen = static_cast<size_t>(item.addressLength);
    // The block is always 28 bytes and zeroed, so a 16-byte IPv4 address leaves 12 zero bytes
    // behind it. addressLength must not exceed 28, or the copy below overruns the block.
    auto* address = new BYTE[sizeof(sockaddr_in6)]{};
    std::memcpy(address, item.address, static_cast<size_t>(item.addressLength));
    info->ai_addr = reinterpret_cast<sockaddr*>(address);
    if (!item.canonicalName.empty()) {
      info->ai_canonname = new char[item.canonicalName.size() + 1];
      std::memcpy(info->ai_canonname, item.canonicalName.c_str(), item.canonicalName.size() + 1);
    }
    *tail = info;
    tail = &info->ai_next;
  }
  *result = head;
  return 0;
}

// Frees the address and name as the arrays getaddrinfo allocated; a name that was never set is
// null, which delete[] ignores. The next pointer is read before the node is deleted.
void freeaddrinfo(addrinfo* info) {
  while (info) {
    addrinfo* next = info->ai_next;
    delete[] reinterpret_cast<BYTE*>(info->ai_addr);
    delete[] info->ai_canonname;
    delete info;
    info = next;
  }
}

// The cast drops the bits shifted above 16: 0x1234 gives 0x12 | 0x123400 = 0x123412, cut to
// 0x3412. Swapping twice restores the value, so ntohs can reuse this.
USHORT htons(USHORT value) { return static_cast<USHORT>((value >> 8) | (value << 8)); }
USHORT ntohs(USHORT value) { return htons(value); }
ULONG htonl(ULONG value) { return __builtin_bswap32(value); }
ULONG ntohl(ULONG value) { return htonl(value); }

int inet_pton(int family, const char* text, void* address) { return NetCore::AddressFromText(family, text, address); }

const char* inet_ntop(int family, const void* address, char* text, size_t size) {
  return NetCore::AddressToText(family, address, text, size);
}

namespace Platform {

int ConnectWithTimeout(SOCKET s, const sockaddr* name, int nameLength, DWORD milliseconds) {
  return NetCore::Connect(s, name, nameLength, milliseconds);
}

}  // namespace Platform
