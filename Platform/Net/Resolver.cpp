// Name resolution and address text of Winsock.h; loopback names answered
// without the system's resolver.
#include <arpa/inet.h>
#include <netdb.h>

#include <cerrno>
#include <string_view>

#include "Platform/Net/NetCore.h"
#include "Platform/Net/SocketAddress.h"
#include "Platform/Net/WsaErrors.h"
#include "Platform/Win32/Error.h"

namespace Platform::NetCore {

// Accepts the name itself and names under it, with one trailing dot allowed. In "app.localhost."
// the dot is cut, the last nine characters match and the character before them is a dot.
// "notlocalhost" has a "t" there and fails.
bool IsLocalhostName(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  constexpr std::string_view kLocalhost = "localhost";
  if (name.size() < kLocalhost.size()) return false;
  const std::string_view tail = name.substr(name.size() - kLocalhost.size());
  // Setting bit 0x20 folds ASCII capitals to small letters, so "LocalHost" matches whatever the
  // locale.
  for (std::size_t i = 0; i < tail.size(); ++i)
    if ((tail[i] | 0x20) != kLocalhost[i]) return false;
  return name.size() == kLocalhost.size() || name[name.size() - kLocalhost.size() - 1] == '.';
}

int Resolve(const char* node, const char* service, int flags, int family, int socktype, int protocol,
            std::vector<Resolved>& out) {
  // Loopback names are answered here, never by the system's resolver:
  // 127.0.0.1 and, for an unspecified family, ::1 after it.
  if (node && IsLocalhostName(node)) {
    // With the numeric-host flag, the nested calls have getaddrinfo parse the address text without
    // a lookup. Neither text is a localhost name, so the recursion ends after one level.
    const int numeric = flags | 0x4;
    const std::size_t first = out.size();
    int r = family == kWinInet6 ? Resolve("::1", service, numeric, family, socktype, protocol, out)
                               : Resolve("127.0.0.1", service, numeric, family == 0 ? 2 : family, socktype,
                                         protocol, out);
    // The outcome of this second call is ignored: the IPv4 answer alone makes the name resolved.
    if (r == 0 && family == 0) Resolve("::1", service, numeric, kWinInet6, socktype, protocol, out);
    // The nested calls saw the address text as the node, so the caller's name is put in its place.
    // Starting at `first` leaves entries that `out` held on entry untouched.
    if (flags & 0x2)
      for (std::size_t i = first; i < out.size(); ++i) out[i].canonicalName = node;
    return r;
  }
  addrinfo hints{};
  hints.ai_flags = (flags & 0x1 ? AI_PASSIVE : 0) | (flags & 0x2 ? AI_CANONNAME : 0) |
                   (flags & 0x4 ? AI_NUMERICHOST : 0) | (flags & 0x8 ? AI_NUMERICSERV : 0);
  hints.ai_family = NativeFamily(family);
  if (hints.ai_family < 0) return static_cast<int>(kWsaAfNoSupport);
  hints.ai_socktype = socktype;
  hints.ai_protocol = protocol;
  addrinfo* list = nullptr;
  int r = ::getaddrinfo(node, service, &hints, &list);
  if (r != 0) {
    switch (r) {
      case EAI_NONAME: return 11001;
#ifdef EAI_NODATA
      case EAI_NODATA: return 11004;
#endif
      case EAI_AGAIN: return 11002;
      case EAI_FAIL: return 11003;
      case EAI_FAMILY: return static_cast<int>(kWsaAfNoSupport);
      case EAI_MEMORY: return 8;
      case EAI_SERVICE: return 10109;
      case EAI_SOCKTYPE: return 10044;
      // For EAI_SYSTEM the cause is in errno, which has to be read before another call changes it.
      case EAI_SYSTEM: return static_cast<int>(WsaFromErrno(errno));
      default: return 11003;
    }
  }
  for (addrinfo* a = list; a; a = a->ai_next) {
    int win = WinFamily(a->ai_family);
    // Skips families without a Windows value and addresses too long for the fixed buffer, so the
    // conversion below cannot run out of room.
    if (win <= 0 || a->ai_addrlen > sizeof(Resolved::address)) continue;
    Resolved item{};
    item.family = win;
    item.socktype = a->ai_socktype;
    item.protocol = a->ai_protocol;
    if (a->ai_canonname) item.canonicalName = a->ai_canonname;
    int length = sizeof(item.address);
    FromNative(a->ai_addr, a->ai_addrlen, item.address, &length);
    item.addressLength = length;
    out.push_back(std::move(item));
  }
  ::freeaddrinfo(list);
  // With `out` empty on entry, a list whose entries were all skipped gives the same code as
  // EAI_NONAME.
  return out.empty() ? 11001 : 0;
}

// Answers 1 on success and 0 for text that is no address of the family, which leaves the last
// error as it was. An unsupported family gives -1 with the error set.
int AddressFromText(int family, const char* text, void* address) {
  int native = NativeFamily(family);
  if (native != AF_INET && native != AF_INET6) {
    SetLastError(kWsaAfNoSupport);
    return -1;
  }
  return ::inet_pton(native, text, address);
}

const char* AddressToText(int family, const void* address, char* text, size_t size) {
  int native = NativeFamily(family);
  if (native != AF_INET && native != AF_INET6) {
    SetLastError(kWsaAfNoSupport);
    return nullptr;
  }
  const char* r = ::inet_ntop(native, address, text, static_cast<socklen_t>(size));
  if (!r) SetLastError(WsaFromErrno(errno));
  return r;
}

}  // namespace Platform::NetCore
