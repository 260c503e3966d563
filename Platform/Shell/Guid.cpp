/*
 * Fills 16 bytes from getrandom, stamps the version and variant bits into them and copies them
 * into the GUID's fields.
 */
#include "Platform/Shell/Guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#ifndef E_INVALIDARG
#define E_INVALIDARG (static_cast<HRESULT>(0x80070057L))
#endif

HRESULT CoCreateGuid(GUID* guid) {
  if (!guid) return E_INVALIDARG;
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from what is already filled.
    const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *guid = GUID{};
      return E_FAIL;
    }
    filled += static_cast<std::size_t>(n);
  }
  // Data3 is copied from bytes 6 and 7 in little-endian order, so its high nibble sits in byte 7:
  // 0xAB becomes 0x4B.
  bytes[7] = static_cast<unsigned char>((bytes[7] & 0x0F) | 0x40);  // version 4, the high nibble of Data3
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::memcpy(&guid->Data1, bytes, 4);
  std::memcpy(&guid->Data2, bytes + 4, 2);
  std::memcpy(&guid->Data3, bytes + 6, 2);
  std::memcpy(guid->Data4, bytes + 8, 8);
  return S_OK;
}
