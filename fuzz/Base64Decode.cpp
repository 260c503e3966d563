// Base64 text from outside (stored credentials, pipe payloads).
#include <cstdint>
#include <new>
#include <string>

#include "security/Base64.h"

// Passes the input, up to its first zero byte, through both Base64 decoders and frees the buffer
// that Base64Decode returns.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  int count = 0;
  if (BYTE* bytes = Base64Decode(text.c_str(), count)) ::operator delete(bytes);
  OrbCommon::Base64DecodeText(CStringA(text.c_str()));
  return 0;
}
