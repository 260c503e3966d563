// Zeroing of secret bytes that the optimizer may not drop.
#pragma once

#include <cstddef>

namespace OrbSecurity {

void SecureWipe(void* data, std::size_t size) noexcept;

}  // namespace OrbSecurity
