// Internal: socket addresses between the Windows layout the callers pass
// (family values of Winsock.h) and the native one.
#pragma once

#include <sys/socket.h>

#include "Platform/Win32/Types.h"

namespace Platform::NetCore {

// Windows values used in the Windows-layout structures.
constexpr int kWinInet6 = 23;
constexpr int kWinSolSocket = 0xffff;
constexpr int kWinIpprotoTcp = 6;
constexpr int kWinIpprotoIpv6 = 41;

// Windows family value to native (-1 for an unknown one) and back.
int NativeFamily(int win);
int WinFamily(int native);
// Windows-layout address to native; false (WSAEFAULT / WSAEAFNOSUPPORT set)
// when it is too short or of an unknown family.
bool ToNative(const void* address, int length, sockaddr_storage& out, socklen_t& outLength);
// Native address to Windows layout; answers the length written, or -1 when
// the buffer is too small.
int FromNative(const sockaddr* native, socklen_t nativeLength, void* address, int* length);

}  // namespace Platform::NetCore
