/*
 * Converts socket addresses by copying the whole structure and rewriting its two-byte family
 * field, the one part translated. The two family mappings mirror each other and serve both
 * directions, so a new family has to be added to both. Failures on the way to native set the last
 * error, while the way back leaves that to its caller.
 */
#include "Platform/Net/SocketAddress.h"

#include <netinet/in.h>

#include <cstring>

#include "Platform/Net/WsaErrors.h"
#include "Platform/Win32/Error.h"

namespace Platform::NetCore {

int NativeFamily(int win) {
  switch (win) {
    case 0: return AF_UNSPEC;
    case 2: return AF_INET;
    case kWinInet6: return AF_INET6;
    default: return -1;
  }
}

int WinFamily(int native) {
  switch (native) {
    case AF_UNSPEC: return 0;
    case AF_INET: return 2;
    case AF_INET6: return kWinInet6;
    default: return -1;
  }
}

bool ToNative(const void* address, int length, sockaddr_storage& out, socklen_t& outLength) {
  if (!address || length < 2) {
    SetLastError(kWsaFault);
    return false;
  }
  USHORT family;
  std::memcpy(&family, address, 2);
  int native = NativeFamily(family);
  // A size of 0 marks a family without an address structure here. That includes the unspecified
  // family, which NativeFamily accepts.
  socklen_t need = native == AF_INET ? sizeof(sockaddr_in) : native == AF_INET6 ? sizeof(sockaddr_in6) : 0;
  if (need == 0) {
    SetLastError(kWsaAfNoSupport);
    return false;
  }
  if (length < static_cast<int>(need)) {
    SetLastError(kWsaFault);
    return false;
  }
  std::memset(&out, 0, sizeof(out));
  std::memcpy(&out, address, need);
  out.ss_family = static_cast<sa_family_t>(native);
  outLength = need;
  return true;
}

// Native address to Windows layout; answers the length written, or -1 when
// the buffer is too small.
int FromNative(const sockaddr* native, socklen_t nativeLength, void* address, int* length) {
  // A missing buffer means the address is not wanted. The answer 0 is not negative, so it does not
  // count as a failure.
  if (!address || !length) return 0;
  int need = static_cast<int>(nativeLength);
  if (*length < need) {
    *length = need;
    return -1;
  }
  std::memcpy(address, native, nativeLength);
  USHORT family = static_cast<USHORT>(WinFamily(native->sa_family));
  std::memcpy(address, &family, 2);
  *length = need;
  return need;
}

}  // namespace Platform::NetCore
