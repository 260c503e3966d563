// Percent-encoded text from outside (URLs, form data), as UTF-16 units.
#include <cstdint>
#include <new>
#include <string>

#include "security/PercentEncoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text;
  for (size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  if (char* bytes = PercentDecode(text.c_str())) ::operator delete(bytes);
  return 0;
}
