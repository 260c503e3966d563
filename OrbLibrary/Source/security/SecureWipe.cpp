#include "security/SecureWipe.h"

namespace OrbSecurity {

void SecureWipe(void* data, std::size_t size) noexcept {
  // Stores through a volatile pointer are observable behaviour and are kept.
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  while (size--) *p++ = 0;
  __asm__ __volatile__("" : : "r"(data) : "memory");
}

}  // namespace OrbSecurity
