// Enciphered payloads (pipe frames, stored settings) from outside.
#include <cstdint>
#include <new>
#include <string>

#include "security/OrbAesBase64EnDecrypter.h"

// Decrypts the input, up to its first zero byte, with one cipher kept across runs, and frees the
// returned buffer, which the caller owns.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static OrbSecurity::OrbAesBase64EnDecrypter cipher("fuzz-key-0123456789abcdef");
  const std::string text(reinterpret_cast<const char*>(data), size);
  UINT64 timeMs = 0;
  auto [plain, length] = cipher.Decrypt(CStringA(text.c_str()), &timeMs);
  (void)length;
  if (plain) ::operator delete(plain);
  return 0;
}
