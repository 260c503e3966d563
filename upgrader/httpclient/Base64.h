// Base64 of the HTTP client's callers.
#pragma once

#include <cstddef>
#include <string>

// Standard Base64 (RFC 4648) with "=" padding, no line breaks.
std::string Base64Encode(const void* data, std::size_t size);
// Decodes up to the end, the first "=" or the first byte outside the
// alphabet; a last lone character gives nothing. Never fails.
std::string Base64Decode(const std::string& text);
