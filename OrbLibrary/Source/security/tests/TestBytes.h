// Helpers of the security tests: byte strings, and the message of what a
// call throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace SecurityTest {

using Bytes = std::vector<unsigned char>;

// Expects hexadecimal digits in either case and does not check them; an odd last digit is dropped.
// "3f" gives 3 * 16 + 15 = 63.
inline Bytes FromHex(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
  };
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<unsigned char>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  return out;
}

inline std::string ToHex(const unsigned char* p, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}
inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }

inline Bytes FromText(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Draws once from the generator for each byte and keeps the low 8 bits, so the order of calls
// decides the data for a given seed.
inline Bytes Random(std::mt19937& rng, std::size_t n) {
  Bytes b(n);
  for (auto& c : b) c = static_cast<unsigned char>(rng());
  return b;
}

// Views the bytes as char without copying; the pointer lasts until the vector is resized or
// destroyed.
inline const char* C(const Bytes& b) { return reinterpret_cast<const char*>(b.data()); }
inline char* C(Bytes& b) { return reinterpret_cast<char*>(b.data()); }

// Returns a fixed text when f does not throw, so a comparison fails readably. Exceptions not
// derived from std::exception pass through.
inline std::string ThrownMessage(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

}  // namespace SecurityTest
